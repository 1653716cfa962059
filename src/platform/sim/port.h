// Internals shared by the files of the host port (not for tests: they use
// control.h). The simulated chip has one interrupt controller with a
// line per UART receiver and one for the system tick; POSIX signals on the
// one thread (SIGIO, SIGALRM) and the port's own calls raise those lines.
#pragma once
#include <poll.h>
#include <signal.h>
#include "type.h"

namespace sim {

enum Irq : unsigned {
    IRQ_UART0 = 0,  // receive interrupts of UARTs 0 to 4
    IRQ_TICK = 5,   // the 10 Hz system tick
    IRQ_ADC = 6,    // the converter's end of sequence (periph.cpp)
    IRQ_COUNT = 7
};

// Signals that carry simulated interrupts; masked while interrupts are off.
void irq_init(void);
const sigset_t& irq_signals(void);

// Raises an interrupt line: its handler runs now (signals blocked, as in an
// interrupt) when interrupts are enabled and no handler is running, else
// when they are enabled again or the running handler returns.
void irq_raise(unsigned irq);
bool irq_in_handler(void);

// Blocks the interrupt signals for a short section of port code that
// shares state with a handler; irq_unblock restores the mask returned.
// (Plain calls rather than a guard object: no destructor in frames.)
sigset_t irq_block(void);
void irq_unblock(const sigset_t& old);

// The simulated clock in nanoseconds (real or virtual time).
u64 clock_ns(void);
void clock_advance_ns(u64 ns);
bool clock_is_virtual(void);

// Waits for at most max_ns, or less when an interrupt comes; in virtual
// time advances the clock instead of sleeping.
void idle_for(u64 max_ns);

// UART line internals used by the interrupt and idle code.
void uart_rx_isr(unsigned id);
// Fills fds (up to max) with the receive descriptors worth waiting on and
// their UART ids; returns how many. Sets *queued when bytes already wait
// on a line and the receiver has room.
int uart_wait_set(struct pollfd* fds, unsigned* ids, int max, bool* queued);
void uart_raise_ready(void);  // raises the receive lines that have work
void uart_sigio(void);        // SIGIO: raise the lines of all attached receivers
void uart_init(void);         // console buffer, receive signal, defaults
bool console_closed(void);    // the console's input reached its end

void tick_isr(void);
void tick_start(void);
bool tick_enabled(void);

void timers_init(void);

// Peripheral models (periph.cpp): PWM, ADC and CAN.
void periph_init(void);  // models reset, ADC engine initialised
// Each idle turn: raises the ADC line when a sequence is due and moves CAN
// bus traffic; returns the nanoseconds until the next sequence ends (a
// bound for the idle wait), or ~0 when nothing converts.
u64 periph_idle(void);
void adc_isr(void);  // IRQ_ADC handler
// SPI interfaces and the SD card slot (spi.cpp, sd_slot.cpp).
void spi_init(void);
void sd_attach_configured(void);

// The host program's reaction to a console whose input ended (the process
// exits); null until the host program sets it.
extern void (*console_closed_hook)(void);

}  // namespace sim
