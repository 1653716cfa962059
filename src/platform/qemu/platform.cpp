// The port half of the platform interface for the emulated Cortex-M3 (QEMU
// mps2-an385): start-up, the UARTs and GPIO. The emulated
// machine has no GPIO block, so GPIO runs on the shared device model.
#include "buf.h"
#include "../cortex_m.h"
#include "../models/gpio_model.h"
#include "mps2.h"
#include "sd_slot.h"
#include "platform.h"
#include "platform_conf.h"

using namespace mps2;

namespace {

// The frequency the interface promises (the board's); the emulated core
// itself runs at SYSCLK_HZ.
constexpr u32 CPU_FREQUENCY_HZ = 72000000;
constexpr u32 CONSOLE_BAUD = 57600;

constexpr u8 UART_IRQ_PRIORITY = 1;

u32 bauddiv_for(u32 baud) {
    u32 div = baud ? SYSCLK_HZ / baud : UART_BAUDDIV_MAX;
    if (div < UART_BAUDDIV_MIN) div = UART_BAUDDIV_MIN;
    if (div > UART_BAUDDIV_MAX) div = UART_BAUDDIV_MAX;
    return div;
}

// Programs a UART; its receive interrupt is on exactly when its receive
// buffer is enabled (only the console's in this build), otherwise it is
// read by polling.
void uart_init(unsigned id, u32 baud, bool rx) {
    Uart& u = uart(id);
    unsigned irq = uart_rx_irq[id];
    cortex_nvic_disable(irq);
    u.ctrl = 0;
    u.bauddiv = bauddiv_for(baud);
    u.intstatus = UART_INT_RX | UART_INT_TX;
    u32 ctrl = UART_CTRL_TXEN | (rx ? UART_CTRL_RXEN : 0);
    bool buffered = rx && buf_is_enabled(BUF_ID_UART, id);
    if (buffered) ctrl |= UART_CTRL_RXIRQ;
    u.ctrl = ctrl;
    if (buffered) {
        cortex_nvic_set_priority(irq, UART_IRQ_PRIORITY);
        cortex_nvic_enable(irq);
    }
}

void uart_putc_polled(unsigned id, u8 c) {
    Uart& u = uart(id);
    while (u.state & UART_STATE_TXFULL) {
    }
    u.data = c;
}

}  // namespace

extern "C" {

void qemu_periph_init(void);  // periph.cpp

int platform_init(void) {
    // UART 0 carries only the fault markers: transmitter on.
    uart_init(0, CONSOLE_BAUD, false);

    // The console buffer exists before the receiver (and its interrupt) is on.
    buf_set(BUF_ID_UART, CON_UART_ID, BUF_SIZE_128, BUF_DSIZE_U8);
    uart_init(CON_UART_ID, CONSOLE_BAUD, true);
    // The RPC UART's buffer; its receiver comes on with uart.setup.
    buf_set(BUF_ID_UART, KIVO_RPC_UART_ID, KIVO_RPC_UART_BUF, BUF_DSIZE_U8);

    gpio_model_reset();
    qemu_timers_init();
    qemu_periph_init();
    qemu_spi_init();

    cmn_platform_init();
    return PLATFORM_OK;
}

u32 platform_s_cpu_get_frequency(void) { return CPU_FREQUENCY_HZ; }

// The heap regions: cortex_heap.cpp; the C stack bound: cortex_stack.cpp.

// ---- UART ---------------------------------------------------------------

// The emulated UARTs have no framing settings; the rate is programmed.
u32 platform_uart_setup(unsigned id, u32 baud, int databits, int parity, int stopbits) {
    (void)databits;
    (void)parity;
    (void)stopbits;
    uart_init(id, baud, true);
    return 1;
}

void platform_uart_send(unsigned id, u8 data) { uart_putc_polled(id, data); }

int platform_s_uart_recv(unsigned id, s32 timeout) {
    Uart& u = uart(id);
    if (timeout == 0) return (u.state & UART_STATE_RXFULL) ? static_cast<int>(u.data & 0xFF) : -1;
    while (!(u.state & UART_STATE_RXFULL)) {
    }
    return static_cast<int>(u.data & 0xFF);
}

// Receivers holding their line (a bit per UART): the buffer was full, so the
// last byte was left in the data register. The emulated line hands over no
// more bytes until that register is read, so nothing is lost however far
// typed or pasted input runs ahead of the program (a buffer that dropped its
// oldest bytes would lose pasted lines whenever the host is busy).
static volatile u8 rx_held;

// Receive interrupt: the pending flag is cleared before the register is
// drained, so a byte that lands after the last read raises the interrupt
// again instead of sitting unread in the register.
void qemu_uart_rx_irq(unsigned id) {
    Uart& u = uart(id);
    u.intstatus = UART_INT_RX;
    while (u.state & UART_STATE_RXFULL) {
        if (buf_get_count(BUF_ID_UART, id) >= buf_get_size(BUF_ID_UART, id)) {
            rx_held = u8(rx_held | (1u << id));
            return;
        }
        t_buf_data b = static_cast<t_buf_data>(u.data);
        buf_write(BUF_ID_UART, id, &b);
    }
}

// A byte was taken from the buffer: a held receiver drains its register
// into the room (its next byte then raises the interrupt as usual). The
// drain runs with interrupts off, as the interrupt itself would.
void platform_s_uart_room(unsigned id) {
    if (!(rx_held & (1u << id))) return;
    const int old_status = platform_cpu_set_global_interrupts(0);
    rx_held = u8(rx_held & ~(1u << id));
    qemu_uart_rx_irq(id);
    platform_cpu_set_global_interrupts(old_status);
}

void qemu_fault_marker_char(u8 c) {
    uart(0).ctrl |= UART_CTRL_TXEN;
    uart_putc_polled(0, c);
}

void qemu_console_putc_polled(u8 c) { uart_putc_polled(CON_UART_ID, c); }

// ---- GPIO ---------------------------------------------------------------

// GPIO operations: models/model_platform.cpp.

}  // extern "C"
