// Reset entry and vector table of the emulated Cortex-M3 (QEMU mps2-an385).
#include "mps2.h"

// Bounds placed by the linker script (kivo.ld).
extern "C" {
extern u32 __stack_top[];
extern u32 _sidata[], _sdata[], _edata[], _sbss[], _ebss[];
extern void (*__preinit_array_start[])(void);
extern void (*__preinit_array_end[])(void);
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);

// The firmware's main (src/main.cpp), reached by its symbol: C++ does not
// let a program call ::main itself.
int firmware_main(void) asm("main");

// Static destructors are registered against this handle; the firmware never
// exits, so they never run, but the registrations need the symbol.
void* __dso_handle = nullptr;

[[noreturn]] void Reset_Handler(void);
[[noreturn]] void Default_Handler(void);
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);
void UART0_RX_Handler(void);
void UART1_RX_Handler(void);
void UART2_RX_Handler(void);
void UART3_RX_Handler(void);
void UART4_RX_Handler(void);
void TIMER1_Handler(void);
}

namespace {

using Handler = void (*)(void);

struct VectorTable {
    u32* initial_sp;
    Handler system[15];             // Reset to SysTick
    Handler external[mps2::NUM_IRQS];
};

constexpr VectorTable make_vectors() {
    VectorTable v{__stack_top,
                  {Reset_Handler, NMI_Handler, HardFault_Handler, MemManage_Handler,
                   BusFault_Handler, UsageFault_Handler, nullptr, nullptr, nullptr, nullptr,
                   SVC_Handler, DebugMon_Handler, nullptr, PendSV_Handler, SysTick_Handler},
                  {}};
    for (auto& h : v.external) h = Default_Handler;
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

// The core loads SP from the table; this copies the initialised data, clears
// bss, runs the static constructors and enters main, which does not return.
[[noreturn]] void Reset_Handler(void) {
    for (u32 *src = _sidata, *dst = _sdata; dst < _edata;) *dst++ = *src++;
    for (u32* dst = _sbss; dst < _ebss;) *dst++ = 0;
    for (auto f = __preinit_array_start; f < __preinit_array_end; ++f) (*f)();
    for (auto f = __init_array_start; f < __init_array_end; ++f) (*f)();
    firmware_main();
    for (;;) asm volatile("wfi");
}

// Interrupts without a handler of their own stop here.
[[noreturn]] void Default_Handler(void) {
    for (;;) {
    }
}

void UART0_RX_Handler(void) { qemu_uart_rx_irq(0); }
void UART1_RX_Handler(void) { qemu_uart_rx_irq(1); }
void UART2_RX_Handler(void) { qemu_uart_rx_irq(2); }
void UART3_RX_Handler(void) { qemu_uart_rx_irq(3); }
void UART4_RX_Handler(void) { qemu_uart_rx_irq(4); }
void TIMER1_Handler(void) { qemu_wake_irq(); }

}  // extern "C"
