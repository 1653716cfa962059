// Reset entry and vector table of the emulated Cortex-M3 (QEMU mps2-an385).
#include "../cortex_startup.h"
#include "mps2.h"

extern "C" {
void UART0_RX_Handler(void);
void UART1_RX_Handler(void);
void UART2_RX_Handler(void);
void UART3_RX_Handler(void);
void UART4_RX_Handler(void);
void TIMER1_Handler(void);
}

namespace {

using VectorTable = cortex::VectorTable<mps2::NUM_IRQS>;

constexpr VectorTable make_vectors() {
    VectorTable v = cortex::core_vectors<mps2::NUM_IRQS>();
    v.external[mps2::uart_rx_irq[0]] = UART0_RX_Handler;
    v.external[mps2::uart_rx_irq[1]] = UART1_RX_Handler;
    v.external[mps2::uart_rx_irq[2]] = UART2_RX_Handler;
    v.external[mps2::uart_rx_irq[3]] = UART3_RX_Handler;
    v.external[mps2::uart_rx_irq[4]] = UART4_RX_Handler;
    v.external[mps2::TIMER1_IRQ] = TIMER1_Handler;
    return v;
}

}  // namespace

[[gnu::section(".isr_vector"), gnu::used]] constinit const VectorTable vectors = make_vectors();

extern "C" {

// The core loads SP from the table; this runs the C run-time set-up and
// enters main, which does not return.
[[noreturn]] void Reset_Handler(void) {
    cortex::init_runtime();
    firmware_main();
    for (;;) asm volatile("wfi");
}

void UART0_RX_Handler(void) { qemu_uart_rx_irq(0); }
void UART1_RX_Handler(void) { qemu_uart_rx_irq(1); }
void UART2_RX_Handler(void) { qemu_uart_rx_irq(2); }
void UART3_RX_Handler(void) { qemu_uart_rx_irq(3); }
void UART4_RX_Handler(void) { qemu_uart_rx_irq(4); }
void TIMER1_Handler(void) { qemu_wake_irq(); }

}  // extern "C"
