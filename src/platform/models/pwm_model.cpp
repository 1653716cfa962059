// PWM model: the shared timer's period register and the four compare
// channels, with the chip's arithmetic.
#include "pwm_model.h"
#include "../chip_rates.h"
#include "model_trace.h"

namespace {

struct Pwm {
    u32 period;                     // auto-reload register: period + 1 counts
    u32 pulse[PWM_MODEL_CHANNELS];  // compare registers
    u8 enabled;                     // output enable, bit per channel
};

Pwm pwm;

void report() {
    if (model_trace) model_trace->pwm(pwm.period + 1, pwm.pulse, pwm.enabled);
}

u32 current_rate() { return chip_pwm_rate(CHIP_TIMER_HZ, 0, pwm.period); }

// A new period keeps the compare values: the other channels' duty cycles
// change with the frequency, as on the chip.
u32 set_clock(u32 clock) {
    const chip_pwm_clock c = chip_pwm_clock_for(CHIP_TIMER_HZ, clock);
    if (c.rate == 0) return current_rate();
    pwm.period = c.period;
    return c.rate;
}

}  // namespace

extern "C" {

void pwm_model_reset(void) { pwm = Pwm{0xFFFF, {0, 0, 0, 0}, 0}; }

u32 pwm_model_setup(unsigned id, u32 frequency, unsigned duty) {
    if (id >= PWM_MODEL_CHANNELS) return 0;
    const u32 rate = set_clock(frequency);
    pwm.pulse[id] = chip_pwm_pulse(pwm.period, duty);
    report();
    return rate;
}

u32 pwm_model_op(unsigned id, int op, u32 data) {
    if (id >= PWM_MODEL_CHANNELS) return 0;
    switch (op) {
    case PLATFORM_PWM_OP_START:
        pwm.enabled = u8(pwm.enabled | (1u << id));
        report();
        return 0;
    case PLATFORM_PWM_OP_STOP:
        pwm.enabled = u8(pwm.enabled & ~(1u << id));
        report();
        return 0;
    case PLATFORM_PWM_OP_SET_CLOCK: {
        const u32 rate = set_clock(data);
        report();
        return rate;
    }
    case PLATFORM_PWM_OP_GET_CLOCK: return current_rate();
    default: return 0;
    }
}

u32 pwm_model_frequency(void) { return current_rate(); }
u32 pwm_model_period_counts(void) { return pwm.period + 1; }
u32 pwm_model_pulse(unsigned id) { return id < PWM_MODEL_CHANNELS ? pwm.pulse[id] : 0; }
int pwm_model_enabled(unsigned id) { return id < PWM_MODEL_CHANNELS && (pwm.enabled >> id) & 1 ? 1 : 0; }

}  // extern "C"
