// The emulated board (QEMU mps2-an385): its peripheral map, interrupt
// numbers and clocks, as the port uses them.
#pragma once
#include "type.h"

namespace mps2 {

constexpr u32 SYSCLK_HZ = 25000000;  // core, SysTick and the APB timers

// CMSDK APB UART.
struct Uart {
    volatile u32 data;
    volatile u32 state;      // bit 0 TX full, bit 1 RX full
    volatile u32 ctrl;       // bit 0 TX enable, bit 1 RX enable, bit 3 RX interrupt enable
    volatile u32 intstatus;  // read: pending interrupts; write 1s: clear (INTCLEAR)
    volatile u32 bauddiv;    // at least 16
};
constexpr u32 UART_STATE_TXFULL = 1u << 0;
constexpr u32 UART_STATE_RXFULL = 1u << 1;
constexpr u32 UART_CTRL_TXEN = 1u << 0;
constexpr u32 UART_CTRL_RXEN = 1u << 1;
constexpr u32 UART_CTRL_RXIRQ = 1u << 3;
constexpr u32 UART_INT_TX = 1u << 0;
constexpr u32 UART_INT_RX = 1u << 1;
constexpr u32 UART_BAUDDIV_MIN = 16;
constexpr u32 UART_BAUDDIV_MAX = 0xFFFFF;

constexpr unsigned NUM_UARTS = 5;
constexpr u32 uart_base[NUM_UARTS] = {0x40004000, 0x40005000, 0x40006000, 0x40007000, 0x40009000};
// Receive interrupt of each UART (its transmit interrupt is the next one).
constexpr unsigned uart_rx_irq[NUM_UARTS] = {0, 2, 4, 18, 20};

inline Uart& uart(unsigned id) { return *reinterpret_cast<Uart*>(uart_base[id]); }

// CMSDK APB timer: counts down from RELOAD at SYSCLK_HZ, reloads at zero.
struct Timer {
    volatile u32 ctrl;  // bit 0 enable, bit 3 interrupt enable
    volatile u32 value;
    volatile u32 reload;
    volatile u32 intstatus;  // write 1: clear
};
constexpr u32 TIMER_CTRL_EN = 1u << 0;
constexpr u32 TIMER_CTRL_IRQEN = 1u << 3;

inline Timer& timer0() { return *reinterpret_cast<Timer*>(0x40000000); }
inline Timer& timer1() { return *reinterpret_cast<Timer*>(0x40001000); }
constexpr unsigned TIMER1_IRQ = 9;

constexpr unsigned NUM_IRQS = 32;  // external interrupts of the board's NVIC

}  // namespace mps2

#ifdef __cplusplus
extern "C" {
#endif

// Port-internal entry points shared between the port's source files.
void qemu_timers_init(void);
void qemu_timebase_sample(void);  // keeps the 64-bit time base current (tick)
void qemu_uart_rx_irq(unsigned id);
void qemu_wake_irq(void);
void qemu_fault_marker_char(u8 c);  // UART 0, polled: usable from fault handlers
void qemu_console_putc_polled(u8 c);

#ifdef __cplusplus
}
#endif
