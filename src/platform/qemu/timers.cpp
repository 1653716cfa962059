// Time on the emulated board: a 64-bit time base from the free-running APB
// timer 0, the five hardware timers of the interface derived from it, the
// 10 Hz system tick, and the wake-up timer that bounds every idle wait.
#include "../cortex_m.h"
#include "mps2.h"
#include "platform.h"
#include "kivo_mmc.h"
#include "../chip_rates.h"
#include "../models/timer_model.h"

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

// The five hardware timers of the interface count as the chip's do, from
// its 72 MHz timer clock through a 16-bit prescaler, so a program timed
// here gets the rates and delays of the STM32: their time base is the
// time base scaled to that clock (by the reduced ratio, which keeps the
// product within 64 bits for thousands of years).
timer_model hw_timers[NUM_TIMER];

constexpr u32 gcd(u32 a, u32 b) { return b ? gcd(b, a % b) : a; }
constexpr u32 TIMER_NUM = CHIP_TIMER_HZ / gcd(CHIP_TIMER_HZ, SYSCLK_HZ);
constexpr u32 TIMER_DEN = SYSCLK_HZ / gcd(CHIP_TIMER_HZ, SYSCLK_HZ);

u64 timer_clock_now() { return timebase_now() * TIMER_NUM / TIMER_DEN; }

constexpr u32 START_CLOCK_HZ = 50000;

// The idle wait's wake-up: one period of timer 1, so that a busy wait timed
// by a counter never sleeps much past its deadline (other interrupts may
// come only every 100 ms).
constexpr u32 WAKE_TICKS = SYSCLK_HZ / 1000;

// Delays longer than this (2 ms, in timer clock counts) sleep between
// checks instead of spinning.
constexpr u64 IDLE_THRESHOLD_TICKS = 2ull * CHIP_TIMER_HZ / 1000;

}  // namespace

extern "C" {

int qemu_periph_idle(void);   // periph.cpp: 1 when a model needs no sleep
void qemu_periph_tick(void);  // periph.cpp: interrupt context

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

    const u64 now = timer_clock_now();
    for (auto& t : hw_timers) timer_model_init(&t, CHIP_TIMER_HZ, START_CLOCK_HZ, now);

    // 10 Hz system tick, lowest priority.
    cortex_systick_start(SYSCLK_HZ / 10 - 1, cortex::PRIO_LOWEST);
}

void qemu_timebase_sample(void) { (void)timebase_now(); }

// The time base in nanoseconds (for the device models of periph.cpp).
u64 qemu_time_ns(void) { return timebase_now() * (1000000000ull / SYSCLK_HZ); }

void SysTick_Handler(void) {
    qemu_timebase_sample();
    cmn_virtual_timer_cb();
    disk_timerproc();    // the SD card driver's countdowns
    qemu_periph_tick();  // conversions due, for programs that poll without waiting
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
    if (qemu_periph_idle()) return;  // a conversion ends sooner than any wake-up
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
    if (id >= NUM_TIMER) return 0;
    return timer_model_op(&hw_timers[id], id, CHIP_TIMER_HZ, timer_clock_now(), op, data);
}

// Clears the counter and waits until it reaches delay_us in the timer's
// ticks, on the 64-bit time base behind the 16-bit counter, so a delay
// beyond the counter's range still ends.
void platform_s_timer_delay(unsigned id, u32 delay_us) {
    if (id >= NUM_TIMER) return;
    const u64 deadline = timer_model_start_delay(&hw_timers[id], CHIP_TIMER_HZ, timer_clock_now(), delay_us);
    for (;;) {
        const u64 now = timer_clock_now();
        if (now >= deadline) break;
        if (deadline - now > IDLE_THRESHOLD_TICKS) platform_idle();
    }
}

}  // extern "C"
