// SPI, PWM and CAN back ends of the STM32 port. The rates come from the
// shared chip arithmetic (chip_rates.h), so every port reports the same.
#include "stm32_port.h"

using namespace stm32;

namespace {

// ---- SPI ------------------------------------------------------------------------

constexpr u32 spi_base[NUM_SPI] = {SPI1, SPI2};
// Clock, data in, data out: PA5 to PA7, PB13 to PB15.
constexpr u8 spi_gpio_port[NUM_SPI] = {0, 1};
constexpr u32 spi_gpio_pins[NUM_SPI] = {0x00E0, 0xE000};

// ---- PWM ------------------------------------------------------------------------

// Channels 0 to 3 are the compare outputs 1 to 4 of TIM8 on PC6 to PC9; the
// period is shared by all four.
constexpr u32 PWM_TIMER = TIM8;
constexpr unsigned PWM_PORT = 2, PWM_FIRST_PIN = 6;

// ---- CAN ------------------------------------------------------------------------

constexpr unsigned CAN_PORT = 1, CAN_RX_PIN = 8, CAN_TX_PIN = 9;
// A frame is looked for this many times before the receive gives up.
constexpr unsigned CAN_RECV_POLLS = 256;

}  // namespace

extern "C" {

// ---- SPI ------------------------------------------------------------------------

// A clock of 0 is refused (result 0, the unit untouched); any other gets the
// fastest prescaler not above it, within 1/2 to 1/256 of the bus clock.
u32 platform_spi_setup(unsigned id, int mode, u32 clock, unsigned cpol, unsigned cpha, unsigned databits) {
    if (id >= NUM_SPI) return 0;
    const chip_spi_clock c = chip_spi_clock_for(chip_spi_bus_hz(id), clock);
    if (c.clock == 0) return 0;
    gpio_init(spi_gpio_port[id], spi_gpio_pins[id], gpio::CFG_AF_PP_50MHZ);
    SpiSettings s{};
    s.master = mode != 0;
    s.sixteen_bits = databits == 16;
    s.cpol = cpol != 0;
    s.cpha = cpha != 0;
    s.prescaler_index = c.index;
    spi_init(spi_base[id], s);
    return c.clock;
}

// A unit that never answers (not set up, or a slave whose master sends no
// clock) gives PLATFORM_SPI_NO_ANSWER instead of a wait for ever.
spi_data_type platform_spi_send_recv(unsigned id, spi_data_type data) {
    if (id >= NUM_SPI) return PLATFORM_SPI_NO_ANSWER;
    u32 in;
    return spi_transfer(spi_base[id], data, &in) ? in : PLATFORM_SPI_NO_ANSWER;
}

// Chip selects are GPIO pins of the caller's choice on this board.
void platform_spi_select(unsigned id, int is_select) {
    (void)id;
    (void)is_select;
}

// ---- PWM ------------------------------------------------------------------------

// The period register within 16 bits (a clock below 1099 Hz gets the
// slowest period, not a wrapped one); 0 is refused and changes nothing.
u32 platform_pwm_set_clock(u32 clock) {
    const chip_pwm_clock p = chip_pwm_clock_for(CHIP_TIMER_HZ, clock);
    if (p.rate == 0) return 0;
    tim_time_base(PWM_TIMER, 0, p.period, false);
    return p.rate;
}

u32 platform_pwm_setup(unsigned id, u32 frequency, unsigned duty) {
    if (id >= NUM_PWM) return 0;
    if (frequency == 0) return 0;
    tim_enable(PWM_TIMER, false);
    tim_set_counter(PWM_TIMER, 0);
    gpio_init(PWM_PORT, bit(PWM_FIRST_PIN + id), gpio::CFG_AF_PP_50MHZ);
    const u32 rate = platform_pwm_set_clock(frequency);
    tim_auto_reload_preload(PWM_TIMER, true);
    // A stopped channel stays stopped: its output enable is kept.
    tim_pwm_channel(PWM_TIMER, id, chip_pwm_pulse(tim_period(PWM_TIMER), duty));
    tim_main_output(PWM_TIMER, true);
    tim_enable(PWM_TIMER, true);
    return rate;
}

u32 platform_pwm_op(unsigned id, int op, u32 data) {
    if (id >= NUM_PWM) return 0;
    switch (op) {
        case PLATFORM_PWM_OP_START: tim_channel_output(PWM_TIMER, id, true); return 0;
        case PLATFORM_PWM_OP_STOP: tim_channel_output(PWM_TIMER, id, false); return 0;
        case PLATFORM_PWM_OP_SET_CLOCK: return platform_pwm_set_clock(data);
        case PLATFORM_PWM_OP_GET_CLOCK:
            return chip_pwm_rate(CHIP_TIMER_HZ, tim_prescaler(PWM_TIMER), tim_period(PWM_TIMER));
        default: return 0;
    }
}

// ---- CAN ------------------------------------------------------------------------

// Result: the bit rate of the table row the request selects, or 0 when the
// unit did not take its configuration.
u32 platform_can_setup(unsigned id, u32 clock) {
    if (id >= NUM_CAN) return 0;
    gpio_init_pull(CAN_PORT, bit(CAN_RX_PIN), true);
    gpio_init(CAN_PORT, bit(CAN_TX_PIN), gpio::CFG_AF_PP_50MHZ);
    afio_remap_can1_pb8_pb9();
    const chip_can_timing* t = chip_can_timing_for(clock);
    rcc_apb1_reset(rcc::APB1_CAN1);
    if (!can_init(CAN1, t->prescaler, t->bs1_tq, t->bs2_tq, t->sjw_tq)) return 0;
    can_accept_all(CAN1);
    return t->rate;
}

int platform_can_send(unsigned id, u32 canid, u8 idtype, u8 len, const u8* data) {
    if (id >= NUM_CAN) return PLATFORM_ERR;
    return can_transmit(CAN1, canid, idtype == 1, len, data) ? PLATFORM_OK : PLATFORM_ERR;
}

int platform_can_recv(unsigned id, u32* canid, u8* idtype, u8* len, u8* data) {
    if (id >= NUM_CAN) return PLATFORM_ERR;
    unsigned polls = 0;
    while (can_pending(CAN1) == 0)
        if (++polls >= CAN_RECV_POLLS) return PLATFORM_ERR;
    bool extended;
    can_receive(CAN1, canid, &extended, len, data);
    *idtype = extended ? 1 : 0;
    return PLATFORM_OK;
}

}  // extern "C"
