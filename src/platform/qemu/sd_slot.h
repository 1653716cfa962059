// The SD card slot of the emulated board (sd_slot.cpp).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Resets the SPI bus model and puts the card on it (spi.cpp).
void qemu_spi_init(void);
// Attaches the card model when QEMU was given an image: the semihosting
// command line (-semihosting-config ...,arg=--sd,arg=IMAGE) names it.
void qemu_sd_attach(void);

#ifdef __cplusplus
}
#endif
