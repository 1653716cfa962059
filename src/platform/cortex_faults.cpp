// Fault and system exception handlers of the Cortex-M3 core, the same on
// every ARM port. What a port does with a hard fault, and where the fault
// markers go, are its hooks (cortex_m.h).
//
// Nothing here uses the runtime library: a fault may have struck inside its
// formatted output or its allocator.
#include "cortex_m.h"
#include "cortex_startup.h"

namespace {

// The configurable faults send their marker for ever, by polling: interrupts
// of lower priority no longer run.
[[noreturn]] void fault_marker(const char* marker) {
    for (;;)
        for (const char* p = marker; *p; ++p) cortex_fault_marker_char(static_cast<u8>(*p));
}

}  // namespace

extern "C" {

void NMI_Handler(void) {}
void SVC_Handler(void) {}
void DebugMon_Handler(void) {}
void PendSV_Handler(void) {}

// The exception frame is on the stack that was in use when the fault struck:
// bit 2 of the exception return value in LR says which (1 = process stack).
// LR still holds that value when the port's handler runs, so a handler that
// returns resumes the program.
[[gnu::naked]] void HardFault_Handler(void) {
    asm volatile(
        "tst lr, #4\n\t"
        "ite eq\n\t"
        "mrseq r0, msp\n\t"
        "mrsne r0, psp\n\t"
        "b cortex_port_hardfault\n\t");
}

void MemManage_Handler(void) { fault_marker(" MM!"); }
void BusFault_Handler(void) { fault_marker(" BF!"); }
void UsageFault_Handler(void) { fault_marker(" UF!"); }

}  // extern "C"
