// Fault and system exception handlers of the emulated Cortex-M3.
#include "../cortex_m.h"
#include "mps2.h"

extern "C" {

void NMI_Handler(void) {}
void SVC_Handler(void) {}
void DebugMon_Handler(void) {}
void PendSV_Handler(void) {}

// A semihosting call (bkpt 0xAB) on an emulator started without
// semihosting escalates to a hard fault. Such a call then fails as the
// host would fail it: r0 = -1, execution goes on after the bkpt. Every
// other hard fault is reported and stops the board. Called with LR still
// holding the exception return value, so returning resumes the program.
void qemu_hardfault(u32* frame) {
    constexpr u16 SEMIHOST_BKPT = 0xBEAB;
    const u32 pc = frame[6];
    if ((pc & 1u) == 0 && *reinterpret_cast<const volatile u16*>(pc) == SEMIHOST_BKPT) {
        frame[0] = 0xFFFFFFFFu;
        frame[6] = pc + 2;
        *reinterpret_cast<volatile u32*>(0xE000ED2Cu) = 0x80000000u;  // HFSR.DEBUGEVT, write 1 to clear
        *reinterpret_cast<volatile u32*>(0xE000ED30u) = 0x2u;         // DFSR.BKPT
        return;
    }
    cortex_hardfault_report(frame, qemu_console_putc_polled);
    for (;;) {
    }
}

// The exception frame is on the stack that was in use when the fault struck:
// bit 2 of the exception return value in LR says which (1 = process stack).
[[gnu::naked]] void HardFault_Handler(void) {
    asm volatile(
        "tst lr, #4\n\t"
        "ite eq\n\t"
        "mrseq r0, msp\n\t"
        "mrsne r0, psp\n\t"
        "b qemu_hardfault\n\t");
}

// The configurable faults send their marker on UART 0 for ever, away from the
// console, by polling (interrupts of lower priority no longer run).
[[noreturn]] static void fault_marker(const char* marker) {
    for (;;)
        for (const char* p = marker; *p; ++p) qemu_fault_marker_char(static_cast<u8>(*p));
}

void MemManage_Handler(void) { fault_marker(" MM!"); }
void BusFault_Handler(void) { fault_marker(" BF!"); }
void UsageFault_Handler(void) { fault_marker(" UF!"); }

}  // extern "C"
