// The STM32F103ZE port: start-up, GPIO and the UARTs.
#include "buf.h"
#include "port.h"
#include "platform_conf.h"

using namespace stm32;

namespace stm32 {

const u32 usart_base[NUM_UART] = {USART1, USART2, USART3, UART4, UART5};

}  // namespace stm32

namespace {

// Transmit and receive pins of UART 0 to 4 (port, pin).
struct PinRef {
    u8 port, pin;
};
constexpr PinRef usart_tx_pin[NUM_UART] = {{0, 9}, {0, 2}, {1, 10}, {2, 10}, {2, 12}};
constexpr PinRef usart_rx_pin[NUM_UART] = {{0, 10}, {0, 3}, {1, 11}, {2, 11}, {3, 2}};

constexpr u32 usart_clock[NUM_UART] = {rcc::APB2_USART1,
                                       rcc::APB1_USART2,
                                       rcc::APB1_USART3,
                                       rcc::APB1_UART4,
                                       rcc::APB1_UART5};

// PG12 selects a second device on the external bus; driven high it stays off.
constexpr unsigned FSMC_NE4_PORT = 6, FSMC_NE4_PIN = 12;

constexpr u32 UART_TX_POLLS = 100000;  // a byte at 1200 baud is far below this

// Programs a UART and its pins; its receive interrupt is on exactly when its
// receive buffer is enabled (only the console's in this build), the others
// are read by polling.
void uart_init(unsigned id, const UsartSettings& s) {
    const u32 base = usart_base[id];
    gpio_init(usart_tx_pin[id].port, bit(usart_tx_pin[id].pin), gpio::CFG_AF_PP_50MHZ);
    gpio_init(usart_rx_pin[id].port, bit(usart_rx_pin[id].pin), gpio::CFG_IN_FLOATING);
    usart_enable(base, false);
    usart_init(base, chip_uart_bus_hz(id), s);
    usart_rx_interrupt(base, buf_is_enabled(BUF_ID_UART, id) != 0);
    usart_enable(base, true);
}

// 57600 baud, 8 data bits, no parity, 1 stop bit.
constexpr UsartSettings FRAME_57600_8N1 = {CONSOLE_BAUD, false, false, false, false};

// The receive interrupt of every UART: a waiting byte goes into the UART's
// buffer. Reading the data register clears the flag and the interrupt. A
// UART without a buffer keeps its byte for polling.
void all_usart_irqhandler(unsigned id) {
    const u32 base = usart_base[id];
    if (!usart_rx_ready(base) || !buf_is_enabled(BUF_ID_UART, id)) return;
    const t_buf_data b = t_buf_data(usart_receive(base));
    buf_write(BUF_ID_UART, id, &b);
}

}  // namespace

namespace stm32 {

void uart_putc_polled(unsigned id, u8 c) {
    const u32 base = usart_base[id];
    wait_for([&] { return usart_tx_empty(base); }, UART_TX_POLLS);
    usart_send(base, c);
}

}  // namespace stm32

namespace {

// Without its crystal the board cannot run, but it can say why: the
// console comes up on the internal oscillator (every bus at 8 MHz after
// reset), the message goes out polled, and the board halts.
constexpr char NO_CRYSTAL[] = "\r\nKivo: the 8 MHz crystal (HSE) did not start; the board is halted.\r\n";

void report_no_crystal() {
    const unsigned id = CON_UART_ID;
    rcc_apb2_enable(rcc::apb2_iop(usart_tx_pin[id].port) | rcc::apb2_iop(usart_rx_pin[id].port));
    if (id == 0)
        rcc_apb2_enable(usart_clock[id]);
    else
        rcc_apb1_enable(usart_clock[id]);
    const u32 base = usart_base[id];
    gpio_init(usart_tx_pin[id].port, bit(usart_tx_pin[id].pin), gpio::CFG_AF_PP_50MHZ);
    usart_enable(base, false);
    usart_init(base, HSI_HZ, FRAME_57600_8N1);
    usart_enable(base, true);
    for (const char* p = NO_CRYSTAL; *p; p++) uart_putc_polled(id, u8(*p));
}

}  // namespace

