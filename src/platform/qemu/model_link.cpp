// The emulated board's link to the world outside its device models: QEMU's
// fifth serial port (UART 4, reserved for it) carries CAN frames to and from
// the other nodes of the bus (another emulated board, or a test) and the
// commands a test uses to drive and read the models, the counterpart of the
// host port's control interface.
//
// Every packet is MAGIC, a type byte and a fixed payload (little-endian):
//   'C' bitrate u32, id u32, idtype u8, len u8, data[8]  a CAN frame, either way
//   'H'                                                  a node is on the bus
//   'G' port u8, pin u8, level s8                        drive a pin (-1 releases)
//   'A' channel u8, value u16                            an ADC input level
//   'O' port u8, pin u8   -> 'o' level s8                the level the chip drives
//   'P'                   -> 'p' freq u32, counts u32, pulse u32 x4, enabled u8
// A board sends 'H' when its CAN controller is set up. Until anything was
// heard on the link no node is there: frames stay in their mailboxes and
// go out (in order) once one is.
#include <string.h>
#include "../models/adc_model.h"
#include "../models/can_model.h"
#include "../models/gpio_model.h"
#include "../models/pwm_model.h"
#include "mps2.h"

using namespace mps2;

namespace {

constexpr unsigned LINK_UART = 4;
constexpr u8 MAGIC = 0xC5;
constexpr unsigned MAX_PACKET = 2 + 18;

bool peer_heard = false;
u8 rx[MAX_PACKET];
unsigned rx_len = 0;

unsigned payload_size(u8 type) {
    switch (type) {
    case 'C': return 18;
    case 'H': return 0;
    case 'G': return 3;
    case 'A': return 3;
    case 'O': return 2;
    case 'P': return 0;
    default: return ~0u;
    }
}

void put(u8 c) {
    Uart& u = uart(LINK_UART);
    while (u.state & UART_STATE_TXFULL) {
    }
    u.data = c;
}

void put_u32(u32 v) {
    for (unsigned i = 0; i < 4; i++) put(u8(v >> (8 * i)));
}

u32 get_u32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

void send_frame(const can_model_frame* f, u32 bitrate) {
    put(MAGIC);
    put('C');
    put_u32(bitrate);
    put_u32(f->id);
    put(f->idtype);
    put(f->len);
    for (unsigned i = 0; i < 8; i++) put(f->data[i]);
}

int wire(const can_model_frame* f, u32 bitrate, void*) {
    if (!peer_heard) return 0;
    send_frame(f, bitrate);
    return 1;
}

void dispatch(u8 type, const u8* p) {
    switch (type) {
    case 'C': {
        can_model_frame f{};
        f.id = get_u32(p + 4);
        f.idtype = p[8];
        f.len = p[9] > 8 ? 8 : p[9];
        memcpy(f.data, p + 10, 8);
        can_model_deliver(&f, get_u32(p));
        break;
    }
    case 'G': gpio_model_drive(p[0], p[1], s8(p[2])); break;
    case 'A': adc_model_set_value(p[0], u16(p[1] | p[2] << 8)); break;
    case 'O':
        put(MAGIC);
        put('o');
        put(u8(gpio_model_output_level(p[0], p[1])));
        break;
    case 'P':
        put(MAGIC);
        put('p');
        put_u32(pwm_model_frequency());
        put_u32(pwm_model_period_counts());
        for (unsigned id = 0; id < PWM_MODEL_CHANNELS; id++) put_u32(pwm_model_pulse(id));
        put(u8(pwm_model_enabled(0) | pwm_model_enabled(1) << 1 | pwm_model_enabled(2) << 2 |
               pwm_model_enabled(3) << 3));
        break;
    default: break;
    }
}

}  // namespace

extern "C" {

void qemu_link_init(void) {
    Uart& u = uart(LINK_UART);
    u.ctrl = 0;
    u.bauddiv = UART_BAUDDIV_MIN;
    u.ctrl = UART_CTRL_TXEN | UART_CTRL_RXEN;
    peer_heard = false;
    rx_len = 0;
    can_model_set_wire(wire, nullptr);
}

// Main thread (idle hook, CAN receive): takes what waits on the link.
void qemu_link_poll(void) {
    Uart& u = uart(LINK_UART);
    while (u.state & UART_STATE_RXFULL) {
        const u8 c = u8(u.data & 0xFF);
        peer_heard = true;
        if (rx_len == 0 && c != MAGIC) continue;  // resynchronise on the magic byte
        rx[rx_len++] = c;
        if (rx_len < 2) continue;
        const unsigned need = payload_size(rx[1]);
        if (need == ~0u) {
            rx_len = 0;
            continue;
        }
        if (rx_len == 2 + need) {
            dispatch(rx[1], rx + 2);
            rx_len = 0;
        }
    }
}

// The controller came on the bus: tell the other nodes.
void qemu_link_hello(void) {
    put(MAGIC);
    put('H');
}

}  // extern "C"
