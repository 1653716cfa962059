// The emulated Cortex-M3's side of the fault handlers (the handlers
// themselves are shared: cortex_faults.cpp).
#include "../cortex_m.h"
#include "mps2.h"

extern "C" {

// Fault markers go to UART 0, away from the console.
void cortex_fault_marker_char(u8 c) { qemu_fault_marker_char(c); }

// A semihosting call (bkpt 0xAB) on an emulator started without
// semihosting escalates to a hard fault. Such a call then fails as the
// host would fail it: r0 = -1, execution goes on after the bkpt. Every
// other hard fault is reported and stops the board.
void cortex_port_hardfault(u32* frame) {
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

}  // extern "C"
