// SPI of the simulated board: the interfaces are the shared SPI bus model;
// the SD card model sits on interface 0 when the host program gives it an
// image (sd_slot.cpp).
#include "platform.h"
#include "port.h"
#include "spi_bus.h"

namespace {
// Interfaces a test has stalled: their exchanges run out of time, as a unit
// with no clock would on the chip.
unsigned stalled_mask;
}  // namespace

namespace sim {

void spi_init(void) {
    stalled_mask = 0;
    spi_bus_reset();
    sd_attach_configured();
}

}  // namespace sim

extern "C" {

u32 platform_spi_setup(unsigned id, int mode, u32 clock, unsigned cpol, unsigned cpha, unsigned databits) {
    return spi_bus_setup(id, mode, clock, cpol, cpha, databits);
}

// In virtual time a word takes its bits' worth of the bus clock, so waits
// that poll a device (a card's busy line) see time pass.
spi_data_type platform_spi_send_recv(unsigned id, spi_data_type data) {
    if (id < 32 && (stalled_mask >> id & 1u)) return PLATFORM_SPI_NO_ANSWER;
    const spi_data_type in = spi_bus_send_recv(id, data);
    const spi_bus_state* st = spi_bus_get_state(id);
    if (st && st->clock && sim::clock_is_virtual()) sim::clock_advance_ns(st->databits * 1000000000ull / st->clock);
    return in;
}

void sim_spi_stall(unsigned id, int stalled) {
    if (id >= 32) return;
    stalled_mask = stalled ? stalled_mask | 1u << id : stalled_mask & ~(1u << id);
}

// Chip selects are GPIO pins driven by the caller on this board.
void platform_spi_select(unsigned, int) {}

}  // extern "C"
