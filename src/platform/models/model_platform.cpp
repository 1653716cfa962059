// GPIO, PWM, ADC and CAN of the platform interface on the shared device
// models.
#include <string.h>
#include "../board_pins.h"
#include "adc_model.h"
#include "can_model.h"
#include "gpio_model.h"
#include "model_platform.h"
#include "platform.h"
#include "pwm_model.h"

extern "C" {

pio_type platform_s_pio_reserved_pins(unsigned port) { return port < NUM_PIO ? board_reserved_pins(port) : 0; }

// The board's reserved pins are left out of every operation that changes a
// pin, whole-port ones included, as the chip's port does.
pio_type platform_pio_op(unsigned port, pio_type pinmask, int op) {
    if (port >= NUM_PIO) return 0;
    // Limited to the 16 pins of a port: reserved pins 0x0003 leave 0xFFFC usable.
    const u32 usable = ~board_reserved_pins(port) & 0xFFFF;
    switch (op) {
    case PLATFORM_IO_PIN_SET:
    case PLATFORM_IO_PIN_CLEAR:
    case PLATFORM_IO_PIN_DIR_INPUT:
    case PLATFORM_IO_PIN_NOPULL:
    case PLATFORM_IO_PIN_DIR_OUTPUT:
    case PLATFORM_IO_PIN_PULLUP:
    // Reserved pins drop out of the mask silently; the result is still that of the operation.
    case PLATFORM_IO_PIN_PULLDOWN: return gpio_model_op(port, pinmask & usable, op);
    case PLATFORM_IO_PORT_SET_VALUE: {
        // The nonzero mask asks for the latch. Pin levels would not do, since they would overwrite
        // the latch bits of reserved inputs.
        const u32 latch = gpio_model_op(port, 1, PLATFORM_IO_PORT_GET_VALUE);
        // With latch 0x0001, usable 0xFFFC and pinmask 0x00F2 the value written is 0x00F1.
        return gpio_model_op(port, (latch & ~usable) | (pinmask & usable), op);
    }
    // Becomes a pin operation because the model's whole-port one would change all 16 pins.
    case PLATFORM_IO_PORT_DIR_INPUT: return gpio_model_op(port, usable, PLATFORM_IO_PIN_DIR_INPUT);
    case PLATFORM_IO_PORT_DIR_OUTPUT: return gpio_model_op(port, usable, PLATFORM_IO_PIN_DIR_OUTPUT);
    // Reads pass unfiltered, so reserved pins can still be read.
    default: return gpio_model_op(port, pinmask, op);
    }
}

u32 platform_pwm_setup(unsigned id, u32 frequency, unsigned duty) { return pwm_model_setup(id, frequency, duty); }
u32 platform_pwm_op(unsigned id, int op, u32 data) { return pwm_model_op(id, op, data); }

u32 platform_adc_setclock(unsigned, u32 frequency) { return adc_model_setclock(frequency, model_port_time_ns()); }
int platform_adc_check_timer_id(unsigned, unsigned timer_id) { return adc_model_check_timer_id(timer_id); }
int platform_adc_start_sequence(void) { return adc_model_start_sequence(model_port_time_ns()); }
int platform_adc_update_sequence(void) { return adc_model_update_sequence(); }
void platform_adc_stop(unsigned id) { adc_model_stop(id); }

int platform_can_send(unsigned, u32 canid, u8 idtype, u8 len, const u8* data) {
    // Zeroed first, so data bytes past len do not hold leftovers.
    can_model_frame f{};
    f.id = canid;
    f.idtype = idtype;
    // Bounds the copy below: a len of 12 sends 8 bytes.
    f.len = len > 8 ? 8 : len;
    memcpy(f.data, data, f.len);
    return can_model_send(&f);
}

int platform_can_recv(unsigned, u32* canid, u8* idtype, u8* len, u8* data) {
    // Must precede the receive, or frames still waiting on the bus would be missed.
    model_port_can_poll();
    can_model_frame f;
    // On an empty receive the caller's outputs stay untouched.
    if (can_model_recv(&f) != PLATFORM_OK) return PLATFORM_ERR;
    *canid = f.id;
    *idtype = f.idtype;
    *len = f.len;
    memcpy(data, f.data, f.len);
    return PLATFORM_OK;
}

}  // extern "C"
