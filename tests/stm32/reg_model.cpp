// Behavioural model of the register blocks (see reg_model.h).
#include "reg_model.h"
#include <map>
#include "regs.h"

using namespace stm32;

namespace {

struct Block {
    u32 base, size;
};

// The units the port may touch; anything else is a stray access.
constexpr Block blocks[] = {
    {TIM2, 0x1400},  // TIM2 to TIM6
    {SPI2, 0x400},
    {USART2, 0x1000},  // USART2, USART3, UART4, UART5
    {CAN1, 0x400},
    {AFIO, 0x400},
    {GPIOA, 7 * GPIO_STEP},
    {ADC1, 0x400},
    {TIM1, 0x400},
    {SPI1, 0x400},
    {TIM8, 0x400},
    {USART1, 0x400},
    {DMA1, 0x400},
    {RCC, 0x400},
    {FLASH_IF, 0x400},
    {FSMC_BANK1, 0x1000},
    {0xE000E000, 0x1000},  // SysTick, NVIC, SCB
};

// Sparse store keyed by full address. An address with no entry reads as 0 through raw(), so
// set_reset_values() lists only registers whose reset value is not zero.
std::map<u32, u32> mem;
bool hse_starts = true;
u32 counter_step = 1;
unsigned sw_starts = 0;
unsigned stray_conversions = 0;
bool can_stick = false;
std::vector<regmodel::CanFrame> can_tx;
std::deque<regmodel::CanFrame> can_rx;
std::map<u32, std::string> uart_tx;
std::map<unsigned, std::pair<u16, u16>> driven;  // port -> (mask, levels)
std::vector<u32> strays;
std::vector<u32> unclocked;
u32 systick_step = 64;
u64 systick_total = 0;
// The NVIC's set-enable and clear-enable registers both act on this pair, which is held outside
// mem.
u32 nvic_enabled[2];
u32 primask;
std::function<void(u32, u32)> write_hook;
std::function<void(u32)> read_hook;

bool in(u32 addr, u32 base, u32 size) { return addr >= base && addr < base + size; }

bool known(u32 addr) {
    for (const Block& b : blocks)
        if (in(addr, b.base, b.size)) return true;
    return false;
}

u32 raw(u32 addr) {
    auto it = mem.find(addr);
    return it == mem.end() ? 0 : it->second;
}

// The clock gate of each unit: its enable register and bit (RM0008 7.3.6
// to 7.3.8). RCC, the flash interface and the core's blocks have none.
struct Gate {
    // enr is an offset from RCC and bit is a mask within that register.
    u32 base, size, enr, bit;
};
constexpr Gate gates[] = {
    {TIM2, 0x400, rcc::APB1ENR, rcc::APB1_TIM2},      {TIM3, 0x400, rcc::APB1ENR, rcc::APB1_TIM3},
    {TIM4, 0x400, rcc::APB1ENR, rcc::APB1_TIM4},      {TIM5, 0x400, rcc::APB1ENR, rcc::APB1_TIM5},
    {TIM6, 0x400, rcc::APB1ENR, rcc::APB1_TIM6},      {SPI2, 0x400, rcc::APB1ENR, rcc::APB1_SPI2},
    {USART2, 0x400, rcc::APB1ENR, rcc::APB1_USART2},  {USART3, 0x400, rcc::APB1ENR, rcc::APB1_USART3},
    {UART4, 0x400, rcc::APB1ENR, rcc::APB1_UART4},    {UART5, 0x400, rcc::APB1ENR, rcc::APB1_UART5},
    {CAN1, 0x400, rcc::APB1ENR, rcc::APB1_CAN1},      {AFIO, 0x400, rcc::APB2ENR, rcc::APB2_AFIO},
    {ADC1, 0x400, rcc::APB2ENR, rcc::APB2_ADC1},      {TIM1, 0x400, rcc::APB2ENR, rcc::APB2_TIM1},
    {SPI1, 0x400, rcc::APB2ENR, rcc::APB2_SPI1},      {TIM8, 0x400, rcc::APB2ENR, rcc::APB2_TIM8},
    {USART1, 0x400, rcc::APB2ENR, rcc::APB2_USART1},  {DMA1, 0x400, rcc::AHBENR, rcc::AHB_DMA1},
    {FSMC_BANK1, 0x1000, rcc::AHBENR, rcc::AHB_FSMC},
};

int gpio_port_of(u32 addr);

// Looks the enable bits up with raw(), so the check itself has no read effects. GPIO ports are
// absent from gates and get their bit from the port number. A unit in neither place passes
// unrecorded, which lets the port write the enable registers themselves.
void check_clock(u32 addr) {
    if (int p = gpio_port_of(addr); p >= 0) {
        if (!(raw(RCC + rcc::APB2ENR) & rcc::apb2_iop(unsigned(p)))) unclocked.push_back(addr);
        return;
    }
    for (const Gate& g : gates)
        if (in(addr, g.base, g.size)) {
            if (!(raw(RCC + g.enr) & g.bit)) unclocked.push_back(addr);
            return;
        }
}

bool is_usart(u32 base) { return base == USART1 || base == USART2 || base == USART3 || base == UART4 || base == UART5; }

bool is_timer(u32 base) {
    return base == TIM1 || base == TIM2 || base == TIM3 || base == TIM4 || base == TIM5 || base == TIM6 || base == TIM8;
}

// Port A gives 0, so callers must test for >= 0 and must not treat the result as a truth value. -1
// means the address is outside ports A to G.
int gpio_port_of(u32 addr) {
    if (!in(addr, GPIOA, 7 * GPIO_STEP)) return -1;
    return int((addr - GPIOA) / GPIO_STEP);
}

// Works out the input register afresh for each pin. An output reads its latch even if the pin is
// also driven, then a driven level wins over the pull, and an undriven pin without a pull reads 0.
// With mask 0x00C0 and levels 0x0040 on input pins, pin 6 reads 1 and pin 7 reads 0.
u32 gpio_idr(unsigned port) {
    const u32 base = gpio_base(port);
    const u32 odr = raw(base + gpio::ODR);
    u32 idr = 0;
    for (unsigned pin = 0; pin < 16; pin++) {
        const u32 cr = raw(base + (pin < 8 ? gpio::CRL : gpio::CRH));
        // Four bits per pin, eight pins per register: pin 9 is in CRH at shift 4 * (9 % 8) = 4.
        // The low two bits are the output mode, and 0 there means input.
        const u32 cfg = (cr >> (4 * (pin % 8))) & 0xF;
        const bool output = (cfg & 3) != 0;
        u32 level;
        auto d = driven.find(port);
        if (output)
            level = (odr >> pin) & 1;
        else if (d != driven.end() && (d->second.first >> pin) & 1)
            level = (d->second.second >> pin) & 1;
        else if (cfg == gpio::CFG_IN_PULL)
            level = (odr >> pin) & 1;
        else
            level = 0;
        idr |= level << pin;
    }
    return idr;
}

// The receive registers mirror the oldest queued frame. When the queue is empty they keep the last
// frame's contents, so only the count in RF0R tells whether a frame is waiting.
void load_can_fifo_head() {
    if (can_rx.empty()) return;
    const regmodel::CanFrame& f = can_rx.front();
    mem[CAN1 + can::RI0R] = f.ir;
    mem[CAN1 + can::RDT0R] = f.dtr;
    mem[CAN1 + can::RDL0R] = f.dlr;
    mem[CAN1 + can::RDH0R] = f.dhr;
}

void set_reset_values() {
    mem.clear();
    for (unsigned port = 0; port < 7; port++) {
        mem[gpio_base(port) + gpio::CRL] = 0x44444444;  // input floating
        mem[gpio_base(port) + gpio::CRH] = 0x44444444;
    }
    for (u32 b : {TIM1, TIM2, TIM3, TIM4, TIM5, TIM6, TIM8}) mem[b + tim::ARR] = 0xFFFF;
    // Writing DR does not clear these flags in the model, so a wait for transmit space ends at its
    // first poll.
    for (u32 b : {USART1, USART2, USART3, UART4, UART5}) mem[b + usart::SR] = usart::TXE | usart::TC;
    for (u32 b : {SPI1, SPI2}) {
        mem[b + spi::SR] = spi::TXE;
        mem[b + spi::CRCPR] = 7;
    }
    mem[CAN1 + can::MCR] = 0x00010002;  // sleep
    mem[CAN1 + can::TSR] = can::tme(0) | can::tme(1) | can::tme(2);
    mem[RCC + rcc::CR] = 0x00000083;  // internal oscillator on and ready
    mem[SCB + scb::AIRCR] = 0xFA050000;
    mem[FSMC_BANK1 + fsmc::bcr(0)] = 0x30DB;
    for (unsigned r = 1; r < 4; r++) mem[FSMC_BANK1 + fsmc::bcr(r)] = 0x30D2;
}

}  // namespace

