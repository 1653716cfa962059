// SPI back end of the STM32 port: SPI1 and SPI2 as interfaces 0 and 1. The
// clock comes from the shared chip arithmetic (chip_rates.h), so every port
// reports the same.
#include "port.h"

using namespace stm32;

namespace {

constexpr u32 spi_base[NUM_SPI] = {SPI1, SPI2};
// Clock, data in, data out: PA5 to PA7, PB13 to PB15.
constexpr u8 spi_gpio_port[NUM_SPI] = {0, 1};
constexpr u32 spi_gpio_pins[NUM_SPI] = {0x00E0, 0xE000};

}  // namespace

extern "C" {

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

}  // extern "C"
