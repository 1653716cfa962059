// GPIO model: seven 16-pin ports. An output pin reads back its own latch;
// an input reads the external level when something drives it, else what
// its pull resistor gives (a floating input reads 0).
#include "gpio_model.h"
#include "model_trace.h"
#include "platform.h"

namespace {

// Each field is a bit mask with bit n for pin n. The two set functions below keep an output free
// of pulls and an input from having both pulls at once.
struct Port {
    u16 output;    // pins configured as push-pull outputs
    // Kept while a pin is an input, so a level set beforehand appears as soon as the pin becomes
    // an output.
    u16 latch;     // output data register
    u16 pullup;    // inputs with pull-up
    u16 pulldown;  // inputs with pull-down
    u16 driven;    // pins driven from outside
    // Counts only where the driven bit is set.
    u16 drive;     // the levels driven from outside
};

Port ports[GPIO_MODEL_PORTS];

constexpr u16 bit(unsigned pin) { return static_cast<u16>(1u << pin); }

bool valid(unsigned port, unsigned pin) { return port < GPIO_MODEL_PORTS && pin < GPIO_MODEL_PINS; }

// up and down are cut to pins, so callers can pass 0xFFFF: with pins 0x0004 and up 0xFFFF only bit
// 2 gains a pull-up. The latch is left alone.
void set_input(Port& p, u16 pins, u16 up, u16 down) {
    p.output = static_cast<u16>(p.output & ~pins);
    p.pullup = static_cast<u16>((p.pullup & ~pins) | (up & pins));
    p.pulldown = static_cast<u16>((p.pulldown & ~pins) | (down & pins));
}

void set_output(Port& p, u16 pins) {
    p.output = static_cast<u16>(p.output | pins);
    p.pullup = static_cast<u16>(p.pullup & ~pins);
    p.pulldown = static_cast<u16>(p.pulldown & ~pins);
}

}  // namespace

extern "C" {

void gpio_model_reset(void) {
    for (Port& p : ports) p = Port{};
}

u16 gpio_model_input(unsigned port) {
    if (port >= GPIO_MODEL_PORTS) return 0;
    const Port& p = ports[port];
    const u16 input = static_cast<u16>(~p.output);
    // An outside level wins over the pull. With driven 0x01, drive 0x00 and pullup 0x03 the result
    // is 0x02. The pull-down needs no term because it reads 0, like a floating pin.
    const u16 external = static_cast<u16>((p.driven & p.drive) | (~p.driven & p.pullup));
    return static_cast<u16>((p.output & p.latch) | (input & external));
}

namespace {
u32 port_op(unsigned port, Port& p, u32 mask, int op) {
    const u16 pins = static_cast<u16>(mask);
    switch (op) {
    case PLATFORM_IO_PIN_SET: p.latch = static_cast<u16>(p.latch | pins); return 1;
    case PLATFORM_IO_PIN_CLEAR: p.latch = static_cast<u16>(p.latch & ~pins); return 1;
    // With several pins in the mask, one high pin is enough for 1.
    case PLATFORM_IO_PIN_GET: return (gpio_model_input(port) & pins) ? 1 : 0;
    case PLATFORM_IO_PIN_DIR_INPUT:
    case PLATFORM_IO_PIN_NOPULL: set_input(p, pins, 0, 0); return 1;
    case PLATFORM_IO_PIN_DIR_OUTPUT: set_output(p, pins); return 1;
    case PLATFORM_IO_PIN_PULLUP: set_input(p, pins, 0xFFFF, 0); return 1;
    case PLATFORM_IO_PIN_PULLDOWN: set_input(p, pins, 0, 0xFFFF); return 1;
    case PLATFORM_IO_PORT_SET_VALUE: p.latch = pins; return 1;
    // The mask picks the register here: 0 reads the pin levels, any other value the output latch.
    case PLATFORM_IO_PORT_GET_VALUE: return mask == 0 ? gpio_model_input(port) : p.latch;
    case PLATFORM_IO_PORT_DIR_INPUT: set_input(p, 0xFFFF, 0, 0); return 1;
    case PLATFORM_IO_PORT_DIR_OUTPUT: set_output(p, 0xFFFF); return 1;
    default: return 0;
    }
}
}  // namespace

u32 gpio_model_op(unsigned port, u32 mask, int op) {
    if (port >= GPIO_MODEL_PORTS) return 0;
    Port& p = ports[port];
    const u32 r = port_op(port, p, mask, op);
    // Comes after the operation so that the sink sees the new state; reads are reported too.
    if (model_trace) model_trace->gpio(port, p.output, p.latch);
    return r;
}

void gpio_model_drive(unsigned port, unsigned pin, int level) {
    if (!valid(port, pin)) return;
    Port& p = ports[port];
    if (level == GPIO_MODEL_RELEASE) {
        // The old level stays in drive, where it is ignored until the pin is driven again.
        p.driven = static_cast<u16>(p.driven & ~bit(pin));
        return;
    }
    p.driven = static_cast<u16>(p.driven | bit(pin));
    // Any nonzero level other than GPIO_MODEL_RELEASE drives the pin high.
    p.drive = static_cast<u16>(level ? (p.drive | bit(pin)) : (p.drive & ~bit(pin)));
}

int gpio_model_output_level(unsigned port, unsigned pin) {
    // A port or pin out of range gives the same -1 as an input.
    if (!valid(port, pin) || !(ports[port].output & bit(pin))) return -1;
    return (ports[port].latch & bit(pin)) ? 1 : 0;
}

int gpio_model_pull(unsigned port, unsigned pin) {
    if (!valid(port, pin)) return GPIO_MODEL_PULL_NONE;
    if (ports[port].pullup & bit(pin)) return GPIO_MODEL_PULL_UP;
    if (ports[port].pulldown & bit(pin)) return GPIO_MODEL_PULL_DOWN;
    return GPIO_MODEL_PULL_NONE;
}

int gpio_model_is_output(unsigned port, unsigned pin) {
    return valid(port, pin) && (ports[port].output & bit(pin)) ? 1 : 0;
}

}  // extern "C"