extern "C" {

// The order of the steps matters: clocks before units, the console's buffer
// before its receiver, the interrupt controller before any interrupt source.
int platform_init(void) {
    if (!clock_setup()) {  // no crystal: say so, and start nothing
        report_no_crystal();
        return PLATFORM_ERR;
    }
    rcc_apb2_enable(rcc::APB2_AFIO);

    nvic_set_vector_table(VECTOR_TABLE);
    nvic_priority_grouping_2_2();
    nvic_init(irq::DMA1_CHANNEL1, 1, 3, false);  // switched by the ADC back end
    nvic_init(irq::USART3, 0, 0, true);
    nvic_init(irq::USART2, 0, 0, true);
    nvic_init(irq::USART1, 0, 0, true);
    // Memory-management, bus and usage faults reach their own handlers
    // instead of escalating to a hard fault.
    scb_enable_fault_handlers();

    // Ports D to G keep the external memory configuration made at reset.
    for (unsigned port = 0; port < NUM_PIO; port++) rcc_apb2_enable(rcc::apb2_iop(port));
    for (unsigned port = 0; port < 3; port++) gpio_init(port, 0xFFFF, gpio::CFG_IN_FLOATING);
    gpio_init(FSMC_NE4_PORT, bit(FSMC_NE4_PIN), gpio::CFG_OUT_PP_50MHZ);
    gpio_set_bits(FSMC_NE4_PORT, bit(FSMC_NE4_PIN));

    rcc_apb2_enable(usart_clock[0]);
    for (unsigned id = 1; id < NUM_UART; id++) rcc_apb1_enable(usart_clock[id]);
    // UART 0 carries the fault markers; it has no buffer, so no interrupt.
    uart_init(0, FRAME_57600_8N1);
    buf_set(BUF_ID_UART, CON_UART_ID, BUF_SIZE_128, BUF_DSIZE_U8);
    uart_init(CON_UART_ID, FRAME_57600_8N1);
    // The RPC UART's buffer; its receiver comes on with uart.setup.
    buf_set(BUF_ID_UART, KIVO_RPC_UART_ID, KIVO_RPC_UART_BUF, BUF_DSIZE_U8);

    rcc_apb2_enable(rcc::APB2_SPI1);
    rcc_apb1_enable(rcc::APB1_SPI2);

    timers_init();
    rcc_apb2_enable(rcc::APB2_TIM8);
    adc_setup();
    rcc_apb1_enable(rcc::APB1_CAN1);
    systick_init();

    cmn_platform_init();
    return PLATFORM_OK;
}

u32 platform_s_cpu_get_frequency(void) { return CHIP_SYSCLK_HZ; }

// The heap regions: cortex_heap.cpp.

// ---- GPIO ---------------------------------------------------------------------

// Handing these pins to a program would let it stop the external memory
// (and with it heap region 1) or the console.
// (The board's table, shared with the other ports of this board.)
static_assert(usart_tx_pin[CON_UART_ID].port == BOARD_CONSOLE_PORT &&
              usart_rx_pin[CON_UART_ID].port == BOARD_CONSOLE_PORT &&
              (bit(usart_tx_pin[CON_UART_ID].pin) | bit(usart_rx_pin[CON_UART_ID].pin)) == BOARD_CONSOLE_PINS);
pio_type platform_s_pio_reserved_pins(unsigned port) { return port < NUM_PIO ? board_reserved_pins(port) : 0; }

// The reserved pins (the external memory bus, the console) are masked out
// of every operation that changes a pin, so even a whole-port operation
// keeps them working.
pio_type platform_pio_op(unsigned port, pio_type pinmask, int op) {
    if (port >= NUM_PIO) return 0;
    const u32 usable = ~platform_s_pio_reserved_pins(port) & 0xFFFF;
    const u32 mask = pinmask & usable;
    switch (op) {
    case PLATFORM_IO_PIN_SET: gpio_set_bits(port, mask); return 1;
    case PLATFORM_IO_PIN_CLEAR: gpio_reset_bits(port, mask); return 1;
    case PLATFORM_IO_PIN_GET: return (gpio_read_input(port) & pinmask) ? 1 : 0;
    case PLATFORM_IO_PIN_DIR_INPUT:
    case PLATFORM_IO_PIN_NOPULL: gpio_init(port, mask, gpio::CFG_IN_FLOATING); return 1;
    case PLATFORM_IO_PIN_DIR_OUTPUT: gpio_init(port, mask, gpio::CFG_OUT_PP_50MHZ); return 1;
    case PLATFORM_IO_PIN_PULLUP: gpio_init_pull(port, mask, true); return 1;
    case PLATFORM_IO_PIN_PULLDOWN: gpio_init_pull(port, mask, false); return 1;
    case PLATFORM_IO_PORT_SET_VALUE:
        if (usable == 0xFFFF) {
            gpio_write(port, pinmask);
        } else {
            // Set and reset in one write of the bit set/reset register,
            // reaching only the usable pins.
            const u32 set = pinmask & usable, clear = ~pinmask & usable;
            reg(gpio_base(port), gpio::BSRR).set(set | (clear << 16));
        }
        return 1;
    case PLATFORM_IO_PORT_GET_VALUE: return pinmask == 0 ? gpio_read_input(port) : gpio_read_output(port);
    case PLATFORM_IO_PORT_DIR_INPUT: gpio_init(port, usable, gpio::CFG_IN_FLOATING); return 1;
    case PLATFORM_IO_PORT_DIR_OUTPUT: gpio_init(port, usable, gpio::CFG_OUT_PP_50MHZ); return 1;
    default: return 0;
    }
}

// ---- UART ---------------------------------------------------------------------

// The hardware counts a parity bit as part of the word, so 8 data bits with
// parity take the 9-bit word (an 8-bit word would leave 7 data bits), and 7
// with parity the 8-bit one. One stop bit for PLATFORM_UART_STOPBITS_1, two
// for any other code.
u32 platform_uart_setup(unsigned id, u32 baud, int databits, int parity, int stopbits) {
    if (id >= NUM_UART) return 0;
    UsartSettings s{};
    s.baud = baud;
    s.parity = parity == PLATFORM_UART_PARITY_EVEN || parity == PLATFORM_UART_PARITY_ODD;
    s.nine_bits = databits >= 9 || (s.parity && databits == 8);
    s.odd = parity == PLATFORM_UART_PARITY_ODD;
    s.two_stop = stopbits != PLATFORM_UART_STOPBITS_1;
    uart_init(id, s);
    return 1;
}

void platform_uart_send(unsigned id, u8 data) {
    if (id < NUM_UART) uart_putc_polled(id, data);
}

// A UART without a buffer: time-out 0 takes what the data register holds,
// any other time-out waits until a byte comes.
int platform_s_uart_recv(unsigned id, s32 timeout) {
    if (id >= NUM_UART) return -1;
    const u32 base = usart_base[id];
    if (timeout == 0) return usart_rx_ready(base) ? int(usart_receive(base) & 0xFF) : -1;
    while (!usart_rx_ready(base)) {
    }
    return int(usart_receive(base) & 0xFF);
}

void USART1_IRQHandler(void) { all_usart_irqhandler(0); }
void USART2_IRQHandler(void) { all_usart_irqhandler(1); }
void USART3_IRQHandler(void) { all_usart_irqhandler(2); }

}  // extern "C"
