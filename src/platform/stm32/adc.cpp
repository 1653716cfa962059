// ADC back end of the STM32 port: ADC1 converts the engine's sequence, DMA1
// channel 1 moves each result into the engine's sample_buf, and the
// channel's transfer-complete interrupt runs the engine's end-of-sequence
// step. Sequences are started by software, or by the update event of the
// pacing timer (timer 2, TIM3) when the engine is clocked.
#include "kivo_adc.h"
#include "port.h"

using namespace stm32;

namespace {

constexpr unsigned DMA_CHANNEL = 1;
constexpr unsigned NUM_ADC_TIMERS = 4;

// Trigger source per timer identifier 0 to 3.
constexpr u32 adc_timer_trigger[NUM_ADC_TIMERS] = {adc::EXTSEL_TIM1_CC1,
                                                   adc::EXTSEL_TIM2_CC2,
                                                   adc::EXTSEL_TIM3_TRGO,
                                                   adc::EXTSEL_TIM4_CC4};

// The trigger source the converter uses while the engine runs: the pacing
// timer's when clocked, the software trigger otherwise.
u32 adc_extsel = adc::EXTSEL_SWSTART;

kivo_adc_dev_state* dev() { return adc_get_dev_state(0); }

u32 sample_buf_address() { return u32(reinterpret_cast<uintptr_t>(&dev()->sample_buf[0])); }

// A channel's input pin goes to analog mode when the channel joins a
// sequence: the converter's accuracy needs it, and it switches the pin's
// Schmitt trigger off (RM0008 9.1.11). ADC1 inputs 0 to 15 are PA0 to PA7,
// PB0, PB1 and PC0 to PC5; a pin the board keeps for itself (the console's
// PA2 and PA3) stays as it is.
void analog_input(unsigned ch) {
    const unsigned port = ch < 8 ? 0 : ch < 10 ? 1 : 2;
    const unsigned pin = ch < 8 ? ch : ch < 10 ? ch - 8 : ch - 10;
    if (ch >= NUM_ADC || (board_reserved_pins(port) & bit(pin))) return;
    gpio_init(port, bit(pin), gpio::CFG_ANALOG);
}

// Converter on and calibrated, DMA channel 1 from its data register into
// sample_buf.
void converter_start(unsigned len) {
    rcc_apb2_reset(rcc::APB2_ADC1);
    adc_init(ADC1);
    adc_trigger(ADC1, adc_extsel, false);
    u8 channels[16];
    kivo_adc_dev_state* d = dev();
    for (unsigned p = 0; p < len; p++) {
        channels[p] = u8(d->ch_state[p] ? d->ch_state[p]->id : 0);
        if (d->ch_state[p]) analog_input(channels[p]);
    }
    adc_sequence(ADC1, channels, len ? len : 1);
    dma_peripheral_to_memory(DMA_CHANNEL, ADC1 + adc::DR, sample_buf_address(), len ? len : 1);
    dma_enable(DMA_CHANNEL, true);
    adc_dma_requests(ADC1, true);
    dma_transfer_complete_interrupt(DMA_CHANNEL, true);
}

}  // namespace

namespace stm32 {

// The units' clocks come first: each channel's initialisation sets the
// converter's clock (platform_adc_setclock), which reaches ADC1, and a unit
// whose clock is off reads 0 and ignores writes.
void adc_setup() {
    rcc_apb2_enable(rcc::APB2_ADC1);
    rcc_adc_clock_div8();
    rcc_ahb_enable(rcc::AHB_DMA1);
    for (unsigned id = 0; id < NUM_ADC; id++) adc_init_ch_state(id);
    converter_start(1);
    platform_adc_setclock(0, 0);
}

}  // namespace stm32

extern "C" {

int platform_adc_check_timer_id(unsigned id, unsigned timer_id) {
    (void)id;
    return chip_adc_timer_ok(timer_id);
}

// The setting belongs to the converter, whichever channel asks. A clocked
// rate reprograms the pacing timer, which then no longer counts at the rate
// the tmr module gave it.
u32 platform_adc_setclock(unsigned id, u32 frequency) {
    (void)id;
    kivo_adc_dev_state* d = dev();
    adc_trigger(ADC1, adc_extsel, false);
    if (frequency == 0) {
        d->clocked = 0;
        adc_extsel = adc::EXTSEL_SWSTART;
        return 0;
    }
    const unsigned t = d->timer_id;
    if (t >= NUM_ADC_TIMERS || !chip_adc_timer_ok(t)) return 0;  // no trigger from that timer
    const chip_adc_clock c = chip_adc_clock_for(CHIP_TIMER_HZ, frequency);
    const u32 base = timer_base[t];
    tim_time_base(base, c.prescaler, c.period - 1, true);
    tim_trigger_on_update(base);
    tim_enable(base, true);
    d->clocked = 1;
    adc_extsel = adc_timer_trigger[t];
    if (d->running) adc_trigger(ADC1, adc_extsel, true);
    return c.rate;
}

// Called by the engine (interrupts off) when the set of channels changed.
int platform_adc_update_sequence(void) {
    kivo_adc_dev_state* d = dev();
    adc_trigger(ADC1, adc_extsel, false);
    adc_dma_requests(ADC1, false);
    adc_enable(ADC1, false);
    converter_start(d->seq_len);
    if (d->clocked && d->running) adc_trigger(ADC1, adc_extsel, true);
    return PLATFORM_OK;
}

int platform_adc_start_sequence(void) {
    kivo_adc_dev_state* d = dev();
    if (d->running) return PLATFORM_OK;  // the running sequence takes new channels at its end
    adc_update_dev_sequence(0);
    d->running = 1;
    dma_clear_transfer_complete(DMA_CHANNEL);
    nvic_clear_pending(irq::DMA1_CHANNEL1);
    nvic_enable(irq::DMA1_CHANNEL1);
    if (d->clocked)
        adc_trigger(ADC1, adc_extsel, true);
    else
        adc_software_start(ADC1);
    return PLATFORM_OK;
}

void platform_adc_stop(unsigned id) {
    if (id >= NUM_ADC) return;
    kivo_adc_dev_state* d = dev();
    if (kivo_adc_ch_state* s = adc_get_ch_state(id)) s->op_pending = 0;
    d->ch_active = d->ch_active & ~bit(id);
    if (d->ch_active == 0) {
        adc_trigger(ADC1, adc_extsel, false);
        nvic_disable(irq::DMA1_CHANNEL1);
        d->running = 0;
    }
}

// One sequence finished. The engine's step takes the results; the next
// software-started sequence is started here and only here.
void DMA1_Channel1_IRQHandler(void) {
    if (!dma_transfer_complete(DMA_CHANNEL)) return;
    dma_clear_transfer_complete(DMA_CHANNEL);
    if (adc_end_of_sequence()) adc_software_start(ADC1);
}

}  // extern "C"
