// Interrupts, clock and idle of the simulated board.
//
// The chip's interrupt mask is modelled by two things kept in step: the
// flag `masked` (what arm_get_int_status reports) and the process signal
// mask over SIGIO and SIGALRM, the signals that raise the simulated lines.
// A line raised while interrupts are off, or while a handler runs, stays
// pending (one bit per line, as in an interrupt controller) and its handler
// runs as soon as that ends.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include "platform.h"
#include "control.h"
#include "port.h"

namespace sim {
namespace {

sigset_t signals;                      // SIGIO and SIGALRM
volatile sig_atomic_t masked = 0;      // 1 while interrupts are disabled
volatile sig_atomic_t pending = 0;     // bit per Irq line
volatile sig_atomic_t in_handler = 0;  // a simulated handler is running

// Real-time clock source; `offset_ns` carries sim_clock_advance_us in real
// time and the continuity when switching from virtual time back to real.
u64 offset_ns = 0;
u32 virtual_step_us = 0;  // 0: real time
u64 virtual_ns = 0;
u64 next_tick_ns = 0;  // virtual time of the next tick

constexpr u64 TICK_NS = 100000000ull;  // 10 Hz
// Longest sleep of one idle turn: bounds the latency of a wait that no
// interrupt ends (a timed receive on an unbuffered UART, a delay).
constexpr u64 IDLE_NS = 2000000ull;

u64 monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

void run_handler(unsigned irq) {
    if (irq == IRQ_TICK)
        tick_isr();
    else if (irq == IRQ_ADC)
        adc_isr();
    else
        uart_rx_isr(irq - IRQ_UART0);
}

// Runs every pending handler; called with the interrupt signals blocked.
void dispatch() {
    if (in_handler) return;
    in_handler = 1;
    while (pending && !masked) {
        const int lines = pending;
        pending = 0;
        for (unsigned irq = 0; irq < IRQ_COUNT; irq++)
            if (lines & (1 << irq)) run_handler(irq);
    }
    in_handler = 0;
}

void on_sigio(int) {
    const int saved = errno;
    uart_sigio();
    dispatch();
    errno = saved;
}

void on_sigalrm(int) {
    const int saved = errno;
    if (!virtual_step_us && tick_enabled()) pending = pending | (1 << IRQ_TICK);
    dispatch();
    errno = saved;
}

}  // namespace

void irq_init(void) {
    static bool done = false;
    if (done) return;
    done = true;
    sigemptyset(&signals);
    sigaddset(&signals, SIGIO);
    sigaddset(&signals, SIGALRM);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_mask = signals;
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = on_sigio;
    sigaction(SIGIO, &sa, nullptr);
    sa.sa_handler = on_sigalrm;
    sigaction(SIGALRM, &sa, nullptr);
}

const sigset_t& irq_signals(void) { return signals; }

sigset_t irq_block(void) {
    sigset_t old;
    sigprocmask(SIG_BLOCK, &signals, &old);
    return old;
}

void irq_unblock(const sigset_t& old) { sigprocmask(SIG_SETMASK, &old, nullptr); }

void irq_raise(unsigned irq) {
    const sigset_t old = irq_block();
    pending = pending | (1 << irq);
    dispatch();
    irq_unblock(old);
}

bool irq_in_handler(void) { return in_handler != 0; }

u64 clock_ns(void) { return virtual_step_us ? virtual_ns : monotonic_ns() + offset_ns; }

bool clock_is_virtual(void) { return virtual_step_us != 0; }

void clock_advance_ns(u64 ns) {
    if (!virtual_step_us) {
        offset_ns += ns;
        return;
    }
    virtual_ns += ns;
    // Ticks due fire one by one, each seeing its own handler run, unless
    // interrupts are off: then they coalesce into one pending tick.
    while (virtual_ns >= next_tick_ns) {
        next_tick_ns += TICK_NS;
        if (tick_enabled()) irq_raise(IRQ_TICK);
    }
}

void idle_for(u64 max_ns) {
    if (console_closed() && console_closed_hook && !in_handler) console_closed_hook();
    const u64 periph_ns = periph_idle();
    if (periph_ns < max_ns) max_ns = periph_ns;
    struct pollfd fds[NUM_UART];
    unsigned ids[NUM_UART];
    bool queued = false;
    const sigset_t old = irq_block();
    const int n = uart_wait_set(fds, ids, NUM_UART, &queued);
    irq_unblock(old);
    if (queued) uart_raise_ready();
    const bool sleep = !queued && !virtual_step_us;
    u64 wait_ns = max_ns < IDLE_NS ? max_ns : IDLE_NS;
    if (n > 0 || sleep) {
        timespec ts{0, 0};
        if (sleep) ts = {static_cast<time_t>(wait_ns / 1000000000ull), static_cast<long>(wait_ns % 1000000000ull)};
        // The current mask is kept: with interrupts enabled a signal ends
        // the wait at once; with them disabled the wait only sleeps.
        if (ppoll(fds, static_cast<nfds_t>(n), &ts, nullptr) > 0) {
            for (int i = 0; i < n; i++)
                if (fds[i].revents) irq_raise(IRQ_UART0 + ids[i]);
        }
    }
    if (virtual_step_us) {
        const u64 step = static_cast<u64>(virtual_step_us) * 1000ull;
        clock_advance_ns(max_ns && max_ns < step ? max_ns : step);
    }
}

void (*console_closed_hook)(void) = nullptr;

}  // namespace sim

using namespace sim;

extern "C" {

// Primitive mask operations of the interrupt switch (1 = blocked).
void arm_disable_ints(void) {
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    masked = 1;
}

void arm_enable_ints(void) {
    sigset_t old;
    sigprocmask(SIG_BLOCK, &signals, &old);
    masked = 0;
    dispatch();  // lines raised while masked
    if (!in_handler) {
        sigdelset(&old, SIGIO);
        sigdelset(&old, SIGALRM);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

int arm_get_int_status(void) { return masked ? 1 : 0; }

void platform_idle(void) { idle_for(IDLE_NS); }

void sim_clock_virtual(u32 step_us) {
    if (step_us && !virtual_step_us) {
        virtual_ns = monotonic_ns() + offset_ns;
        next_tick_ns = virtual_ns + TICK_NS;
    } else if (!step_us && virtual_step_us) {
        offset_ns = virtual_ns - monotonic_ns();
    }
    virtual_step_us = step_us;
}

void sim_clock_advance_us(u64 us) { clock_advance_ns(us * 1000ull); }

u64 sim_clock_now_us(void) { return clock_ns() / 1000ull; }

void sim_tick_fire(void) { irq_raise(IRQ_TICK); }

}  // extern "C"
