// Register map of the STM32F103ZE blocks this port drives: base addresses,
// register offsets and bit positions, from the chip's reference manual.
//
// Every access goes through reg_read and reg_write. On the chip they are
// plain volatile loads and stores; the host tests of the port build it with
// KIVO_STM32_REG_MODEL, which routes them to a behavioural model of the
// register blocks instead (ready flags that rise, set/reset registers that
// act on the output latch, data registers that take and give bytes).
#pragma once
#include "type.h"

#ifndef KIVO_STM32_REG_MODEL
#define KIVO_STM32_REG_MODEL 0
#endif

#if KIVO_STM32_REG_MODEL
extern "C" u32 stm32_model_read(u32 addr);
extern "C" void stm32_model_write(u32 addr, u32 value);
#endif

namespace stm32 {

inline u32 reg_read(u32 addr) {
#if KIVO_STM32_REG_MODEL
    return stm32_model_read(addr);
#else
    return *reinterpret_cast<volatile u32*>(addr);
#endif
}

inline void reg_write(u32 addr, u32 value) {
#if KIVO_STM32_REG_MODEL
    stm32_model_write(addr, value);
#else
    *reinterpret_cast<volatile u32*>(addr) = value;
#endif
}

// One 32-bit register. Peripheral registers of this chip take word
// accesses, the 16-bit ones included (their upper half reads as 0).
struct Reg {
    u32 addr;
    u32 get() const { return reg_read(addr); }
    void set(u32 v) const { reg_write(addr, v); }
    void modify(u32 clear, u32 set_bits) const { reg_write(addr, (reg_read(addr) & ~clear) | set_bits); }
    void on(u32 bits) const { modify(0, bits); }
    void off(u32 bits) const { modify(bits, 0); }
    bool any(u32 bits) const { return (reg_read(addr) & bits) != 0; }
};

constexpr Reg reg(u32 base, u32 offset) { return Reg{base + offset}; }
constexpr u32 bit(unsigned n) { return 1u << n; }
// A field of width w at position p holding v.
constexpr u32 field(unsigned p, unsigned w, u32 v) { return (v & ((1u << w) - 1)) << p; }
constexpr u32 field_mask(unsigned p, unsigned w) { return ((1u << w) - 1) << p; }

// Polls a hardware flag a bounded number of times; false when it never
// came. Every wait of the port on the hardware is bounded by one of these.
template <typename Ready>
inline bool wait_for(Ready ready, u32 polls) {
    for (u32 i = 0; i < polls; i++)
        if (ready()) return true;
    return false;
}

// ---- Base addresses -------------------------------------------------------

constexpr u32 TIM2 = 0x40000000, TIM3 = 0x40000400, TIM4 = 0x40000800, TIM5 = 0x40000C00;
constexpr u32 TIM6 = 0x40001000;
constexpr u32 SPI2 = 0x40003800;
constexpr u32 USART2 = 0x40004400, USART3 = 0x40004800, UART4 = 0x40004C00, UART5 = 0x40005000;
constexpr u32 CAN1 = 0x40006400;
constexpr u32 AFIO = 0x40010000;
constexpr u32 GPIOA = 0x40010800;  // ports A to G follow at steps of 0x400
constexpr u32 GPIO_STEP = 0x400;
constexpr u32 ADC1 = 0x40012400;
constexpr u32 TIM1 = 0x40012C00;
constexpr u32 SPI1 = 0x40013000;
constexpr u32 TIM8 = 0x40013400;
constexpr u32 USART1 = 0x40013800;
constexpr u32 DMA1 = 0x40020000;
constexpr u32 RCC = 0x40021000;
constexpr u32 FLASH_IF = 0x40022000;
constexpr u32 FSMC_BANK1 = 0xA0000000;

// Core peripherals (every Cortex-M3).
constexpr u32 SYSTICK = 0xE000E010;
constexpr u32 NVIC = 0xE000E100;
constexpr u32 SCB = 0xE000ED00;

constexpr u32 gpio_base(unsigned port) { return GPIOA + port * GPIO_STEP; }

// ---- RCC ------------------------------------------------------------------

namespace rcc {
constexpr u32 CR = 0x00, CFGR = 0x04, CIR = 0x08, APB2RSTR = 0x0C, APB1RSTR = 0x10, AHBENR = 0x14, APB2ENR = 0x18,
              APB1ENR = 0x1C;
// CR
constexpr u32 HSION = bit(0), HSEON = bit(16), HSERDY = bit(17), HSEBYP = bit(18), PLLON = bit(24), PLLRDY = bit(25);
// CFGR fields: SW 1:0, SWS 3:2, HPRE 7:4, PPRE1 10:8, PPRE2 13:11, ADCPRE 15:14,
// PLLSRC 16, PLLXTPRE 17, PLLMUL 21:18.
constexpr u32 SW_PLL = 2, SWS_PLL = 2 << 2;
constexpr u32 SW_MASK = field_mask(0, 2), SWS_MASK = field_mask(2, 2);
constexpr u32 HPRE_MASK = field_mask(4, 4), PPRE1_MASK = field_mask(8, 3), PPRE2_MASK = field_mask(11, 3);
constexpr u32 PPRE1_DIV2 = field(8, 3, 0b100);
constexpr u32 ADCPRE_MASK = field_mask(14, 2), ADCPRE_DIV8 = field(14, 2, 0b11);
constexpr u32 PLLSRC_HSE = bit(16), PLLXTPRE = bit(17);
constexpr u32 PLLMUL_MASK = field_mask(18, 4);
constexpr u32 pllmul(unsigned x) { return field(18, 4, x - 2); }  // x2 to x16
// AHBENR
constexpr u32 AHB_DMA1 = bit(0), AHB_FSMC = bit(8);
// APB2ENR / APB2RSTR
constexpr u32 APB2_AFIO = bit(0), APB2_ADC1 = bit(9), APB2_TIM1 = bit(11), APB2_SPI1 = bit(12), APB2_TIM8 = bit(13),
              APB2_USART1 = bit(14);
constexpr u32 apb2_iop(unsigned port) { return bit(2 + port); }  // ports A (0) to G (6)
// APB1ENR / APB1RSTR
constexpr u32 APB1_TIM2 = bit(0), APB1_TIM3 = bit(1), APB1_TIM4 = bit(2), APB1_TIM5 = bit(3), APB1_TIM6 = bit(4),
              APB1_SPI2 = bit(14), APB1_USART2 = bit(17), APB1_USART3 = bit(18), APB1_UART4 = bit(19),
              APB1_UART5 = bit(20), APB1_CAN1 = bit(25);
}  // namespace rcc

// ---- Flash interface ------------------------------------------------------

namespace flash {
constexpr u32 ACR = 0x00;
constexpr u32 LATENCY_MASK = field_mask(0, 3), PRFTBE = bit(4);
constexpr u32 latency(unsigned ws) { return field(0, 3, ws); }
}  // namespace flash

// ---- FSMC (NOR/SRAM bank 1, four chip selects) ----------------------------

namespace fsmc {
constexpr u32 bcr(unsigned region) { return 8 * region; }  // region 0 to 3 (NE1 to NE4)
constexpr u32 btr(unsigned region) { return 8 * region + 4; }
constexpr u32 bwtr(unsigned region) { return 0x104 + 8 * region; }
// BCR
constexpr u32 MBKEN = bit(0), MUXEN = bit(1), MTYP_MASK = field_mask(2, 2), MWID_MASK = field_mask(4, 2),
              MWID_16 = field(4, 2, 1), FACCEN = bit(6), BURSTEN = bit(8), WAITPOL = bit(9), WRAPMOD = bit(10),
              WAITCFG = bit(11), WREN = bit(12), WAITEN = bit(13), EXTMOD = bit(14), ASYNCWAIT = bit(15),
              CBURSTRW = bit(19);
// BTR: ADDSET 3:0, ADDHLD 7:4, DATAST 15:8, BUSTURN 19:16, CLKDIV 23:20, DATLAT 27:24, ACCMOD 29:28
constexpr u32 btr_value(unsigned addset, unsigned addhld, unsigned datast, unsigned busturn) {
    return field(0, 4, addset) | field(4, 4, addhld) | field(8, 8, datast) | field(16, 4, busturn);
}
}  // namespace fsmc

// ---- GPIO and AFIO --------------------------------------------------------

namespace gpio {
constexpr u32 CRL = 0x00, CRH = 0x04, IDR = 0x08, ODR = 0x0C, BSRR = 0x10, BRR = 0x14, LCKR = 0x18;
// A pin's 4-bit configuration: CNF (bits 3:2) and MODE (bits 1:0).
constexpr u32 CFG_ANALOG = 0x0, CFG_IN_FLOATING = 0x4, CFG_IN_PULL = 0x8;
constexpr u32 CFG_OUT_PP_50MHZ = 0x3, CFG_AF_PP_50MHZ = 0xB;
}  // namespace gpio

namespace afio {
constexpr u32 EVCR = 0x00, MAPR = 0x04;
constexpr u32 CAN_REMAP_MASK = field_mask(13, 2), CAN_REMAP_PB8_PB9 = field(13, 2, 0b10);
}  // namespace afio

// ---- USART ----------------------------------------------------------------

namespace usart {
constexpr u32 SR = 0x00, DR = 0x04, BRR = 0x08, CR1 = 0x0C, CR2 = 0x10, CR3 = 0x14;
// SR
constexpr u32 ORE = bit(3), RXNE = bit(5), TC = bit(6), TXE = bit(7);
// CR1
constexpr u32 RE = bit(2), TE = bit(3), RXNEIE = bit(5), PS_ODD = bit(9), PCE = bit(10), M_9BIT = bit(12), UE = bit(13);
// CR2 STOP 13:12
constexpr u32 STOP_MASK = field_mask(12, 2), STOP_1 = field(12, 2, 0b00), STOP_2 = field(12, 2, 0b10);
// CR3
constexpr u32 RTSE = bit(8), CTSE = bit(9);
}  // namespace usart

// ---- Timers (TIM1 and TIM8 advanced, TIM2 to TIM5 general purpose) --------

namespace tim {
constexpr u32 CR1 = 0x00, CR2 = 0x04, SMCR = 0x08, DIER = 0x0C, SR = 0x10, EGR = 0x14, CCMR1 = 0x18, CCMR2 = 0x1C,
              CCER = 0x20, CNT = 0x24, PSC = 0x28, ARR = 0x2C, RCR = 0x30, BDTR = 0x44;
constexpr u32 ccr(unsigned ch) { return 0x34 + 4 * ch; }  // channel 0 to 3 (CCR1 to CCR4)
// CR1
constexpr u32 CEN = bit(0), OPM = bit(3), DIR_DOWN = bit(4), CMS_MASK = field_mask(5, 2), ARPE = bit(7),
              CKD_MASK = field_mask(8, 2);
// CR2: MMS 6:4 (trigger output), OISx idle states of the advanced timers
constexpr u32 MMS_MASK = field_mask(4, 3), MMS_UPDATE = field(4, 3, 0b010);
constexpr u32 ois(unsigned ch) { return bit(8 + 2 * ch); }
// DIER, SR, EGR
constexpr u32 UIE = bit(0), UIF = bit(0), UG = bit(0);
// CCMRx: per channel a byte; OCxM (6:4) and OCxPE (3) within it
constexpr u32 ccmr(unsigned ch) { return ch < 2 ? CCMR1 : CCMR2; }
constexpr unsigned ccmr_shift(unsigned ch) { return (ch & 1) * 8; }
constexpr u32 OC_BYTE_MASK = 0xFF, OCM_PWM1 = field(4, 3, 0b110), OCPE = bit(3);
// CCER: per channel 4 bits: CCxE, CCxP, CCxNE, CCxNP
constexpr u32 cc_enable(unsigned ch) { return bit(4 * ch); }
constexpr u32 cc_bits(unsigned ch) { return 0xFu << (4 * ch); }
// BDTR
constexpr u32 MOE = bit(15);
}  // namespace tim

// ---- SPI ------------------------------------------------------------------

namespace spi {
constexpr u32 CR1 = 0x00, CR2 = 0x04, SR = 0x08, DR = 0x0C, CRCPR = 0x10;
// CR1
constexpr u32 CPHA = bit(0), CPOL = bit(1), MSTR = bit(2), BR_MASK = field_mask(3, 3), SPE = bit(6), LSBFIRST = bit(7),
              SSI = bit(8), SSM = bit(9), RXONLY = bit(10), DFF_16 = bit(11), CRCEN = bit(13), BIDIMODE = bit(15);
constexpr u32 br(unsigned index) { return field(3, 3, index); }
// SR
constexpr u32 RXNE = bit(0), TXE = bit(1), BSY = bit(7);
}  // namespace spi

// ---- bxCAN ----------------------------------------------------------------

namespace can {
constexpr u32 MCR = 0x000, MSR = 0x004, TSR = 0x008, RF0R = 0x00C, IER = 0x014, ESR = 0x018, BTR = 0x01C;
constexpr u32 tir(unsigned mb) { return 0x180 + 0x10 * mb; }
constexpr u32 tdtr(unsigned mb) { return 0x184 + 0x10 * mb; }
constexpr u32 tdlr(unsigned mb) { return 0x188 + 0x10 * mb; }
constexpr u32 tdhr(unsigned mb) { return 0x18C + 0x10 * mb; }
constexpr u32 RI0R = 0x1B0, RDT0R = 0x1B4, RDL0R = 0x1B8, RDH0R = 0x1BC;
constexpr u32 FMR = 0x200, FM1R = 0x204, FS1R = 0x20C, FFA1R = 0x214, FA1R = 0x21C;
constexpr u32 fr1(unsigned bank) { return 0x240 + 8 * bank; }
constexpr u32 fr2(unsigned bank) { return 0x244 + 8 * bank; }
// MCR
constexpr u32 INRQ = bit(0), SLEEP = bit(1), TXFP = bit(2), RFLM = bit(3), NART = bit(4), AWUM = bit(5), ABOM = bit(6),
              TTCM = bit(7), RESET = bit(15);
// MSR
constexpr u32 INAK = bit(0), SLAK = bit(1);
// TSR: transmit mailbox empty flags
constexpr u32 tme(unsigned mb) { return bit(26 + mb); }
// RF0R
constexpr u32 FMP_MASK = field_mask(0, 2), RFOM = bit(5);
// TIR / RIR
constexpr u32 TXRQ = bit(0), RTR = bit(1), IDE = bit(2);
constexpr unsigned STID_SHIFT = 21, EXID_SHIFT = 3;
// TDTR / RDTR
constexpr u32 DLC_MASK = field_mask(0, 4);
// FMR
constexpr u32 FINIT = bit(0);
// BTR: BRP 9:0 (prescaler - 1), TS1 19:16, TS2 22:20, SJW 25:24 (each quanta - 1)
constexpr u32 btr_value(unsigned prescaler, unsigned bs1, unsigned bs2, unsigned sjw) {
    return field(0, 10, prescaler - 1) | field(16, 4, bs1 - 1) | field(20, 3, bs2 - 1) | field(24, 2, sjw - 1);
}
}  // namespace can

// ---- ADC ------------------------------------------------------------------

namespace adc {
constexpr u32 SR = 0x00, CR1 = 0x04, CR2 = 0x08, SMPR1 = 0x0C, SMPR2 = 0x10, SQR1 = 0x2C, SQR2 = 0x30, SQR3 = 0x34,
              DR = 0x4C;
// SR
constexpr u32 EOC = bit(1), STRT = bit(4);
// CR1
constexpr u32 SCAN = bit(8), DUALMOD_MASK = field_mask(16, 4);
// CR2
constexpr u32 ADON = bit(0), CONT = bit(1), CAL = bit(2), RSTCAL = bit(3), DMA = bit(8), ALIGN_LEFT = bit(11),
              EXTSEL_MASK = field_mask(17, 3), EXTTRIG = bit(20), SWSTART = bit(22);
// EXTSEL codes of the regular group of ADC1
constexpr u32 EXTSEL_TIM1_CC1 = field(17, 3, 0b000), EXTSEL_TIM2_CC2 = field(17, 3, 0b011),
              EXTSEL_TIM3_TRGO = field(17, 3, 0b100), EXTSEL_TIM4_CC4 = field(17, 3, 0b101),
              EXTSEL_SWSTART = field(17, 3, 0b111);
// SQR1 L 23:20: sequence length - 1; SQx: 5 bits per rank
constexpr u32 SQR1_L_MASK = field_mask(20, 4);
// Sample time code per channel: 3 bits; 0 = 1.5 cycles
constexpr u32 SMP_1_5 = 0;
}  // namespace adc

// ---- DMA1 -----------------------------------------------------------------

namespace dma {
constexpr u32 ISR = 0x00, IFCR = 0x04;
constexpr u32 ccr(unsigned ch) { return 0x08 + 20 * (ch - 1); }  // channel 1 to 7
constexpr u32 cndtr(unsigned ch) { return 0x0C + 20 * (ch - 1); }
constexpr u32 cpar(unsigned ch) { return 0x10 + 20 * (ch - 1); }
constexpr u32 cmar(unsigned ch) { return 0x14 + 20 * (ch - 1); }
// ISR / IFCR, channel ch: GIF, TCIF, HTIF, TEIF at 4 (ch - 1)
constexpr u32 gif(unsigned ch) { return bit(4 * (ch - 1)); }
constexpr u32 tcif(unsigned ch) { return bit(4 * (ch - 1) + 1); }
// CCR
constexpr u32 EN = bit(0), TCIE = bit(1), HTIE = bit(2), TEIE = bit(3), DIR_FROM_MEM = bit(4), CIRC = bit(5),
              PINC = bit(6), MINC = bit(7), PSIZE_16 = field(8, 2, 1), MSIZE_16 = field(10, 2, 1),
              PL_MASK = field_mask(12, 2), PL_LOW = field(12, 2, 0), MEM2MEM = bit(14);
}  // namespace dma

// ---- Core: SysTick, NVIC, SCB ---------------------------------------------

namespace systick {
constexpr u32 CSR = 0x0, RVR = 0x4, CVR = 0x8;
constexpr u32 ENABLE = bit(0), TICKINT = bit(1), CLKSOURCE_CPU = bit(2);
}  // namespace systick

namespace nvic {
constexpr u32 iser(unsigned irq) { return 0x000 + 4 * (irq / 32); }
constexpr u32 icer(unsigned irq) { return 0x080 + 4 * (irq / 32); }
constexpr u32 icpr(unsigned irq) { return 0x180 + 4 * (irq / 32); }
constexpr u32 ipr(unsigned irq) { return 0x300 + 4 * (irq / 4); }  // one byte per interrupt
constexpr unsigned PRIO_BITS = 4;                                  // implemented in the top bits of each byte
}  // namespace nvic

namespace scb {
constexpr u32 ICSR = 0x04, VTOR = 0x08, AIRCR = 0x0C, SHPR1 = 0x18, SHPR2 = 0x1C, SHPR3 = 0x20, SHCSR = 0x24,
              CFSR = 0x28, HFSR = 0x2C, DFSR = 0x30, BFAR = 0x38, AFSR = 0x3C;
constexpr u32 AIRCR_VECTKEY = 0x05FA0000, PRIGROUP_MASK = field_mask(8, 3);
// SHCSR: enables of the configurable faults
constexpr u32 MEMFAULTENA = bit(16), BUSFAULTENA = bit(17), USGFAULTENA = bit(18);
}  // namespace scb

// Interrupt numbers of the chip (position after the 16 system vectors).
namespace irq {
constexpr unsigned DMA1_CHANNEL1 = 11;
constexpr unsigned USART1 = 37, USART2 = 38, USART3 = 39, TIM6 = 54;
constexpr unsigned COUNT = 60;  // WWDG (0) to DMA2 channels 4 and 5 (59)
}  // namespace irq

// System exception numbers (vector positions) with configurable priority.
namespace exc {
constexpr unsigned MEMMANAGE = 4, BUSFAULT = 5, USAGEFAULT = 6, SVCALL = 11, PENDSV = 14, SYSTICK = 15;
}  // namespace exc

}  // namespace stm32
