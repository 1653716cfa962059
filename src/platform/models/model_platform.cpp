// PWM, ADC and CAN of the platform interface on the shared device models.
#include <string.h>
#include "adc_model.h"
#include "can_model.h"
#include "model_platform.h"
#include "platform.h"
#include "pwm_model.h"

extern "C" {

// Requests pass straight to the device models, which hold all the state; the unit number of ADC
// and CAN calls is dropped. The port's clock is read here for the ADC calls that set when a
// sequence ends, and CAN calls pack their separate arguments into a can_model_frame or unpack
// them.
u32 platform_pwm_setup(unsigned id, u32 frequency, unsigned duty) { return pwm_model_setup(id, frequency, duty); }
u32 platform_pwm_op(unsigned id, int op, u32 data) { return pwm_model_op(id, op, data); }

u32 platform_adc_setclock(unsigned, u32 frequency) { return adc_model_setclock(frequency, model_port_time_ns()); }
int platform_adc_check_timer_id(unsigned, unsigned timer_id) { return adc_model_check_timer_id(timer_id); }
int platform_adc_start_sequence(void) { return adc_model_start_sequence(model_port_time_ns()); }
int platform_adc_update_sequence(void) { return adc_model_update_sequence(); }
void platform_adc_stop(unsigned id) { adc_model_stop(id); }

int platform_can_send(unsigned, u32 canid, u8 idtype, u8 len, const u8* data) {
    can_model_frame f{};
    f.id = canid;
    f.idtype = idtype;
    f.len = len > 8 ? 8 : len;
    // Uses the clipped length, so a len of 12 copies 8 bytes and stays inside f.data.
    memcpy(f.data, data, f.len);
    return can_model_send(&f);
}

int platform_can_recv(unsigned, u32* canid, u8* idtype, u8* len, u8* data) {
    model_port_can_poll();
    can_model_frame f;
    // On failure the caller's outputs are left untouched.
    if (can_model_recv(&f) != PLATFORM_OK) return PLATFORM_ERR;
    *canid = f.id;
    *idtype = f.idtype;
    *len = f.len;
    memcpy(data, f.data, f.len);
    return PLATFORM_OK;
}

}  // extern "C"
