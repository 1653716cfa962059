// Time on the emulated board: a 64-bit time base from the free-running APB
// timer 0, the five hardware timers of the interface derived from it, the
// 10 Hz system tick, and the wake-up timer that bounds every idle wait.
#include "../cortex_m.h"
#include "mps2.h"
#include "platform.h"

using namespace mps2;

namespace {

// Timer 0 counts down from 0xFFFFFFFF at SYSCLK_HZ and wraps every 171 s.
// Every sample notes a wrap (a value above the previous one); the tick
// samples ten times a second, so no wrap goes unseen.
volatile u32 tb_wraps;
volatile u32 tb_last = 0xFFFFFFFF;

u64 timebase_now() {
    u32 primask = cortex::irq_save();
    u32 v = timer0().value;
    if (v > tb_last) tb_wraps = tb_wraps + 1;
    tb_last = v;
    u64 now = (static_cast<u64>(tb_wraps) << 32) | (0xFFFFFFFFu - v);
    cortex::irq_restore(primask);
    return now;
}

// A hardware timer of the interface: a 16-bit up-counter at SYSCLK_HZ /
// divisor, counting from the time-base instant `base`.
struct HwTimer {
    u32 divisor;  // 1 to 65536
    u64 base;
};
HwTimer hw_timers[NUM_TIMER];

constexpr u32 START_CLOCK_HZ = 50000;
constexpr u32 DIVISOR_MAX = 65536;

// The divisor whose rate SYSCLK_HZ / divisor lies nearest the request
// (ties go to the faster rate); 0 Hz asks for the slowest.
u32 nearest_divisor(u32 rate) {
    if (rate == 0) return DIVISOR_MAX;
    if (rate >= SYSCLK_HZ) return 1;
    u32 d = SYSCLK_HZ / rate;  // SYSCLK/d >= rate > SYSCLK/(d+1)
    if (d >= DIVISOR_MAX) return DIVISOR_MAX;
    // SYSCLK/d - rate <= rate - SYSCLK/(d+1), scaled by d(d+1) to stay exact.
    u64 twice_rate = 2ull * rate * d * (d + 1);
    return twice_rate >= static_cast<u64>(SYSCLK_HZ) * (2 * d + 1) ? d : d + 1;
}

u64 elapsed_ticks(const HwTimer& t) { return (timebase_now() - t.base) / t.divisor; }

u32 clock_of(const HwTimer& t) { return SYSCLK_HZ / t.divisor; }

// The idle wait's wake-up: one period of timer 1, so that a busy wait timed
// by a counter never sleeps much past its deadline (other interrupts may
// come only every 100 ms).
constexpr u32 WAKE_TICKS = SYSCLK_HZ / 1000;

// Delays longer than this sleep between checks instead of spinning.
constexpr u64 IDLE_THRESHOLD_TICKS = 2ull * WAKE_TICKS;

}  // namespace

extern "C" {

void qemu_timers_init(void) {
    Timer& tb = timer0();
    tb.ctrl = 0;
    tb.reload = 0xFFFFFFFF;
    tb.value = 0xFFFFFFFF;
    tb_last = 0xFFFFFFFF;
    tb_wraps = 0;
    tb.ctrl = TIMER_CTRL_EN;

    Timer& wake = timer1();
    wake.ctrl = 0;
    wake.intstatus = 1;
    cortex_nvic_set_priority(TIMER1_IRQ, cortex::PRIO_LOWEST);
    cortex_nvic_enable(TIMER1_IRQ);

    u64 now = timebase_now();
    for (auto& t : hw_timers) t = HwTimer{SYSCLK_HZ / START_CLOCK_HZ, now};

    // 10 Hz system tick, lowest priority.
    cortex_systick_start(SYSCLK_HZ / 10 - 1, cortex::PRIO_LOWEST);
}

void qemu_timebase_sample(void) { (void)timebase_now(); }

void SysTick_Handler(void) {
    qemu_timebase_sample();
    cmn_virtual_timer_cb();
}

void qemu_wake_irq(void) {
    Timer& wake = timer1();
    wake.ctrl = 0;
    wake.intstatus = 1;
}

// Sleeps until the next interrupt, at most about a millisecond. Interrupts
// are masked from arming the wake-up to the wfi, and a pending interrupt
// ends a wfi even while masked, so no wake-up is lost in between.
void platform_idle(void) {
    u32 primask = cortex::irq_save();
    Timer& wake = timer1();
    if (!(wake.ctrl & TIMER_CTRL_EN)) {
        wake.reload = WAKE_TICKS;
        wake.value = WAKE_TICKS;
        wake.ctrl = TIMER_CTRL_EN | TIMER_CTRL_IRQEN;
    }
    cortex::wfi();
    cortex::irq_restore(primask);
}

timer_data_type platform_s_timer_op(unsigned id, int op, timer_data_type data) {
    HwTimer& t = hw_timers[id];
    switch (op) {
        case PLATFORM_TIMER_OP_START:
            t.base = timebase_now();
            return 0;
        case PLATFORM_TIMER_OP_READ:
            return static_cast<timer_data_type>(elapsed_ticks(t) & 0xFFFF);
        case PLATFORM_TIMER_OP_SET_CLOCK:
            // A new rate restarts the counter, as reprogramming the prescaler
            // of a real timer does.
            t.divisor = nearest_divisor(data);
            t.base = timebase_now();
            return clock_of(t);
        case PLATFORM_TIMER_OP_GET_CLOCK:
            return clock_of(t);
        case PLATFORM_TIMER_OP_GET_MAX_DELAY:
            return platform_timer_get_diff_us(id, 0, 0xFFFF);
        case PLATFORM_TIMER_OP_GET_MIN_DELAY:
            return platform_timer_get_diff_us(id, 0, 1);
        default:
            return 0;
    }
}

// Clears the counter and waits until it reaches delay_us in the timer's
// ticks. The wait is measured on the 64-bit count behind the 16-bit counter,
// so a delay beyond the counter's range still ends.
void platform_s_timer_delay(unsigned id, u32 delay_us) {
    HwTimer& t = hw_timers[id];
    u64 final_ticks = static_cast<u64>(delay_us) * clock_of(t) / 1000000;
    t.base = timebase_now();
    u64 deadline = t.base + final_ticks * t.divisor;
    for (;;) {
        u64 now = timebase_now();
        if (now >= deadline) break;
        if (deadline - now > IDLE_THRESHOLD_TICKS) platform_idle();
    }
}

}  // extern "C"
