// A chip-less model of the SPI interfaces: each word the master clocks out
// goes to the device whose chip-select pin (a pin of the GPIO model, active
// low) is driven low, and that device's answer is the word received. With no
// device selected the data-out line is looped back to data-in, so the
// master reads what it sent (an 0xFF sent reads 0xFF, as from an idle line).
// Ports without SPI hardware of their own (the host, QEMU) carry out the
// platform's SPI operations on it; device models (the SD card, test
// devices) attach to it.
#pragma once
#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { SPI_BUS_IDS = 2, SPI_BUS_MAX_DEVICES = 4 };

// A device on a bus. exchange is called once per word clocked while the
// device is selected, with the word the master sends (already cut to the
// configured word size); it returns the word the device drives back.
// select (may be null) is told each change of the chip select (1 selected,
// 0 released) before the next word on the bus is exchanged, so a device
// sees a release at the latest when the master next clocks the bus.
typedef struct spi_bus_device {
    spi_data_type (*exchange)(void* ctx, spi_data_type out);
    void (*select)(void* ctx, int selected);
    void* ctx;
} spi_bus_device;

// The settings of one interface as the last setup left them, and the
// number of words clocked on it since the last reset (benchmarks count
// transfers per sector with it).
typedef struct {
    int mode;   // 1 master, 0 slave
    u32 clock;  // the clock actually set, in Hz
    unsigned cpol, cpha;
    unsigned databits;  // 8 or 16
    u32 transfers;
} spi_bus_state;

// Detaches every device and returns both interfaces to their reset settings
// (master, 8 bits, the slowest clock). Ports call it in platform_init.
void spi_bus_reset(void);

// Attaches dev (which must outlive the attachment) to interface spi_id
// with its chip select on GPIO pin cs_port/cs_pin. Returns 0, or -1 for a
// bad interface or pin, a pin already taken on that interface, or a full
// table. Attaching twice on the same pin replaces nothing: detach first.
int spi_bus_attach(unsigned spi_id, unsigned cs_port, unsigned cs_pin, const spi_bus_device* dev);
// Removes the device on that pin; 0, or -1 when there was none.
int spi_bus_detach(unsigned spi_id, unsigned cs_port, unsigned cs_pin);

// The clock the board's SPI interface id gives for a request of clock Hz:
// its bus clock (72 MHz for 0, 36 MHz for 1) divided by the power of two
// from 2 to 256 that the chip's prescaler rule picks (chip_rates.h); 0 for
// a request the chip refuses (0 Hz).
u32 spi_bus_clock_for(unsigned id, u32 clock);

// The platform operations, for the ports to forward to. Both ignore an id
// without an interface (setup returns 0, send_recv returns 0); setup also
// returns 0, changing nothing, for a refused clock.
u32 spi_bus_setup(unsigned id, int mode, u32 clock, unsigned cpol, unsigned cpha, unsigned databits);
spi_data_type spi_bus_send_recv(unsigned id, spi_data_type data);

// The interface's state, or null for a bad id.
const spi_bus_state* spi_bus_get_state(unsigned id);
// Zeroes the transfer counter of interface id.
void spi_bus_clear_transfers(unsigned id);

#ifdef __cplusplus
}
#endif
