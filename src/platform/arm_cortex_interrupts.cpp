// Cortex-M3 interrupt controller and system tick set-up, and the hard-fault
// register report, shared by the ARM ports.
#include "cortex_m.h"
#include "kivo_reent.h"

using namespace cortex;

extern "C" {

void cortex_nvic_enable(unsigned irq) { reg32(NVIC_ISER + 4 * (irq / 32)) = 1u << (irq % 32); }

void cortex_nvic_disable(unsigned irq) {
    reg32(NVIC_ICER + 4 * (irq / 32)) = 1u << (irq % 32);
    dsb();
    isb();
}

void cortex_nvic_set_priority(unsigned irq, u8 prio) {
    reg8(NVIC_IPR + irq) = static_cast<u8>(prio << (8 - NVIC_PRIO_BITS));
}

void cortex_systick_start(u32 reload, u8 prio) {
    if (reload > SYST_RELOAD_MAX) reload = SYST_RELOAD_MAX;
    reg32(SYST_CSR) = 0;
    reg32(SYST_RVR) = reload;
    u32 shpr3 = reg32(SCB_SHPR3) & 0x00FFFFFFu;
    reg32(SCB_SHPR3) = shpr3 | (static_cast<u32>(prio) << (24 + 8 - NVIC_PRIO_BITS));
    reg32(SYST_CVR) = 0;  // any write clears the counter
    reg32(SYST_CSR) = SYST_CSR_CLKSOURCE | SYST_CSR_TICKINT | SYST_CSR_ENABLE;
}

unsigned cortex_format_reg_line(char* out, const char* name, u32 value) {
    unsigned n = 0;
    while (*name) out[n++] = *name++;
    out[n++] = ' ';
    out[n++] = '=';
    out[n++] = ' ';
    int shift = 28;
    while (shift > 0 && ((value >> shift) & 0xF) == 0) shift -= 4;  // no leading zeros
    for (; shift >= 0; shift -= 4) out[n++] = "0123456789abcdef"[(value >> shift) & 0xF];
    out[n++] = '\n';
    return n;
}

// The report is written with the descriptor-level write rather than printf:
// the fault may have struck inside the library's stdio or allocator, whose
// state must not be relied on here, and the bytes are the same.
static void report_text(const char* s, unsigned len, void (*fallback)(u8), bool& use_fallback) {
    if (!use_fallback) {
        if (_write_r(_REENT, 1, s, len) == static_cast<_ssize_t>(len)) return;
        use_fallback = true;
    }
    if (!fallback) return;
    for (unsigned i = 0; i < len; i++) {
        if (s[i] == '\n') fallback('\r');
        fallback(static_cast<u8>(s[i]));
    }
}

void cortex_hardfault_report(const u32* frame, void (*fallback)(u8 c)) {
    static const char* const stacked[8] = {"R0", "R1", "R2", "R3", "R12", "LR", "PC", "PSR"};
    static const char* const scb_names[5] = {"BFAR", "CFSR", "HFSR", "DFSR", "AFSR"};
    static const u32 scb_regs[5] = {SCB_BFAR, SCB_CFSR, SCB_HFSR, SCB_DFSR, SCB_AFSR};
    static const char title[] = "[Hard fault handler]\n";

    bool use_fallback = false;
    char line[24];
    report_text(title, sizeof title - 1, fallback, use_fallback);
    for (unsigned i = 0; i < 8; i++)
        report_text(line, cortex_format_reg_line(line, stacked[i], frame[i]), fallback, use_fallback);
    for (unsigned i = 0; i < 5; i++)
        report_text(line, cortex_format_reg_line(line, scb_names[i], reg32(scb_regs[i])), fallback, use_fallback);
}

}  // extern "C"