namespace regmodel {

void reset() {
    set_reset_values();
    hse_starts = true;
    counter_step = 1;
    sw_starts = 0;
    stray_conversions = 0;
    can_stick = false;
    can_tx.clear();
    can_rx.clear();
    uart_tx.clear();
    driven.clear();
    strays.clear();
    unclocked.clear();
    systick_step = 64;
    systick_total = 0;
    nvic_enabled[0] = nvic_enabled[1] = 0;
    primask = 0;
    // Hooks may capture a test's locals by reference. Dropping them here keeps a later test's
    // register accesses from calling a hook whose locals are gone.
    write_hook = nullptr;
    read_hook = nullptr;
}

// Enable words and pin inputs have no copy in mem and are fetched from their own source. Values
// that stm32_model_read() works out, such as the oscillator ready flags, SWS and the FIFO 0 count,
// are not computed here.
u32 peek(u32 addr) {
    if (in(addr, NVIC, 0x80)) return nvic_enabled[(addr - NVIC) / 4 % 2];
    if (int p = gpio_port_of(addr); p >= 0 && addr - gpio_base(unsigned(p)) == gpio::IDR) return gpio_idr(unsigned(p));
    return raw(addr);
}

// Goes straight to mem, past the hooks and the stray and clock checks. It cannot change the NVIC
// enable words or a port's input levels, which peek() takes from elsewhere.
void poke(u32 addr, u32 value) { mem[addr] = value; }

void set_hse_starts(bool starts) { hse_starts = starts; }

// Replaces the port's earlier mask and levels instead of merging with them; a mask of 0 releases
// all its pins.
void drive_inputs(unsigned port, u16 mask, u16 levels) { driven[port] = {mask, levels}; }

// Overwrites a byte not yet read and does not run the interrupt handler; a test calls that itself.
void uart_arrive(u32 base, u16 value) {
    mem[base + usart::DR] = value;
    mem[base + usart::SR] = raw(base + usart::SR) | usart::RXNE;
}

std::string uart_sent(u32 base) { return uart_tx[base]; }

void set_counter_step(u32 step) { counter_step = step; }

unsigned adc_software_starts() { return sw_starts; }
unsigned adc_stray_conversions() { return stray_conversions; }

std::vector<CanFrame> can_sent() { return can_tx; }

// With frames already waiting, the registers show the oldest one and must go on doing so, hence
// the load only for the first.
void can_arrive(const CanFrame& f) {
    can_rx.push_back(f);
    if (can_rx.size() == 1) load_can_fifo_head();
}

void set_can_mailboxes_stick(bool stick) { can_stick = stick; }

void dma_complete(unsigned ch) { mem[DMA1 + dma::ISR] = raw(DMA1 + dma::ISR) | dma::tcif(ch) | dma::gif(ch); }

void set_write_hook(std::function<void(u32, u32)> hook) { write_hook = std::move(hook); }
void set_read_hook(std::function<void(u32)> hook) { read_hook = std::move(hook); }

bool irqs_blocked() { return primask != 0; }

const std::vector<u32>& stray_accesses() { return strays; }

const std::vector<u32>& unclocked_accesses() { return unclocked; }

void set_systick_step(u32 cycles) { systick_step = cycles; }
u64 systick_cycles() { return systick_total; }

}  // namespace regmodel

