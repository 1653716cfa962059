// The scriptable SPI test device.
#include "spi_script.h"

namespace {

struct Script {
    bool attached;
    u8 spi, port, pin;
    spi_data_type answers[SPI_SCRIPT_MAX];
    unsigned nanswers, next;
    spi_data_type log[SPI_SCRIPT_MAX];
    unsigned received;
    unsigned selections;
};

Script script;

spi_data_type exchange(void*, spi_data_type out) {
    // Words past the log's 64 entries are dropped but still counted, so received may exceed the
    // array size and must be capped before it serves as an index.
    if (script.received < SPI_SCRIPT_MAX) script.log[script.received] = out;
    script.received++;
    return script.next < script.nanswers ? script.answers[script.next++] : 0xFF;
}

void select(void*, int selected) {
    // The bus reports a select change only when a word is clocked, so a release and reselect with
    // no word between them is not counted.
    if (selected) script.selections++;
}

const spi_bus_device device = {exchange, select, nullptr};

}  // namespace

extern "C" {

int spi_script_attach(unsigned spi_id, unsigned cs_port, unsigned cs_pin) {
    // Detaching first frees the slot, so attaching again on the same pin is not refused as taken.
    // If the new attachment then fails, the device stays detached with its old log intact.
    spi_script_detach();
    if (spi_bus_attach(spi_id, cs_port, cs_pin, &device) != 0) return -1;
    script = Script{};
    script.attached = true;
    script.spi = u8(spi_id);
    script.port = u8(cs_port);
    script.pin = u8(cs_pin);
    return 0;
}

void spi_script_detach(void) {
    // Without this check, a zeroed record would detach whatever device sits on interface 0, port
    // 0, pin 0.
    if (script.attached) spi_bus_detach(script.spi, script.port, script.pin);
    script.attached = false;
}

void spi_script_answers(const spi_data_type* words, unsigned n) {
    if (n > SPI_SCRIPT_MAX) n = SPI_SCRIPT_MAX;
    for (unsigned i = 0; i < n; i++) script.answers[i] = words[i];
    script.nanswers = n;
    script.next = 0;
}

unsigned spi_script_received(spi_data_type* out, unsigned max) {
    const unsigned kept = script.received < unsigned(SPI_SCRIPT_MAX) ? script.received : unsigned(SPI_SCRIPT_MAX);
    for (unsigned i = 0; i < kept && i < max; i++) out[i] = script.log[i];
    return script.received;
}

unsigned spi_script_selections(void) { return script.selections; }

}  // extern "C"
