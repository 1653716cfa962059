// Time on the board: the five hardware timers of the interface (TIM1 to
// TIM5, 16-bit up-counters), the 10 Hz system tick, and the wake-up timer
// (TIM6) that bounds every idle wait.
#include "port.h"

using namespace stm32;

extern "C" void disk_timerproc(void);  // the SD card driver's 100 ms tick

namespace stm32 {

const u32 timer_base[NUM_TIMER] = {TIM1, TIM2, TIM3, TIM4, TIM5};

}  // namespace stm32

namespace {

// TIM1 is on APB2, TIM2 to TIM5 on APB1.
constexpr u32 TIMERS_APB1 = rcc::APB1_TIM2 | rcc::APB1_TIM3 | rcc::APB1_TIM4 | rcc::APB1_TIM5;

// After a counter is written, a short pause before it is relied on.
constexpr unsigned SETTLE_STEPS = 200;

void settle() {
    volatile unsigned i = 0;
    while (i < SETTLE_STEPS) i = i + 1;
}

// The idle wake-up: TIM6 in one-pulse mode at 1 MHz, 1 ms. Busy waits of the
// common layer measure time on counters, and the next interrupt may
// otherwise be a tick 100 ms away.
constexpr u32 WAKE_PRESCALER = CHIP_TIMER_HZ / 1000000 - 1;
constexpr u32 WAKE_PERIOD_US = 1000;

// TIM6 is clocked (and set up) only by a start-up that got its clocks; a
// board halted without them idles on the next interrupt alone.
bool wake_timer_clocked() { return reg(RCC, rcc::APB1ENR).any(rcc::APB1_TIM6); }

}  // namespace

namespace stm32 {

// The nearest rate the 16-bit prescaler reaches; a rate of 0 is refused
// (result 0) and leaves the timer as it was.
u32 timer_set_clock(unsigned id, u32 clock) {
    if (id >= NUM_TIMER) return 0;
    const chip_timer_clock c = chip_timer_clock_for(CHIP_TIMER_HZ, clock);
    if (c.rate == 0) return 0;
    const u32 base = timer_base[id];
    tim_time_base(base, c.prescaler, 0xFFFF, false);
    tim_enable(base, true);
    return c.rate;
}

u32 timer_get_clock(unsigned id) {
    return id < NUM_TIMER ? chip_timer_rate(CHIP_TIMER_HZ, tim_prescaler(timer_base[id])) : 0;
}

void timers_init() {
    rcc_apb2_enable(rcc::APB2_TIM1);
    rcc_apb1_enable(TIMERS_APB1 | rcc::APB1_TIM6);
    for (unsigned id = 0; id < NUM_TIMER; id++) timer_set_clock(id, TIMER_START_HZ);

    tim_enable(TIM6, false);
    reg(TIM6, tim::CR1).on(tim::OPM);
    reg(TIM6, tim::PSC).set(WAKE_PRESCALER);
    reg(TIM6, tim::ARR).set(WAKE_PERIOD_US);
    reg(TIM6, tim::EGR).set(tim::UG);
    reg(TIM6, tim::SR).set(0);
    reg(TIM6, tim::DIER).set(tim::UIE);
    nvic_init(irq::TIM6, 3, 3, true);
}

void systick_init() { systick_start(CHIP_SYSCLK_HZ / SYSTICK_HZ - 1, PRIO_LOWEST); }

}  // namespace stm32

extern "C" {

timer_data_type platform_s_timer_op(unsigned id, int op, timer_data_type data) {
    if (id >= NUM_TIMER) return 0;
    const u32 base = timer_base[id];
    switch (op) {
    case PLATFORM_TIMER_OP_START:
        tim_set_counter(base, 0);
        settle();
        return 0;
    case PLATFORM_TIMER_OP_READ: return tim_counter(base);
    case PLATFORM_TIMER_OP_SET_CLOCK: return timer_set_clock(id, data);
    case PLATFORM_TIMER_OP_GET_CLOCK: return timer_get_clock(id);
    case PLATFORM_TIMER_OP_GET_MAX_DELAY: return platform_timer_get_diff_us(id, 0, 0xFFFF);
    case PLATFORM_TIMER_OP_GET_MIN_DELAY: return platform_timer_get_diff_us(id, 0, 1);
    default: return 0;
    }
}

// Counts delay_us worth of timer counts from a cleared counter. The counts
// are summed from successive readings, each difference taken modulo the
// 16-bit counter, so the wait ends whatever the target (a target compared
// with the raw counter above 65535 would never be reached, and one near
// 65535 could be stepped over). No idle here: delays are short and exact.
void platform_s_timer_delay(unsigned id, u32 delay_us) {
    if (id >= NUM_TIMER) return;
    const u32 base = timer_base[id];
    const u64 target = u64(delay_us) * timer_get_clock(id) / 1000000;
    tim_set_counter(base, 0);
    settle();
    u32 prev = tim_counter(base);
    u64 counted = prev;
    while (counted < target) {
        const u32 now = tim_counter(base);
        counted += (now - prev) & 0xFFFF;
        prev = now;
    }
}

// Tick, every 100 ms at the lowest priority.
void SysTick_Handler(void) {
    cmn_virtual_timer_cb();
    disk_timerproc();
}

void TIM6_IRQHandler(void) { reg(TIM6, tim::SR).set(0); }

// Sleeps until the next interrupt, at most about a millisecond. Interrupts
// are masked from arming the wake-up to the wfi, and a pending interrupt
// ends a wfi even while masked, so no wake-up is lost in between.
void platform_idle(void) {
    const int was = platform_cpu_set_global_interrupts(0);
    if (wake_timer_clocked() && !reg(TIM6, tim::CR1).any(tim::CEN)) {
        tim_set_counter(TIM6, 0);
        tim_enable(TIM6, true);
    }
#if !KIVO_STM32_REG_MODEL
    asm volatile("wfi" ::: "memory");
#endif
    platform_cpu_set_global_interrupts(was);
}

}  // extern "C"
