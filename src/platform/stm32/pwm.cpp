// PWM back end of the STM32 port: the four compare outputs of TIM8. The
// rates come from the shared chip arithmetic (chip_rates.h), so every port
// reports the same.
#include "port.h"

using namespace stm32;

namespace {

// Channels 0 to 3 are the compare outputs 1 to 4 of TIM8 on PC6 to PC9; the
// period is shared by all four.
constexpr u32 PWM_TIMER = TIM8;
constexpr unsigned PWM_PORT = 2, PWM_FIRST_PIN = 6;

}  // namespace

extern "C" {

// The period register within 16 bits (a clock below 1099 Hz gets the
// slowest period, not a wrapped one); 0 is refused and changes nothing.
u32 platform_pwm_set_clock(u32 clock) {
    const chip_pwm_clock p = chip_pwm_clock_for(CHIP_TIMER_HZ, clock);
    if (p.rate == 0) return 0;
    tim_time_base(PWM_TIMER, 0, p.period, false);
    return p.rate;
}

u32 platform_pwm_setup(unsigned id, u32 frequency, unsigned duty) {
    if (id >= NUM_PWM) return 0;
    if (frequency == 0) return 0;
    tim_enable(PWM_TIMER, false);
    tim_set_counter(PWM_TIMER, 0);
    gpio_init(PWM_PORT, bit(PWM_FIRST_PIN + id), gpio::CFG_AF_PP_50MHZ);
    const u32 rate = platform_pwm_set_clock(frequency);
    tim_auto_reload_preload(PWM_TIMER, true);
    // A stopped channel stays stopped: its output enable is kept.
    tim_pwm_channel(PWM_TIMER, id, chip_pwm_pulse(tim_period(PWM_TIMER), duty));
    tim_main_output(PWM_TIMER, true);
    tim_enable(PWM_TIMER, true);
    return rate;
}

u32 platform_pwm_op(unsigned id, int op, u32 data) {
    if (id >= NUM_PWM) return 0;
    switch (op) {
    case PLATFORM_PWM_OP_START: tim_channel_output(PWM_TIMER, id, true); return 0;
    case PLATFORM_PWM_OP_STOP: tim_channel_output(PWM_TIMER, id, false); return 0;
    case PLATFORM_PWM_OP_SET_CLOCK: return platform_pwm_set_clock(data);
    case PLATFORM_PWM_OP_GET_CLOCK:
        return chip_pwm_rate(CHIP_TIMER_HZ, tim_prescaler(PWM_TIMER), tim_period(PWM_TIMER));
    default: return 0;
    }
}

}  // extern "C"