extern "C" {

u32 stm32_model_read(u32 addr) {
    // Runs before the value is worked out, so a hook can change what this same read returns: the
    // slow crystal test makes the oscillator ready this way. A hook should use peek() and poke(),
    // since a modelled access from inside it would call the hook again.
    if (read_hook) read_hook(addr);
    if (!known(addr)) {
        strays.push_back(addr);
        return 0;
    }
    check_clock(addr);
    if (addr == SYSTICK + systick::CVR && (raw(SYSTICK + systick::CSR) & systick::ENABLE)) {
        // A down-counter from the reload value, 24 bits.
        const u32 reload = raw(SYSTICK + systick::RVR) & 0xFFFFFF;
        const u32 cvr = raw(addr) & 0xFFFFFF;
        // Reduced to less than one full period so that a single wrap is enough. With reload 99,
        // step 250 and counter 30, the step becomes 50 and the counter 30 + 100 - 50 = 80. The
        // total grows by the reduced 50, which is what the port can see from the counter.
        const u32 step = systick_step % (reload + 1);
        mem[addr] = cvr >= step ? cvr - step : cvr + (reload + 1) - step;
        systick_total += step;
        return mem[addr];
    }
    if (addr == RCC + rcc::CR) {
        // A read-modify-write by the port stores the ready flags it read, so they are dropped and
        // derived again from the enable bits on each read.
        u32 cr = raw(addr) & ~(rcc::HSERDY | rcc::PLLRDY);
        if ((cr & rcc::HSEON) && hse_starts) cr |= rcc::HSERDY;
        if (cr & rcc::PLLON) cr |= rcc::PLLRDY;
        return cr;
    }
    if (addr == RCC + rcc::CFGR) {
        const u32 cfgr = raw(addr);
        // The clock switch takes effect at once: a selection of 2 in SW reads back as 2 << 2 = 8
        // in the SWS field.
        return (cfgr & ~rcc::SWS_MASK) | ((cfgr & rcc::SW_MASK) << 2);
    }
    const u32 block = addr & ~0x3FFu, off = addr & 0x3FF;
    if (is_usart(block) && off == usart::DR) {
        mem[block + usart::SR] = raw(block + usart::SR) & ~usart::RXNE;
        return raw(addr);
    }
    if ((block == SPI1 || block == SPI2) && off == spi::DR) {
        mem[block + spi::SR] = raw(block + spi::SR) & ~spi::RXNE;
        return raw(addr);
    }
    if (is_timer(block) && off == tim::CNT) {
        const u32 arr = raw(block + tim::ARR) & 0xFFFF;
        // Advances before returning, so the first read after a start gives 1 at the default step.
        // Wraps after ARR: with ARR 65535 and step 4099, 65000 becomes 69099 - 65536 = 3563.
        const u32 cnt = (raw(addr) + counter_step) % (arr + 1);
        mem[addr] = cnt;
        return cnt;
    }
    if (block == CAN1 && off == can::MSR) {
        const u32 msr = raw(addr) & ~can::INAK;
        return msr | ((raw(CAN1 + can::MCR) & can::INRQ) ? can::INAK : 0);
    }
    if (block == CAN1 && off == can::RF0R)
        return (raw(addr) & ~can::FMP_MASK) | u32(can_rx.size() > 3 ? 3 : can_rx.size());
    return regmodel::peek(addr);
}

void stm32_model_write(u32 addr, u32 value) {
    // The hook sees the state from before the write, which lets a test check what already exists
    // when a receiver is switched on.
    if (write_hook) write_hook(addr, value);
    if (!known(addr)) {
        strays.push_back(addr);
        return;
    }
    check_clock(addr);
    if (in(addr, NVIC, 0x200)) {
        const u32 off = addr - NVIC;
        if (off < 0x08)
            nvic_enabled[off / 4] |= value;
        else if (off >= 0x80 && off < 0x88)
            nvic_enabled[(off - 0x80) / 4] &= ~value;
        else
            mem[addr] = value;
        return;
    }
    if (int p = gpio_port_of(addr); p >= 0) {
        const u32 base = gpio_base(unsigned(p)), off = addr - base;
        if (off == gpio::BSRR) {
            // Clears from the upper half first, so a pin named in both halves ends up set. Latch
            // 0x0003 with value 0x00010004 gives 0x0002, then 0x0006 once the mask drops the upper
            // half.
            mem[base + gpio::ODR] = ((raw(base + gpio::ODR) & ~(value >> 16)) | value) & 0xFFFF;
            return;
        }
        if (off == gpio::BRR) {
            mem[base + gpio::ODR] = raw(base + gpio::ODR) & ~value & 0xFFFF;
            return;
        }
        if (off == gpio::IDR) return;  // read-only
    }
    const u32 block = addr & ~0x3FFu, off = addr & 0x3FF;
    if (is_usart(block) && off == usart::DR) {
        // Sent bytes go to their own record and not to mem, so a received byte waiting in DR
        // survives a transmission.
        uart_tx[block].push_back(char(value & 0xFF));
        return;
    }
    if ((block == SPI1 || block == SPI2) && off == spi::DR) {
        mem[addr] = value & 0xFFFF;  // looped back
        // A disabled unit never raises RXNE, so the port's wait for the answer has to be bounded.
        if (raw(block + spi::CR1) & spi::SPE) mem[block + spi::SR] = raw(block + spi::SR) | spi::RXNE;
        return;
    }
    if (is_timer(block) && off == tim::EGR) {
        if (value & tim::UG) mem[block + tim::CNT] = 0;
        return;
    }
    if (block == ADC1 && off == adc::CR2) {
        // raw(addr) is still the value before this write, so both counts must be taken before the
        // store below. A start counts only if the converter was already on.
        if ((value & adc::SWSTART) && (value & adc::EXTTRIG) && (value & adc::EXTSEL_MASK) == adc::EXTSEL_SWSTART &&
            (raw(addr) & adc::ADON))
            sw_starts++;
        if ((raw(addr) & adc::ADON) && (value & adc::ADON) && value == raw(addr)) stray_conversions++;
        mem[addr] = value & ~(adc::SWSTART | adc::CAL | adc::RSTCAL);  // cleared by the hardware when done
        return;
    }
    if (block == DMA1 && off == dma::IFCR) {
        mem[DMA1 + dma::ISR] = raw(DMA1 + dma::ISR) & ~value;
        return;
    }
    // The identifier registers lie 0x10 apart, so offset 0x20 from the first is mailbox 2. The
    // length and data registers between them fail the remainder test and are stored plainly.
    if (block == CAN1 && off >= can::tir(0) && off < can::tir(3) && (off - can::tir(0)) % 0x10 == 0) {
        mem[addr] = value & ~can::TXRQ;
        if (value & can::TXRQ) {
            const unsigned mb = (off - can::tir(0)) / 0x10;
            // The frame is copied when TXRQ is written, so the port must have filled in length and
            // data first.
            can_tx.push_back(
                {value & ~can::TXRQ, raw(CAN1 + can::tdtr(mb)), raw(CAN1 + can::tdlr(mb)), raw(CAN1 + can::tdhr(mb))});
            if (can_stick) mem[CAN1 + can::TSR] = raw(CAN1 + can::TSR) & ~can::tme(mb);
        }
        return;
    }
    if (block == CAN1 && off == can::RF0R) {
        // Releasing the FIFO brings the next frame into the registers, so the port must read the
        // current one before it writes RFOM.
        if ((value & can::RFOM) && !can_rx.empty()) {
            can_rx.pop_front();
            load_can_fifo_head();
        }
        return;
    }
    mem[addr] = value;
}

// The interrupt mask primitives of the core.
void arm_enable_ints(void) { primask = 0; }
// A flag and not a depth count: one enable undoes any number of disables.
void arm_disable_ints(void) { primask = 1; }
int arm_get_int_status(void) { return int(primask); }

}  // extern "C"
