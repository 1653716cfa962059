// PWM, ADC and CAN of the emulated board, on the shared device models (the
// emulated machine has none of these units).
//
// The converter's end-of-sequence step runs from the idle hook with
// interrupts masked, as an interrupt would, unless the main thread itself
// had them masked (then it waits, as a pending interrupt does). The CAN bus
// and the tests' commands reach the models over UART 4 (model_link.cpp).
#include <string.h>
#include "../cortex_m.h"
#include "../models/adc_model.h"
#include "../models/can_model.h"
#include "../models/pwm_model.h"
#include "kivo_adc.h"
#include "platform.h"

extern "C" {

u64 qemu_time_ns(void);  // timers.cpp
void qemu_link_init(void);  // model_link.cpp
void qemu_link_poll(void);
void qemu_link_hello(void);

void qemu_periph_init(void) {
    pwm_model_reset();
    adc_model_reset();
    can_model_reset();
    adc_init_dev_state(0);
    for (unsigned ch = 0; ch < NUM_ADC; ch++) adc_init_ch_state(ch);
    qemu_link_init();
}

// Wake-ups come every millisecond at the latest; a sequence that ends
// sooner is waited for by spinning.
int qemu_periph_idle(void) {
    qemu_link_poll();
    can_model_retry();
    const u32 primask = cortex::irq_save();
    if (!primask) adc_model_run(qemu_time_ns());
    const u64 wait = adc_model_wait_ns(qemu_time_ns());
    cortex::irq_restore(primask);
    return wait < 1000000ull ? 1 : 0;
}

void qemu_periph_tick(void) { adc_model_run(qemu_time_ns()); }

u32 platform_pwm_setup(unsigned id, u32 frequency, unsigned duty) { return pwm_model_setup(id, frequency, duty); }
u32 platform_pwm_op(unsigned id, int op, u32 data) { return pwm_model_op(id, op, data); }

u32 platform_adc_setclock(unsigned, u32 frequency) { return adc_model_setclock(frequency, qemu_time_ns()); }
int platform_adc_check_timer_id(unsigned, unsigned timer_id) { return adc_model_check_timer_id(timer_id); }
int platform_adc_start_sequence(void) { return adc_model_start_sequence(qemu_time_ns()); }
int platform_adc_update_sequence(void) { return adc_model_update_sequence(); }
void platform_adc_stop(unsigned id) { adc_model_stop(id); }

u32 platform_can_setup(unsigned, u32 clock) {
    const u32 rate = can_model_setup(clock);
    qemu_link_hello();
    return rate;
}

int platform_can_send(unsigned, u32 canid, u8 idtype, u8 len, const u8* data) {
    can_model_frame f{};
    f.id = canid;
    f.idtype = idtype;
    f.len = len > 8 ? 8 : len;
    memcpy(f.data, data, f.len);
    return can_model_send(&f);
}

int platform_can_recv(unsigned, u32* canid, u8* idtype, u8* len, u8* data) {
    qemu_link_poll();
    can_model_frame f;
    if (can_model_recv(&f) != PLATFORM_OK) return PLATFORM_ERR;
    *canid = f.id;
    *idtype = f.idtype;
    *len = f.len;
    memcpy(data, f.data, f.len);
    return PLATFORM_OK;
}

}  // extern "C"
