// Reset entry and vector table of the STM32F103ZE.
#include "stm32_port.h"

using namespace stm32;

extern "C" {
// Bounds placed by the linker script (kivo.ld).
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
}

namespace {

using Handler = void (*)(void);

struct VectorTable {
    u32* initial_sp;
    Handler system[15];  // Reset to SysTick
    Handler external[irq::COUNT];
};

constexpr VectorTable make_vectors() {
    VectorTable v{__stack_top,
                  {Reset_Handler, NMI_Handler, HardFault_Handler, MemManage_Handler, BusFault_Handler,
                   UsageFault_Handler, nullptr, nullptr, nullptr, nullptr, SVC_Handler, DebugMon_Handler, nullptr,
                   PendSV_Handler, SysTick_Handler},
                  {}};
    for (auto& h : v.external) h = Default_Handler;
    v.external[irq::DMA1_CHANNEL1] = DMA1_Channel1_IRQHandler;
    v.external[irq::USART1] = USART1_IRQHandler;
    v.external[irq::USART2] = USART2_IRQHandler;
    v.external[irq::USART3] = USART3_IRQHandler;
    v.external[irq::TIM6] = TIM6_IRQHandler;
    return v;
}

}  // namespace

// 0x08000000: the core takes the initial stack pointer and the reset entry
// from the first two words.
[[gnu::section(".isr_vector"), gnu::used]] constinit const VectorTable vectors = make_vectors();

extern "C" {

// The external SRAM comes up before anything else, with only the stack in
// use: no static data exists yet.
[[gnu::used]] void stm32_reset_memory(void) { fsmc_sram_setup(); }

// Copies the initialised data, clears bss, runs the static constructors and
// enters main, which does not return.
[[noreturn, gnu::used]] void stm32_reset_body(void) {
    for (u32 *src = _sidata, *dst = _sdata; dst < _edata;) *dst++ = *src++;
    for (u32* dst = _sbss; dst < _ebss;) *dst++ = 0;
    for (auto f = __preinit_array_start; f < __preinit_array_end; ++f) (*f)();
    for (auto f = __init_array_start; f < __init_array_end; ++f) (*f)();
    firmware_main();
    for (;;) {
    }
}

// The external memory controller first, then the main stack pointer at the
// top of internal RAM, then the C run-time set-up.
[[gnu::naked, noreturn]] void Reset_Handler(void) {
    asm volatile(
        "bl stm32_reset_memory\n\t"
        "ldr r0, =__stack_top\n\t"
        "msr msp, r0\n\t"
        "b stm32_reset_body\n\t");
}

// Interrupts without a handler of their own stop here.
[[noreturn]] void Default_Handler(void) {
    for (;;) {
    }
}

}  // extern "C"
