// The STM32 port's side of the fault handlers (the handlers themselves are
// shared: cortex_faults.cpp).
//
// Nothing here uses the runtime library: a fault may have struck inside its
// formatted output or its allocator. The hard-fault report goes straight to
// the console UART, and the other fault markers to UART 0, by polling.
#include "../cortex_m.h"
#include "port.h"

using namespace stm32;

namespace {

void console_text(const char* s, unsigned len) {
    for (unsigned i = 0; i < len; i++) {
        if (s[i] == '\n') uart_putc_polled(CON_UART_ID, '\r');
        uart_putc_polled(CON_UART_ID, u8(s[i]));
    }
}

}  // namespace

extern "C" {

void cortex_fault_marker_char(u8 c) { uart_putc_polled(0, c); }

// "[Hard fault handler]", the eight stacked registers, then the fault status
// registers of the system control block, one "NAME = %x" line each. Stops
// the board.
void cortex_port_hardfault(u32* frame) {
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

}  // extern "C"
