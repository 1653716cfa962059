// Register layer: GPIO ports, alternate-function remapping, USARTs.
#include "chip.h"

namespace stm32 {

// ---- GPIO ---------------------------------------------------------------------

// Pins 0 to 7 are configured in CRL, 8 to 15 in CRH, four bits each.
void gpio_init(unsigned port, u32 mask, u32 cfg) {
    const u32 base = gpio_base(port);
    for (unsigned half = 0; half < 2; half++) {
        const u32 pins = (mask >> (8 * half)) & 0xFF;
        if (!pins) continue;
        // Both words are gathered first, so each control register is written at most once and
        // unselected pins keep their configuration. Mask 0x0600 with cfg 0xB skips CRL and gives
        // CRH clear 0x0FF0, set 0x0BB0.
        u32 clear = 0, set = 0;
        for (unsigned p = 0; p < 8; p++) {
            if (!(pins & bit(p))) continue;
            clear |= 0xFu << (4 * p);
            set |= (cfg & 0xF) << (4 * p);
        }
        reg(base, half ? gpio::CRH : gpio::CRL).modify(clear, set);
    }
}

// In input-with-pull mode the output latch chooses the resistor: 1 up, 0 down.
void gpio_init_pull(unsigned port, u32 mask, bool up) {
    mask &= 0xFFFF;
    // The latch is written before the mode, so the pin enters pull mode with its resistor already
    // chosen.
    if (up)
        gpio_set_bits(port, mask);
    else
        gpio_reset_bits(port, mask);
    gpio_init(port, mask, gpio::CFG_IN_PULL);
}

// BSRR acts on the bits written as 1, with no read-modify-write that could undo an interrupt's
// change to other pins. Its upper half resets pins, hence the mask.
void gpio_set_bits(unsigned port, u32 mask) { reg(gpio_base(port), gpio::BSRR).set(mask & 0xFFFF); }
void gpio_reset_bits(unsigned port, u32 mask) { reg(gpio_base(port), gpio::BRR).set(mask & 0xFFFF); }
void gpio_write(unsigned port, u32 value) { reg(gpio_base(port), gpio::ODR).set(value & 0xFFFF); }
u32 gpio_read_input(unsigned port) { return reg(gpio_base(port), gpio::IDR).get() & 0xFFFF; }
u32 gpio_read_output(unsigned port) { return reg(gpio_base(port), gpio::ODR).get() & 0xFFFF; }

u32 gpio_pin_config(unsigned port, unsigned pin) {
    const u32 cr = reg(gpio_base(port), pin < 8 ? gpio::CRL : gpio::CRH).get();
    // Pin 9 is read from CRH, shifted by 4 * (9 % 8) = 4.
    return (cr >> (4 * (pin % 8))) & 0xF;
}

void afio_remap_can1_pb8_pb9() { reg(AFIO, afio::MAPR).modify(afio::CAN_REMAP_MASK, afio::CAN_REMAP_PB8_PB9); }

// ---- USART ----------------------------------------------------------------------

u32 usart_init(u32 base, u32 bus_hz, const UsartSettings& s) {
    reg(base, usart::CR2).modify(usart::STOP_MASK, s.two_stop ? usart::STOP_2 : usart::STOP_1);
    u32 cr1 = usart::RE | usart::TE;
    if (s.nine_bits) cr1 |= usart::M_9BIT;
    if (s.parity) cr1 |= usart::PCE | (s.odd ? usart::PS_ODD : 0);
    // Every format bit is in the clear mask, so no earlier format survives; UE and RXNEIE are left
    // as they were.
    reg(base, usart::CR1).modify(usart::RE | usart::TE | usart::M_9BIT | usart::PCE | usart::PS_ODD, cr1);
    reg(base, usart::CR3).off(usart::RTSE | usart::CTSE);
    const chip_uart_baud b = chip_uart_baud_for(bus_hz, s.baud);
    // A zero rate leaves the divider untouched, and the caller gets 0 back.
    if (b.baud) reg(base, usart::BRR).set(b.brr);
    return b.baud;
}

void usart_enable(u32 base, bool on) {
    if (on)
        reg(base, usart::CR1).on(usart::UE);
    else
        reg(base, usart::CR1).off(usart::UE);
}

void usart_rx_interrupt(u32 base, bool on) {
    if (on)
        reg(base, usart::CR1).on(usart::RXNEIE);
    else
        reg(base, usart::CR1).off(usart::RXNEIE);
}

bool usart_rx_ready(u32 base) { return reg(base, usart::SR).any(usart::RXNE); }
bool usart_tx_empty(u32 base) { return reg(base, usart::SR).any(usart::TXE); }
void usart_send(u32 base, u8 data) { reg(base, usart::DR).set(data); }
// Nine bits are kept for the 9-bit word; with parity on, the top bit of the word is the parity
// bit. The read also clears RXNE.
u32 usart_receive(u32 base) { return reg(base, usart::DR).get() & 0x1FF; }

}  // namespace stm32
