// Reset entry and vector table of the STM32F103ZE.
#include "../cortex_startup.h"
#include "port.h"

using namespace stm32;

namespace {

using VectorTable = cortex::VectorTable<irq::COUNT>;

constexpr VectorTable make_vectors() {
    VectorTable v = cortex::core_vectors<irq::COUNT>();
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

// The C run-time set-up, then main, which does not return.
[[noreturn, gnu::used]] void stm32_reset_body(void) {
    cortex::init_runtime();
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

}  // extern "C"
