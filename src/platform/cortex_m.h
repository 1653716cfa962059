// Cortex-M3 core support shared by the ARM ports: the core's own registers
// (SCB, NVIC, SysTick: fixed addresses of the architecture, the same on every
// Cortex-M3 chip), interrupt controller and system-tick set-up, and the
// hard-fault register report.
#pragma once
#include "type.h"

namespace cortex {

// Memory-mapped register at a fixed address of the core.
inline volatile u32& reg32(u32 addr) { return *reinterpret_cast<volatile u32*>(addr); }
inline volatile u8& reg8(u32 addr) { return *reinterpret_cast<volatile u8*>(addr); }

// System control block.
constexpr u32 SCB_ICSR = 0xE000ED04;
constexpr u32 SCB_VTOR = 0xE000ED08;
constexpr u32 SCB_AIRCR = 0xE000ED0C;
constexpr u32 SCB_SCR = 0xE000ED10;
constexpr u32 SCB_SHPR3 = 0xE000ED20;  // priorities of PendSV (bits 23:16), SysTick (31:24)
constexpr u32 SCB_SHCSR = 0xE000ED24;
constexpr u32 SCB_CFSR = 0xE000ED28;
constexpr u32 SCB_HFSR = 0xE000ED2C;
constexpr u32 SCB_DFSR = 0xE000ED30;
constexpr u32 SCB_BFAR = 0xE000ED38;
constexpr u32 SCB_AFSR = 0xE000ED3C;

constexpr u32 AIRCR_VECTKEY = 0x05FA0000;
constexpr u32 AIRCR_SYSRESETREQ = 1u << 2;

// Nested vectored interrupt controller: set-enable, clear-enable and
// clear-pending banks of 32 interrupts each, one priority byte per interrupt.
constexpr u32 NVIC_ISER = 0xE000E100;
constexpr u32 NVIC_ICER = 0xE000E180;
constexpr u32 NVIC_ICPR = 0xE000E280;
constexpr u32 NVIC_IPR = 0xE000E400;

// Implemented priority bits (the STM32F1 has 4; the priority lives in the
// top bits of each byte, so a value written this way is valid on any core
// that implements at least 4).
constexpr unsigned NVIC_PRIO_BITS = 4;
constexpr u8 PRIO_LOWEST = (1u << NVIC_PRIO_BITS) - 1;

// SysTick.
constexpr u32 SYST_CSR = 0xE000E010;
constexpr u32 SYST_RVR = 0xE000E014;
constexpr u32 SYST_CVR = 0xE000E018;
constexpr u32 SYST_CSR_ENABLE = 1u << 0;
constexpr u32 SYST_CSR_TICKINT = 1u << 1;
constexpr u32 SYST_CSR_CLKSOURCE = 1u << 2;  // processor clock
constexpr u32 SYST_RELOAD_MAX = 0x00FFFFFF;  // 24-bit counter

inline void wfi() { asm volatile("wfi" ::: "memory"); }
inline void dsb() { asm volatile("dsb" ::: "memory"); }
inline void isb() { asm volatile("isb" ::: "memory"); }

// Saves PRIMASK and blocks interrupts; restore with irq_restore.
inline u32 irq_save() {
    u32 primask;
    asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask)::"memory");
    return primask;
}
inline void irq_restore(u32 primask) { asm volatile("msr primask, %0" ::"r"(primask) : "memory"); }

}  // namespace cortex

#ifdef __cplusplus
extern "C" {
#endif

// Enables external interrupt irq (0 = the first vector after SysTick).
void cortex_nvic_enable(unsigned irq);
void cortex_nvic_disable(unsigned irq);
// Pre-emption priority 0 (highest) to PRIO_LOWEST of external interrupt irq.
void cortex_nvic_set_priority(unsigned irq, u8 prio);
// Starts SysTick on the processor clock with the given reload value (ticks
// per period minus one) and priority, with its interrupt on.
void cortex_systick_start(u32 reload, u8 prio);

// Report of a hard fault from the exception frame (the eight words the core
// stacked: R0, R1, R2, R3, R12, LR, PC, PSR): "[Hard fault handler]" and one
// line per register, written to standard output. When standard output does
// not work yet (a fault before the console device exists), the report goes
// to fallback byte by byte, line feeds as CR LF. Returns; the caller spins.
void cortex_hardfault_report(const u32* frame, void (*fallback)(u8 c));

// Formats "NAME = %x\n" (lower-case hex, no padding) into out, which must
// hold at least 24 bytes; returns the length.
unsigned cortex_format_reg_line(char* out, const char* name, u32 value);

// Hooks each ARM port defines for the shared fault handlers (cortex_faults.cpp).
// The hard fault, with the exception frame the core stacked; returning
// resumes the program after the fault.
void cortex_port_hardfault(u32* frame);
// One byte of a fault marker, sent by polling, with interrupts no longer run.
void cortex_fault_marker_char(u8 c);

#ifdef __cplusplus
}
#endif
