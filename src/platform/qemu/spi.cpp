// SPI of the emulated board: the interfaces are the shared SPI bus model;
// the SD card model sits on interface 0, its image reached through
// semihosting (sd_slot.cpp).
#include "platform.h"
#include "sd_slot.h"
#include "../models/spi_bus.h"

extern "C" {

void qemu_spi_init(void) {
    spi_bus_reset();
    qemu_sd_attach();
}

u32 platform_spi_setup(unsigned id, int mode, u32 clock, unsigned cpol, unsigned cpha, unsigned databits) {
    return spi_bus_setup(id, mode, clock, cpol, cpha, databits);
}

spi_data_type platform_spi_send_recv(unsigned id, spi_data_type data) { return spi_bus_send_recv(id, data); }

// Chip selects are GPIO pins driven by the caller on this board.
void platform_spi_select(unsigned, int) {}

}  // extern "C"
