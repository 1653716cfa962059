// Register layer: timers, SPI, bxCAN, the ADC and DMA1.
#include "chip.h"

namespace stm32 {

// ---- Timers -------------------------------------------------------------------

void tim_time_base(u32 base, u32 prescaler, u32 period, bool down) {
    // Only direction, alignment and clock division change here; a running timer keeps running,
    // because CEN is not in the mask.
    reg(base, tim::CR1).modify(tim::DIR_DOWN | tim::CMS_MASK | tim::CKD_MASK, down ? tim::DIR_DOWN : 0);
    reg(base, tim::ARR).set(period & 0xFFFF);
    // The hardware divides by the register value plus one: 71 gives a division by 72. The period
    // counts the same way, ARR + 1 ticks per cycle.
    reg(base, tim::PSC).set(prescaler & 0xFFFF);
    // Only the advanced timers have a repetition counter; 0 gives an update event on every
    // overflow or underflow.
    if (base == TIM1 || base == TIM8) reg(base, tim::RCR).set(0);
    // The prescaler register is buffered: an update event loads it now.
    reg(base, tim::EGR).set(tim::UG);
}

void tim_enable(u32 base, bool on) {
    if (on)
        reg(base, tim::CR1).on(tim::CEN);
    else
        reg(base, tim::CR1).off(tim::CEN);
}

void tim_set_counter(u32 base, u32 value) { reg(base, tim::CNT).set(value & 0xFFFF); }
u32 tim_counter(u32 base) { return reg(base, tim::CNT).get() & 0xFFFF; }
// Returns the raw register, one less than the division it causes.
u32 tim_prescaler(u32 base) { return reg(base, tim::PSC).get() & 0xFFFF; }
u32 tim_period(u32 base) { return reg(base, tim::ARR).get() & 0xFFFF; }

// Each update event then pulses the trigger output, which is what an ADC sequence set to
// EXTSEL_TIM3_TRGO waits for when the timer is TIM3.
void tim_trigger_on_update(u32 base) { reg(base, tim::CR2).modify(tim::MMS_MASK, tim::MMS_UPDATE); }

void tim_pwm_channel(u32 base, unsigned ch, u32 pulse) {
    ch &= 3;
    const unsigned shift = tim::ccmr_shift(ch);
    // Two channels share a CCMR register, one byte each. Channel 3 uses CCMR2 with shift 8, so its
    // byte becomes 0x68 (0x6800 in place) and channel 2 is untouched. With OCPE set, a later pulse
    // value takes effect at the next update event, not in mid-period.
    reg(base, tim::ccmr(ch)).modify(tim::OC_BYTE_MASK << shift, (tim::OCM_PWM1 | tim::OCPE) << shift);
    // High polarity, complementary output off; CCxE kept.
    reg(base, tim::CCER).modify(tim::cc_bits(ch) & ~tim::cc_enable(ch), 0);
    // The idle level applies while the main output is off: the channel then rests high.
    if (base == TIM1 || base == TIM8) reg(base, tim::CR2).on(tim::ois(ch));
    reg(base, tim::ccr(ch)).set(pulse & 0xFFFF);
}

// Connects or disconnects the pin only; mode and pulse from tim_pwm_channel stay in place. On TIM1
// and TIM8 the signal also needs tim_main_output.
void tim_channel_output(u32 base, unsigned ch, bool on) {
    if (on)
        reg(base, tim::CCER).on(tim::cc_enable(ch & 3));
    else
        reg(base, tim::CCER).off(tim::cc_enable(ch & 3));
}

// With the preload on, a new period waits for the next update event; with it off, it acts on the
// running count at once.
void tim_auto_reload_preload(u32 base, bool on) {
    if (on)
        reg(base, tim::CR1).on(tim::ARPE);
    else
        reg(base, tim::CR1).off(tim::ARPE);
}

// BDTR exists only in the advanced timers, so base must be TIM1 or TIM8.
void tim_main_output(u32 base, bool on) {
    if (on)
        reg(base, tim::BDTR).on(tim::MOE);
    else
        reg(base, tim::BDTR).off(tim::MOE);
}

// ---- SPI ----------------------------------------------------------------------

void spi_init(u32 base, const SpiSettings& s) {
    // The unit is stopped first, as frame format and clock settings must not change while it runs.
    // CR1 is then written whole, so bits not named here, such as LSBFIRST and CRCEN, become 0.
    spi_enable(base, false);
    u32 cr1 = spi::SSM | spi::br(s.prescaler_index);
    // With software slave management a master holds its internal select
    // high, or it would fault itself into slave mode.
    if (s.master) cr1 |= spi::MSTR | spi::SSI;
    if (s.sixteen_bits) cr1 |= spi::DFF_16;
    if (s.cpol) cr1 |= spi::CPOL;
    if (s.cpha) cr1 |= spi::CPHA;
    reg(base, spi::CR1).set(cr1);
    reg(base, spi::CRCPR).set(7);
    spi_enable(base, true);
}

void spi_enable(u32 base, bool on) {
    if (on)
        reg(base, spi::CR1).on(spi::SPE);
    else
        reg(base, spi::CR1).off(spi::SPE);
}

// Full duplex: each frame sent clocks one in, so reading also needs a dummy frame to send. On a
// time-out the result is false and *in is not written.
bool spi_transfer(u32 base, u32 out, u32* in) {
    const Reg sr = reg(base, spi::SR);
    if (!wait_for([&] { return sr.any(spi::TXE); }, READY_POLLS)) return false;
    reg(base, spi::DR).set(out & 0xFFFF);
    if (!wait_for([&] { return sr.any(spi::RXNE); }, READY_POLLS)) return false;
    *in = reg(base, spi::DR).get() & 0xFFFF;
    return true;
}

// ---- bxCAN ----------------------------------------------------------------------

bool can_init(u32 base, u32 prescaler, u32 bs1_tq, u32 bs2_tq, u32 sjw_tq) {
    const Reg mcr = reg(base, can::MCR), msr = reg(base, can::MSR);
    // Sleep must be left and initialization requested before BTR can be written; INAK confirms
    // that the unit has stopped taking part in bus traffic.
    mcr.modify(can::SLEEP, can::INRQ);
    if (!wait_for([&] { return msr.any(can::INAK); }, READY_POLLS)) return false;
    // Time-triggered mode, automatic bus-off management, automatic wake-up,
    // no-automatic-retransmission, FIFO locking, transmit priority: all off.
    mcr.off(can::TTCM | can::ABOM | can::AWUM | can::NART | can::RFLM | can::TXFP);
    // Each argument is a count of at least 1, stored minus one. Prescaler 4, segments 12 and 5 and
    // jump width 1 give 0x004B0003, a bit of 1 + 12 + 5 = 18 quanta.
    reg(base, can::BTR).set(can::btr_value(prescaler, bs1_tq, bs2_tq, sjw_tq));
    mcr.off(can::INRQ);
    // INAK falls only after the unit has seen 11 recessive bits in a row, so false can also mean a
    // busy or disconnected bus.
    return wait_for([&] { return !msr.any(can::INAK); }, READY_POLLS);
}

void can_accept_all(u32 base) {
    // Filter mode, scale and FIFO assignment may change only in filter initialization mode, and
    // reception is halted until FINIT is cleared. Only bank 0 is changed.
    reg(base, can::FMR).on(can::FINIT);
    reg(base, can::FA1R).off(bit(0));
    reg(base, can::FS1R).on(bit(0));    // 32-bit scale
    reg(base, can::FM1R).off(bit(0));   // identifier/mask mode
    reg(base, can::fr1(0)).set(0);      // identifier
    reg(base, can::fr2(0)).set(0);      // mask: no bit must match
    reg(base, can::FFA1R).off(bit(0));  // FIFO 0
    reg(base, can::FA1R).on(bit(0));
    reg(base, can::FMR).off(can::FINIT);
}

namespace {

// Takes up to four bytes starting at from, lowest address in the lowest bits, and stops at len.
// With from 4 and len 6 the result is d[4] | d[5] << 8; with len 4 or less it is 0 and d is not
// read.
u32 pack_le(const u8* d, unsigned from, unsigned len) {
    u32 v = 0;
    for (unsigned i = from; i < from + 4 && i < len; i++) v |= u32(d[i]) << (8 * (i - from));
    return v;
}

void unpack_le(u32 v, u8* d, unsigned from, unsigned len) {
    for (unsigned i = from; i < from + 4 && i < len; i++) d[i] = u8(v >> (8 * (i - from)));
}

}  // namespace

bool can_transmit(u32 base, u32 id, bool extended, u8 len, const u8* data) {
    const u32 tsr = reg(base, can::TSR).get();
    unsigned mb = 0;
    while (mb < 3 && !(tsr & can::tme(mb))) mb++;
    // All three mailboxes are still waiting to send; nothing was written, so the caller may simply
    // try again.
    if (mb == 3) return false;
    if (len > 8) len = 8;
    // A standard identifier goes to bits 31:21, an extended one to bits 31:3 with IDE set:
    // standard 0x123 gives 0x24600000. RTR stays 0, so this is a data frame.
    const u32 tir = extended ? ((id & 0x1FFFFFFF) << can::EXID_SHIFT) | can::IDE : (id & 0x7FF) << can::STID_SHIFT;
    reg(base, can::tir(mb)).set(tir);
    reg(base, can::tdtr(mb)).modify(can::DLC_MASK, len);
    reg(base, can::tdlr(mb)).set(pack_le(data, 0, len));
    reg(base, can::tdhr(mb)).set(pack_le(data, 4, len));
    // The request comes last, since from then on the mailbox belongs to the hardware; identifier,
    // length and data must be complete.
    reg(base, can::tir(mb)).set(tir | can::TXRQ);
    return true;
}

// Messages waiting in FIFO 0, from 0 to 3. Check it before can_receive, which does not test for an
// empty FIFO.
unsigned can_pending(u32 base) { return reg(base, can::RF0R).get() & can::FMP_MASK; }

void can_receive(u32 base, u32* id, bool* extended, u8* len, u8* data) {
    const u32 rir = reg(base, can::RI0R).get();
    *extended = (rir & can::IDE) != 0;
    *id = *extended ? (rir >> can::EXID_SHIFT) & 0x1FFFFFFF : (rir >> can::STID_SHIFT) & 0x7FF;
    u8 n = u8(reg(base, can::RDT0R).get() & can::DLC_MASK);
    if (n > 8) n = 8;  // a length code of 9 to 15 still carries 8 bytes
    *len = n;
    unpack_le(reg(base, can::RDL0R).get(), data, 0, n);
    unpack_le(reg(base, can::RDH0R).get(), data, 4, n);
    // Releasing the mailbox lets the next message take its place in these registers, so it must
    // follow the last read. Data must have room for 8 bytes.
    reg(base, can::RF0R).on(can::RFOM);
}

// ---- ADC ----------------------------------------------------------------------

namespace {

// Writing 1 to ADON while it is already 1 starts a conversion, unless
// another bit changes in the same write: so CR2 is written only when
// something in it changes.
void adc_cr2(u32 base, u32 clear, u32 set_bits) {
    const Reg cr2 = reg(base, adc::CR2);
    const u32 old = cr2.get(), now = (old & ~clear) | set_bits;
    if (now != old) cr2.set(now);
}

}  // namespace

bool adc_init(u32 base) {
    reg(base, adc::CR1).modify(adc::DUALMOD_MASK, adc::SCAN);
    adc_cr2(base, adc::CONT | adc::ALIGN_LEFT | adc::EXTSEL_MASK | adc::EXTTRIG, adc::EXTSEL_SWSTART);
    reg(base, adc::SQR1).modify(adc::SQR1_L_MASK, 0);  // 1 channel
    // Goes through adc_cr2, so a converter that is already on is not started by a second write of
    // ADON.
    adc_enable(base, true);
    // The converter needs two of its clock cycles powered up before the
    // calibration: 16 processor cycles, far fewer than this.
    for (volatile unsigned i = 0; i < 32;) i = i + 1;
    const Reg cr2 = reg(base, adc::CR2);
    // Reset and then calibration: the hardware clears each bit when that step is done, and the
    // second may not begin before the first has ended.
    cr2.on(adc::RSTCAL);
    if (!wait_for([&] { return !cr2.any(adc::RSTCAL); }, READY_POLLS)) return false;
    cr2.on(adc::CAL);
    return wait_for([&] { return !cr2.any(adc::CAL); }, READY_POLLS);
}

void adc_sequence(u32 base, const u8* channels, unsigned len) {
    if (len > 16) len = 16;
    u32 sqr[3] = {0, 0, 0};  // SQR3 ranks 1 to 6, SQR2 7 to 12, SQR1 13 to 16
    u32 smpr1 = reg(base, adc::SMPR1).get(), smpr2 = reg(base, adc::SMPR2).get();
    for (unsigned rank = 0; rank < len; rank++) {
        const unsigned ch = channels[rank] & 0x1F;
        // Five bits per rank, six ranks per register: index 7 (the eighth channel) lands in sqr[1]
        // at bit 5.
        sqr[rank / 6] |= u32(ch) << (5 * (rank % 6));
        // SMPR2 holds the sample times of channels 0 to 9, SMPR1 those of 10 to 17; higher numbers
        // have no such field.
        if (ch < 10)
            smpr2 = (smpr2 & ~(7u << (3 * ch))) | (adc::SMP_1_5 << (3 * ch));
        else if (ch < 18)
            smpr1 = (smpr1 & ~(7u << (3 * (ch - 10)))) | (adc::SMP_1_5 << (3 * (ch - 10)));
    }
    reg(base, adc::SMPR1).set(smpr1);
    reg(base, adc::SMPR2).set(smpr2);
    reg(base, adc::SQR3).set(sqr[0]);
    reg(base, adc::SQR2).set(sqr[1]);
    // The length is stored minus one above the last four ranks: 16 channels give 15. A len of 0
    // also stores 0, which the converter takes as one conversion, of channel 0.
    reg(base, adc::SQR1).set(sqr[2] | field(20, 4, len ? len - 1 : 0));
}

// The source is selected even with on false; only EXTTRIG decides whether its events start a
// sequence.
void adc_trigger(u32 base, u32 extsel, bool on) {
    adc_cr2(base, adc::EXTSEL_MASK | adc::EXTTRIG, (extsel & adc::EXTSEL_MASK) | (on ? adc::EXTTRIG : 0));
}

// A software start needs the software trigger selected and enabled first;
// then the start bit (which the hardware clears) begins the sequence.
void adc_software_start(u32 base) {
    adc_cr2(base, adc::EXTSEL_MASK, adc::EXTSEL_SWSTART | adc::EXTTRIG);
    reg(base, adc::CR2).on(adc::SWSTART);
}

void adc_enable(u32 base, bool on) { adc_cr2(base, on ? 0 : adc::ADON, on ? adc::ADON : 0); }

void adc_dma_requests(u32 base, bool on) { adc_cr2(base, on ? 0 : adc::DMA, on ? adc::DMA : 0); }

// ---- DMA1 ---------------------------------------------------------------------

void dma_peripheral_to_memory(unsigned ch, u32 peripheral, u32 memory, u32 count) {
    // Address and count registers can be written only while the channel is off.
    dma_enable(ch, false);
    reg(DMA1, dma::cpar(ch)).set(peripheral);
    reg(DMA1, dma::cmar(ch)).set(memory);
    // Counts 16-bit items, not bytes, up to 65535.
    reg(DMA1, dma::cndtr(ch)).set(count & 0xFFFF);
    // Circular mode reloads the count after the last item, so the buffer refills without software.
    // This write leaves EN and TCIE at 0: the caller turns on the interrupt, if wanted, and then
    // the channel.
    reg(DMA1, dma::ccr(ch)).set(dma::CIRC | dma::MINC | dma::PSIZE_16 | dma::MSIZE_16 | dma::PL_LOW);
}

void dma_enable(unsigned ch, bool on) {
    if (on)
        reg(DMA1, dma::ccr(ch)).on(dma::EN);
    else
        reg(DMA1, dma::ccr(ch)).off(dma::EN);
}

void dma_transfer_complete_interrupt(unsigned ch, bool on) {
    if (on)
        reg(DMA1, dma::ccr(ch)).on(dma::TCIE);
    else
        reg(DMA1, dma::ccr(ch)).off(dma::TCIE);
}

bool dma_transfer_complete(unsigned ch) { return reg(DMA1, dma::ISR).any(dma::tcif(ch)); }
// Flags clear where a 1 is written and zeros do nothing, so a plain write spares the other
// channels. Channel 2 writes 0x30.
void dma_clear_transfer_complete(unsigned ch) { reg(DMA1, dma::IFCR).set(dma::tcif(ch) | dma::gif(ch)); }

}  // namespace stm32
