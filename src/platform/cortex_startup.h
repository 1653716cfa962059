// Reset-time pieces every Cortex-M3 image shares: the bounds the linker
// script places, the core's exception handlers, the shape of the vector
// table and the C run-time set-up. A port adds its own interrupt handlers to
// the table and its own reset entry (which may set up memory first).
#pragma once
#include "type.h"

extern "C" {
// Bounds placed by the port's linker script (kivo.ld).
extern u32 __stack_top[];
extern u32 _sidata[], _sdata[], _edata[], _sbss[], _ebss[];
extern void (*__preinit_array_start[])(void);
extern void (*__preinit_array_end[])(void);
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);

// The firmware's main (src/main.cpp), reached by its symbol: C++ does not
// let a program call ::main itself.
int firmware_main(void) asm("main");

// Defined by the port.
[[noreturn]] void Reset_Handler(void);
void SysTick_Handler(void);
// Defined in cortex_startup.cpp: interrupts without a handler of their own.
[[noreturn]] void Default_Handler(void);
// Defined in cortex_faults.cpp.
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);
}

namespace cortex {

using Handler = void (*)(void);

// The table the core reads at reset: the initial stack pointer, the fifteen
// system exceptions (Reset to SysTick) and the chip's external interrupts.
template <unsigned NumIrqs>
struct VectorTable {
    u32* initial_sp;
    Handler system[15];
    Handler external[NumIrqs];
};

// The core's part of the table filled in, every external interrupt on
// Default_Handler: the port then sets the ones it handles.
template <unsigned NumIrqs>
constexpr VectorTable<NumIrqs> core_vectors() {
    VectorTable<NumIrqs> v{__stack_top,
                           {Reset_Handler,
                            NMI_Handler,
                            HardFault_Handler,
                            MemManage_Handler,
                            BusFault_Handler,
                            UsageFault_Handler,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            SVC_Handler,
                            DebugMon_Handler,
                            nullptr,
                            PendSV_Handler,
                            SysTick_Handler},
                           {}};
    for (auto& h : v.external) h = Default_Handler;
    return v;
}

// Copies the initialised data, clears bss and runs the static constructors;
// called once from the reset entry, on the main stack, before main.
[[gnu::always_inline]] inline void init_runtime() {
    for (u32 *src = _sidata, *dst = _sdata; dst < _edata;) *dst++ = *src++;
    for (u32* dst = _sbss; dst < _ebss;) *dst++ = 0;
    for (auto f = __preinit_array_start; f < __preinit_array_end; ++f) (*f)();
    for (auto f = __init_array_start; f < __init_array_end; ++f) (*f)();
}

}  // namespace cortex
