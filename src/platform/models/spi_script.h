// A scriptable SPI device for tests: attached to an SPI interface with a
// chip-select pin, it answers the words the master clocks while it is
// selected from a script of answers given in advance (0xFF after the
// script), and records every word it received. Selection changes are
// counted, so a test can check framing.
#pragma once
#include "spi_bus.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { SPI_SCRIPT_MAX = 64 };

// Attaches the device (one per board) on spi_id with chip select
// cs_port/cs_pin, clearing its script and log. 0, or -1 (bad bus or pin,
// pin taken). spi_script_detach removes it.
int spi_script_attach(unsigned spi_id, unsigned cs_port, unsigned cs_pin);
void spi_script_detach(void);
// The answers for the next n words (at most SPI_SCRIPT_MAX are kept).
void spi_script_answers(const spi_data_type* words, unsigned n);
// Copies up to max received words to out; returns how many were received
// since the attachment (the log keeps the first SPI_SCRIPT_MAX).
unsigned spi_script_received(spi_data_type* out, unsigned max);
// Times the device was selected since the attachment.
unsigned spi_script_selections(void);

#ifdef __cplusplus
}
#endif
