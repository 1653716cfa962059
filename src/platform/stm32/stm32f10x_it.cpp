// Fault and system exception handlers of the STM32 port.
//
// Nothing here uses the runtime library: a fault may have struck inside its
// formatted output or its allocator. The hard-fault report goes straight to
// the console UART, and the other fault markers to UART 0, by polling.
#include "../cortex_m.h"
#include "stm32_port.h"

using namespace stm32;

namespace {

void console_text(const char* s, unsigned len) {
    for (unsigned i = 0; i < len; i++) {
        if (s[i] == '\n') uart_putc_polled(CON_UART_ID, '\r');
        uart_putc_polled(CON_UART_ID, u8(s[i]));
    }
}

[[noreturn]] void fault_marker(const char* marker) {
    for (;;)
        for (const char* p = marker; *p; ++p) uart_putc_polled(0, u8(*p));
}

}  // namespace

extern "C" {

void NMI_Handler(void) {}
void SVC_Handler(void) {}
void DebugMon_Handler(void) {}
void PendSV_Handler(void) {}

// "[Hard fault handler]", the eight stacked registers, then the fault status
// registers of the system control block, one "NAME = %x" line each.
[[noreturn, gnu::used]] void stm32_hardfault(const u32* frame) {
    static const char* const stacked[8] = {"R0", "R1", "R2", "R3", "R12", "LR", "PC", "PSR"};
    static const char* const scb_names[5] = {"BFAR", "CFSR", "HFSR", "DFSR", "AFSR"};
    static const u32 scb_regs[5] = {scb::BFAR, scb::CFSR, scb::HFSR, scb::DFSR, scb::AFSR};
    static const char title[] = "[Hard fault handler]\n";
    char line[24];
    console_text(title, sizeof title - 1);
    for (unsigned i = 0; i < 8; i++) console_text(line, cortex_format_reg_line(line, stacked[i], frame[i]));
    for (unsigned i = 0; i < 5; i++)
        console_text(line, cortex_format_reg_line(line, scb_names[i], reg(SCB, scb_regs[i]).get()));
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
        "b stm32_hardfault\n\t");
}

void MemManage_Handler(void) { fault_marker(" MM!"); }
void BusFault_Handler(void) { fault_marker(" BF!"); }
void UsageFault_Handler(void) { fault_marker(" UF!"); }

}  // extern "C"
