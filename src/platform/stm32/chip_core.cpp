// Register layer: reset and clock control, flash wait states, the external
// memory controller, the interrupt controller, the system tick and the
// system control block.
#include "chip.h"

namespace stm32 {

// ---- Clocks -----------------------------------------------------------------

namespace {

// Waits for the crystal for HSE_STARTUP_MS, timed on SysTick counting the
// core clock: a core peripheral, which needs no unit clock.
bool hse_start_wait(const Reg& cr) {
    constexpr u32 LIMIT = HSI_HZ / 1000 * HSE_STARTUP_MS;  // core cycles
    constexpr u32 MASK = 0x00FFFFFF;                       // a 24-bit down-counter
    static_assert(LIMIT < MASK, "one counter period covers the wait");
    const Reg csr = reg(SYSTICK, systick::CSR), cvr = reg(SYSTICK, systick::CVR);
    csr.set(0);
    reg(SYSTICK, systick::RVR).set(MASK);
    cvr.set(0);
    csr.set(systick::CLKSOURCE_CPU | systick::ENABLE);
    u32 prev = cvr.get() & MASK, elapsed = 0;
    bool ready = cr.any(rcc::HSERDY);
    while (!ready && elapsed < LIMIT) {
        const u32 now = cvr.get() & MASK;
        elapsed += (prev - now) & MASK;
        prev = now;
        ready = cr.any(rcc::HSERDY);
    }
    csr.set(0);
    return ready;
}

}  // namespace

bool clock_setup() {
    const Reg cr = reg(RCC, rcc::CR), cfgr = reg(RCC, rcc::CFGR);
    cr.on(rcc::HSEON);
    if (!hse_start_wait(cr)) return false;

    // 72 MHz from flash needs 2 wait states; prefetch keeps it fed.
    reg(FLASH_IF, flash::ACR).modify(flash::LATENCY_MASK, flash::PRFTBE | flash::latency(2));

    cfgr.modify(rcc::HPRE_MASK | rcc::PPRE1_MASK | rcc::PPRE2_MASK, rcc::PPRE1_DIV2);
    cfgr.modify(rcc::PLLSRC_HSE | rcc::PLLXTPRE | rcc::PLLMUL_MASK, rcc::PLLSRC_HSE | rcc::pllmul(9));
    cr.on(rcc::PLLON);
    if (!wait_for([&] { return cr.any(rcc::PLLRDY); }, READY_POLLS)) return false;

    cfgr.modify(rcc::SW_MASK, rcc::SW_PLL);
    return wait_for([&] { return (cfgr.get() & rcc::SWS_MASK) == rcc::SWS_PLL; }, READY_POLLS);
}

void rcc_ahb_enable(u32 bits) { reg(RCC, rcc::AHBENR).on(bits); }
void rcc_apb2_enable(u32 bits) { reg(RCC, rcc::APB2ENR).on(bits); }
void rcc_apb1_enable(u32 bits) { reg(RCC, rcc::APB1ENR).on(bits); }

void rcc_apb2_reset(u32 bits) {
    reg(RCC, rcc::APB2RSTR).on(bits);
    reg(RCC, rcc::APB2RSTR).off(bits);
}

void rcc_apb1_reset(u32 bits) {
    reg(RCC, rcc::APB1RSTR).on(bits);
    reg(RCC, rcc::APB1RSTR).off(bits);
}

void rcc_adc_clock_div8() { reg(RCC, rcc::CFGR).modify(rcc::ADCPRE_MASK, rcc::ADCPRE_DIV8); }

// ---- External SRAM ------------------------------------------------------------

// Ports D, E, F, G: data D0 to D15, address A0 to A18, NOE, NWE, NBL0, NBL1
// and NE3, as the board wires the SRAM.
const u16 fsmc_pins[4] = {BOARD_FSMC_PINS[0], BOARD_FSMC_PINS[1], BOARD_FSMC_PINS[2], BOARD_FSMC_PINS[3]};

void fsmc_sram_setup() {
    rcc_apb2_enable(rcc::apb2_iop(3) | rcc::apb2_iop(4) | rcc::apb2_iop(5) | rcc::apb2_iop(6));
    for (unsigned i = 0; i < 4; i++) gpio_init(3 + i, fsmc_pins[i], gpio::CFG_AF_PP_50MHZ);
    rcc_ahb_enable(rcc::AHB_FSMC);

    // Region 3: asynchronous 16-bit SRAM, writes on, no multiplexing, no
    // burst, no wait signal. Timing in HCLK cycles, sized for a 10 ns part
    // at 72 MHz with margin: address set-up 1, data phase 3.
    constexpr unsigned REGION = 2;
    reg(FSMC_BANK1, fsmc::btr(REGION)).set(fsmc::btr_value(1, 1, 3, 0));
    // Reserved bits keep their reset values.
    reg(FSMC_BANK1, fsmc::bcr(REGION))
        .modify(fsmc::MUXEN | fsmc::MTYP_MASK | fsmc::MWID_MASK | fsmc::FACCEN | fsmc::BURSTEN | fsmc::WAITEN |
                    fsmc::EXTMOD | fsmc::ASYNCWAIT | fsmc::CBURSTRW | fsmc::WAITPOL | fsmc::WRAPMOD | fsmc::WAITCFG,
                fsmc::MBKEN | fsmc::MWID_16 | fsmc::WREN);
}

// ---- Interrupt controller ---------------------------------------------------

namespace {

constexpr u32 PRIGROUP_2_2 = 5 << 8;  // binary point: bits 7:6 pre-emption, 5:4 sub-priority

void set_priority_byte(u32 base, u32 offset, unsigned index, u8 value) {
    const unsigned shift = 8 * (index % 4);
    reg(base, offset).modify(0xFFu << shift, u32(value) << shift);
}

}  // namespace

void nvic_set_vector_table(u32 base) { reg(SCB, scb::VTOR).set(base & 0x1FFFFF80u); }

void nvic_priority_grouping_2_2() {
    const u32 aircr = reg(SCB, scb::AIRCR).get() & ~(0xFFFF0000u | scb::PRIGROUP_MASK);
    reg(SCB, scb::AIRCR).set(scb::AIRCR_VECTKEY | aircr | PRIGROUP_2_2);
}

void nvic_init(unsigned irq, unsigned preempt, unsigned sub, bool enable) {
    if (irq >= irq::COUNT) return;
    const u8 prio = u8((((preempt & 3) << 2) | (sub & 3)) << (8 - nvic::PRIO_BITS));
    set_priority_byte(NVIC, nvic::ipr(irq), irq, prio);
    if (enable)
        nvic_enable(irq);
    else
        nvic_disable(irq);
}

void nvic_enable(unsigned irq) {
    if (irq < irq::COUNT) reg(NVIC, nvic::iser(irq)).set(bit(irq % 32));
}

void nvic_disable(unsigned irq) {
    if (irq < irq::COUNT) reg(NVIC, nvic::icer(irq)).set(bit(irq % 32));
}

void nvic_clear_pending(unsigned irq) {
    if (irq < irq::COUNT) reg(NVIC, nvic::icpr(irq)).set(bit(irq % 32));
}

bool nvic_is_enabled(unsigned irq) { return irq < irq::COUNT && reg(NVIC, nvic::iser(irq)).any(bit(irq % 32)); }

// System exceptions 4 to 15 have one priority byte each in SHPR1 to SHPR3.
void scb_set_priority(unsigned exception, unsigned prio) {
    if (exception < 4 || exception > 15) return;
    set_priority_byte(SCB, scb::SHPR1 + 4 * ((exception - 4) / 4), exception, u8((prio & 0xF) << 4));
}

void scb_enable_fault_handlers() { reg(SCB, scb::SHCSR).on(scb::MEMFAULTENA | scb::BUSFAULTENA | scb::USGFAULTENA); }

void systick_start(u32 reload, unsigned prio) {
    const Reg csr = reg(SYSTICK, systick::CSR);
    csr.set(0);
    reg(SYSTICK, systick::RVR).set(reload & 0x00FFFFFF);
    scb_set_priority(exc::SYSTICK, prio);
    reg(SYSTICK, systick::CVR).set(0);  // any write clears the counter
    csr.set(systick::CLKSOURCE_CPU | systick::TICKINT | systick::ENABLE);
}

}  // namespace stm32
