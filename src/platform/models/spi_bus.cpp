// The SPI bus model: routing of words to the selected device, the chip's
// prescaler rule, and the transfer counters.
#include "spi_bus.h"
#include "model_trace.h"
#include "chip_rates.h"
#include "gpio_model.h"

namespace {

struct Slot {
    const spi_bus_device* dev;  // null: free
    u8 port, pin;
    bool selected;  // as last told to the device
};

struct Bus {
    spi_bus_state state;
    Slot slots[SPI_BUS_MAX_DEVICES];
};

Bus buses[SPI_BUS_IDS];


// A chip select is active when the pin is an output driven low; an input
// (a pin nobody configured) leaves the device deselected.
bool cs_active(const Slot& s) { return gpio_model_output_level(s.port, s.pin) == 0; }

}  // namespace

extern "C" {

void spi_bus_reset(void) {
    for (unsigned id = 0; id < SPI_BUS_IDS; id++) {
        buses[id] = Bus{};
        buses[id].state = {1, chip_spi_bus_hz(id) >> (CHIP_SPI_PRESCALER_MAX_INDEX + 1), 0, 0, 8, 0};
    }
}

int spi_bus_attach(unsigned spi_id, unsigned cs_port, unsigned cs_pin, const spi_bus_device* dev) {
    if (spi_id >= SPI_BUS_IDS || cs_port >= GPIO_MODEL_PORTS || cs_pin >= GPIO_MODEL_PINS || !dev) return -1;
    Bus& b = buses[spi_id];
    Slot* free_slot = nullptr;
    for (Slot& s : b.slots) {
        if (s.dev && s.port == cs_port && s.pin == cs_pin) return -1;
        if (!s.dev && !free_slot) free_slot = &s;
    }
    if (!free_slot) return -1;
    *free_slot = {dev, static_cast<u8>(cs_port), static_cast<u8>(cs_pin), false};
    return 0;
}

int spi_bus_detach(unsigned spi_id, unsigned cs_port, unsigned cs_pin) {
    if (spi_id >= SPI_BUS_IDS) return -1;
    for (Slot& s : buses[spi_id].slots)
        if (s.dev && s.port == cs_port && s.pin == cs_pin) {
            s = Slot{};
            return 0;
        }
    return -1;
}

// The chip's rule (chip_rates.h), so that every port gives the same rates.
u32 spi_bus_clock_for(unsigned id, u32 clock) {
    if (id >= SPI_BUS_IDS) return 0;
    return chip_spi_clock_for(chip_spi_bus_hz(id), clock).clock;
}

// A request the chip refuses (a clock of 0) leaves the interface as it was.
u32 spi_bus_setup(unsigned id, int mode, u32 clock, unsigned cpol, unsigned cpha, unsigned databits) {
    if (id >= SPI_BUS_IDS) return 0;
    const u32 got = spi_bus_clock_for(id, clock);
    if (got == 0) return 0;
    spi_bus_state& st = buses[id].state;
    st.mode = mode != 0 ? 1 : 0;
    st.clock = got;
    st.cpol = cpol != 0;
    st.cpha = cpha != 0;
    st.databits = databits == 16 ? 16 : 8;
    return st.clock;
}

spi_data_type spi_bus_send_recv(unsigned id, spi_data_type data) {
    if (id >= SPI_BUS_IDS) return 0;
    Bus& b = buses[id];
    const spi_data_type mask = b.state.databits == 16 ? 0xFFFF : 0xFF;
    const spi_data_type out = data & mask;
    b.state.transfers++;
    // Several selected devices fight over the data line; the model lets a
    // low bit win, as open-drain outputs would.
    spi_data_type in = mask;
    bool any = false;
    for (Slot& s : b.slots) {
        if (!s.dev) continue;
        const bool sel = cs_active(s);
        if (sel != s.selected) {
            s.selected = sel;
            if (s.dev->select) s.dev->select(s.dev->ctx, sel ? 1 : 0);
        }
        if (sel) {
            in &= s.dev->exchange(s.dev->ctx, out) & mask;
            any = true;
        }
    }
    in = any ? in : out;
    if (model_trace) model_trace->spi(id, out, in, b.state.clock, b.state.cpol, b.state.cpha, b.state.databits);
    return in;
}

const spi_bus_state* spi_bus_get_state(unsigned id) { return id < SPI_BUS_IDS ? &buses[id].state : nullptr; }

void spi_bus_clear_transfers(unsigned id) {
    if (id < SPI_BUS_IDS) buses[id].state.transfers = 0;
}

}  // extern "C"
