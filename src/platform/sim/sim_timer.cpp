// Hardware timers and the system tick of the simulated board.
//
// Each of the five timers is a 16-bit up-counter clocked from the 72 MHz bus
// through a 16-bit prescaler, as on the chip; its value is computed from the
// simulated clock and the time of its last start, so it needs no interrupt.
#include <signal.h>
#include <string.h>
#include <time.h>
#include "platform.h"
#include "sim_control.h"
#include "sim_port.h"

namespace sim {
namespace {

constexpr u32 BUS_HZ = 72000000;
constexpr u32 STARTUP_HZ = 50000;
constexpr u32 MAX_DIVISOR = 65536;  // prescaler 65535

struct HwTimer {
    u32 divisor;   // prescaler + 1
    u64 start_ns;  // simulated time of the counter's last clear
};

HwTimer timers[NUM_TIMER];

volatile sig_atomic_t tick_on = 0;
volatile u32 ticks = 0;
bool tick_timer_made = false;
timer_t tick_timer;

// The divisor whose rate 72 MHz / divisor lies nearest to the request;
// 0 Hz asks for the slowest rate.
u32 nearest_divisor(u32 hz) {
    if (hz == 0) return MAX_DIVISOR;
    u32 lo = BUS_HZ / hz;  // rate(lo) >= hz >= rate(lo + 1)
    if (lo < 1) return 1;
    if (lo >= MAX_DIVISOR) return MAX_DIVISOR;
    const u32 hi = lo + 1;
    // |BUS/lo - hz| <= |BUS/hi - hz|, compared exactly as fractions.
    const u64 above = (static_cast<u64>(BUS_HZ) - static_cast<u64>(hz) * lo) * hi;
    const u64 below = (static_cast<u64>(hz) * hi - BUS_HZ) * lo;
    return above <= below ? lo : hi;
}

// Counts since the last clear, not cut to 16 bits.
u64 counts(const HwTimer& t) {
    const u64 elapsed = clock_ns() - t.start_ns;
    return elapsed * (BUS_HZ / 1000000) / (1000ull * t.divisor);
}

u32 timer_set_clock(unsigned id, u32 hz) {
    timers[id].divisor = nearest_divisor(hz);
    timers[id].start_ns = clock_ns();
    return BUS_HZ / timers[id].divisor;
}

u32 timer_get_clock(unsigned id) { return BUS_HZ / timers[id].divisor; }

}  // namespace

void timers_init(void) {
    for (unsigned id = 0; id < NUM_TIMER; id++) timer_set_clock(id, STARTUP_HZ);
}

void tick_isr(void) {
    ticks = ticks + 1;
    cmn_virtual_timer_cb();
}

bool tick_enabled(void) { return tick_on != 0; }

void tick_start(void) {
    if (!tick_timer_made) {
        struct sigevent ev;
        memset(&ev, 0, sizeof ev);
        ev.sigev_notify = SIGEV_SIGNAL;
        ev.sigev_signo = SIGALRM;
        if (timer_create(CLOCK_MONOTONIC, &ev, &tick_timer) != 0) return;
        tick_timer_made = true;
        struct itimerspec period;
        period.it_interval = {0, 100000000};
        period.it_value = period.it_interval;
        timer_settime(tick_timer, 0, &period, nullptr);
    }
    tick_on = 1;
}

}  // namespace sim

using namespace sim;

extern "C" {

timer_data_type platform_s_timer_op(unsigned id, int op, timer_data_type data) {
    if (id >= NUM_TIMER) return 0;
    switch (op) {
    case PLATFORM_TIMER_OP_START: timers[id].start_ns = clock_ns(); return 0;
    case PLATFORM_TIMER_OP_READ: return static_cast<timer_data_type>(counts(timers[id]) & 0xFFFF);
    case PLATFORM_TIMER_OP_SET_CLOCK: return timer_set_clock(id, data);
    case PLATFORM_TIMER_OP_GET_CLOCK: return timer_get_clock(id);
    case PLATFORM_TIMER_OP_GET_MAX_DELAY: return platform_timer_get_diff_us(id, 0, 0xFFFF);
    case PLATFORM_TIMER_OP_GET_MIN_DELAY: return platform_timer_get_diff_us(id, 0, 1);
    default: return 0;
    }
}

// Waits until the counter, cleared first, reaches delay_us worth of counts.
// The count is followed past the 16-bit wrap, so a delay longer than the
// counter's range (1.31 s at 50 kHz) lasts as asked instead of for ever.
void platform_s_timer_delay(unsigned id, u32 delay_us) {
    if (id >= NUM_TIMER) return;
    HwTimer& t = timers[id];
    const u64 final = static_cast<u64>(delay_us) * timer_get_clock(id) / 1000000ull;
    t.start_ns = clock_ns();
    for (;;) {
        const u64 now = counts(t);
        if (now >= final) return;
        const u64 left_ns = (final - now) * t.divisor * 1000ull / (BUS_HZ / 1000000) + 1;
        idle_for(left_ns);
    }
}

void sim_tick_enable(int on) {
    if (on)
        tick_start();
    else
        tick_on = 0;
}

u32 sim_tick_count(void) { return ticks; }

}  // extern "C"
