// Hardware timers and the system tick of the simulated board.
//
// Each of the five timers is a 16-bit up-counter clocked from the 72 MHz bus
// through a 16-bit prescaler, as on the chip (the shared timer model); its
// value is computed from the simulated clock, so it needs no interrupt.
#include <signal.h>
#include <string.h>
#include <time.h>
#include "platform.h"
#include "control.h"
#include "port.h"
#include "kivo_mmc.h"
#include "timer_model.h"

namespace sim {
namespace {

constexpr u32 BUS_HZ = 72000000;
constexpr u32 STARTUP_HZ = 50000;

timer_model timers[NUM_TIMER];

// The time base of the timers: bus clock cycles on the simulated clock.
u64 bus_now() { return clock_ns() * (BUS_HZ / 1000000) / 1000; }

volatile sig_atomic_t tick_on = 0;
volatile u32 ticks = 0;
bool tick_timer_made = false;
timer_t tick_timer;

}  // namespace

void timers_init(void) {
    for (auto& t : timers) timer_model_init(&t, BUS_HZ, STARTUP_HZ, bus_now());
}

void tick_isr(void) {
    ticks = ticks + 1;
    cmn_virtual_timer_cb();
    disk_timerproc();  // the SD card driver's countdowns
    adc_isr();         // conversions due, for programs that poll without waiting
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
    return timer_model_op(&timers[id], id, BUS_HZ, bus_now(), op, data);
}

// Waits until the counter, cleared first, reaches delay_us worth of counts,
// sleeping until the deadline rather than spinning.
void platform_s_timer_delay(unsigned id, u32 delay_us) {
    if (id >= NUM_TIMER) return;
    const u64 deadline = timer_model_start_delay(&timers[id], BUS_HZ, bus_now(), delay_us);
    for (;;) {
        const u64 now = bus_now();
        if (now >= deadline) return;
        idle_for((deadline - now) * 1000 / (BUS_HZ / 1000000) + 1);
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
