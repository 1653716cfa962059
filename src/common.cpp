// The chip-independent half of the platform interface: existence checks for
// this board's resources, heap regions, the interrupt switch, the serial
// receive path with time-outs, and the console wiring with its key
// translation.
#include "platform.h"
#include "buf.h"
#include "genstd.h"
#include "term.h"
#include "xmodem.h"

namespace {

constexpr unsigned NUM_RAM_REGIONS = 2;
constexpr unsigned RAM_ALIGN = 8;
constexpr u32 US_PER_S = 1000000;

constexpr unsigned TERM_LINES = 25;
constexpr unsigned TERM_COLS = 80;
// Gap allowed between the bytes of an escape sequence.
constexpr s32 TERM_ESC_TIMEOUT_US = 100000;

// ---- Console break ----------------------------------------------------------

constexpr u8 CON_BREAK_BYTE = 3;  // Ctrl+C
// Written by the main thread with interrupts off and by the receive
// interrupt, read by both.
void (*volatile con_break_handler)(void);
volatile int con_break_pending;

// ---- Console wiring ---------------------------------------------------------

void con_send(u8 data) { platform_uart_send(CON_UART_ID, data); }

void std_send(int fd, char c) {
    (void)fd;  // every standard descriptor is the console
    con_send(u8(c));
}

// Every reader of the console (line discipline, key decoder, line editor,
// XMODEM) comes through here, so the byte the line discipline read ahead
// after a line end is the next byte any of them sees.
int con_recv(s32 timeout) {
    const int ahead = std_take_lookahead();
    if (ahead != -1) return ahead;
    return platform_uart_recv(CON_UART_ID, CON_TIMER_ID, timeout);
}

int xmodem_recv(u32 timeout) { return con_recv(s32(timeout)); }

int term_in(int mode) { return con_recv(mode == TERM_INPUT_DONT_WAIT ? 0 : -1); }

int esc_next_byte() { return con_recv(TERM_ESC_TIMEOUT_US); }

// Parameter and intermediate bytes of a control sequence (digits, ";",
// "?", space to "/"); the sequence goes on until a final byte ("@" to "~").
constexpr bool esc_inner(int c) { return c >= 0x20 && c <= 0x3F; }
// A sequence longer than this is noise, not a key: stop reading it.
constexpr int TERM_ESC_MAX_INNER = 16;

// Reads the rest of a control sequence up to and including its final byte,
// so none of it is left behind as typed input; c is its last byte read.
int term_skip_sequence(int c) {
    for (int n = 0; esc_inner(c) && n < TERM_ESC_MAX_INNER; n++) c = esc_next_byte();
    return KC_UNKNOWN;
}

// The byte after ESC has been read (its value does not matter: "[" and "O"
// introducers both work); decodes the rest of the sequence. A sequence this
// table does not know (F5's ESC [ 1 5 ~, ESC [ 7 ~, ESC [ 1 ; 5 C) is
// consumed whole and gives one KC_UNKNOWN.
int term_decode_escape() {
    const int c = esc_next_byte();
    switch (c) {
    case 'A': return KC_UP;
    case 'B': return KC_DOWN;
    case 'C': return KC_RIGHT;
    case 'D': return KC_LEFT;
    default: break;
    }
    if (c < '1' || c > '6') return term_skip_sequence(c);  // includes the time-out
    const int d = esc_next_byte();
    if (d != '~') return term_skip_sequence(d);
    switch (c) {
    case '1': return KC_HOME;
    case '4': return KC_END;
    case '5': return KC_PAGEUP;
    case '6': return KC_PAGEDOWN;
    default: return KC_UNKNOWN;  // "2" (Insert) and "3" (Delete)
    }
}

}  // namespace

extern "C" {

// ---- Existence checks -------------------------------------------------------

int platform_pio_has_port(unsigned port) { return port < NUM_PIO ? 1 : 0; }

int platform_pio_has_pin(unsigned port, unsigned pin) {
    return port < NUM_PIO && pin < NUM_PIO_PINS && !(platform_s_pio_reserved_pins(port) & (1u << pin)) ? 1 : 0;
}

// Overridden by a port whose board reserves pins.
[[gnu::weak]] pio_type platform_s_pio_reserved_pins(unsigned port) {
    (void)port;
    return 0;
}

int platform_uart_exists(unsigned id) { return id < NUM_UART ? 1 : 0; }
int platform_spi_exists(unsigned id) { return id < NUM_SPI ? 1 : 0; }
int platform_pwm_exists(unsigned id) { return id < NUM_PWM ? 1 : 0; }
int platform_adc_exists(unsigned id) { return id < NUM_ADC ? 1 : 0; }
int platform_can_exists(unsigned id) { return id < NUM_CAN ? 1 : 0; }

// ---- CPU --------------------------------------------------------------------

u32 platform_cpu_get_frequency(void) { return platform_s_cpu_get_frequency(); }

// The primitive's mask bit is 1 when interrupts are blocked; the interface
// speaks of 1 = enabled. Returning the previous state lets a critical section
// hand it back on exit, so nested sections restore correctly.
int platform_cpu_set_global_interrupts(int status) {
    const int previous = arm_get_int_status() ? 0 : 1;
    if (status == 1)
        arm_enable_ints();
    else
        arm_disable_ints();
    return previous;
}

int platform_cpu_get_global_interrupts(void) { return arm_get_int_status() ? 0 : 1; }

// ---- Heap regions -----------------------------------------------------------

// Start rounded up to a multiple of 8.
void* platform_get_first_free_ram(unsigned id) {
    if (id >= NUM_RAM_REGIONS) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(platform_s_get_ram_start(id));
    if (start == 0) return nullptr;
    return reinterpret_cast<void*>((start + RAM_ALIGN - 1) & ~uintptr_t(RAM_ALIGN - 1));
}

// A last address that is not a multiple of 8 is rounded down to one and then
// lowered by 8 more, so the last usable 8-byte unit lies wholly inside.
void* platform_get_last_free_ram(unsigned id) {
    if (id >= NUM_RAM_REGIONS) return nullptr;
    uintptr_t last = reinterpret_cast<uintptr_t>(platform_s_get_ram_end(id));
    if (last == 0) return nullptr;
    if (last % RAM_ALIGN != 0) last = (last & ~uintptr_t(RAM_ALIGN - 1)) - RAM_ALIGN;
    return reinterpret_cast<void*>(last);
}

// ---- Serial receive ---------------------------------------------------------

// A UART without a buffer is read from the hardware. With a buffer, any
// non-zero time-out waits for ever: timed waits are built above this.
int cmn_recv_helper(unsigned id, s32 timeout) {
    if (id == CON_UART_ID && con_break_pending) return -1;
    if (!buf_is_enabled(BUF_ID_UART, id)) return platform_s_uart_recv(id, timeout);
    t_buf_data data;
    if (timeout == 0) {
        if (buf_read(BUF_ID_UART, id, &data) != PLATFORM_OK) return -1;
        platform_s_uart_room(id);
        return data;
    }
    while (buf_read(BUF_ID_UART, id, &data) != PLATFORM_OK) {
        // A line that has ended for good (a host pipe or file) would never
        // end the wait: it reads as nothing, like a time-out.
        if (platform_s_uart_ended(id)) return -1;
        if (id == CON_UART_ID && con_break_pending) return -1;
        platform_idle();
    }
    platform_s_uart_room(id);
    return data;
}

// A chip's UART never ends; ports whose lines can (the host's) override it.
__attribute__((weak)) int platform_s_uart_ended(unsigned id) {
    (void)id;
    return 0;
}

// A chip's receiver takes every byte as it arrives (a full buffer drops its
// oldest); ports that can hold the line while the buffer is full override it.
__attribute__((weak)) void platform_s_uart_room(unsigned id) { (void)id; }

// Time-out 0: no wait; -1: wait for ever; otherwise microseconds, measured on
// timer_id, which is restarted.
//
// Elapsed time is the sum of the distances between successive counter
// readings, each taken modulo the counter's width (16 bits for a hardware
// timer, 32 for a virtual one), so a wait longer than one counter period
// (1.31 s at 50 kHz) still ends. This holds as long as the loop reads the
// counter at least once per period, which the idle hook (woken at the
// latest by the 10 Hz tick) ensures at the start-up clock.
int platform_uart_recv(unsigned id, unsigned timer_id, s32 timeout) {
    if (timeout == 0 || timeout == -1) return cmn_recv_helper(id, timeout);
    const u32 limit_us = u32(timeout);
    const u32 counter_mask = timer_id >= VTMR_FIRST_ID ? 0xFFFFFFFFu : 0xFFFFu;
    timer_data_type prev = platform_timer_op(timer_id, PLATFORM_TIMER_OP_START, 0);
    const u32 freq = platform_timer_op(timer_id, PLATFORM_TIMER_OP_GET_CLOCK, 0);
    if (freq == 0) return cmn_recv_helper(id, 0);  // no such timer: nothing to wait on
    u64 ticks = 0;
    for (;;) {
        const int c = cmn_recv_helper(id, 0);
        if (c != -1) return c;
        if (id == CON_UART_ID && con_break_pending) return -1;
        const timer_data_type now = platform_timer_op(timer_id, PLATFORM_TIMER_OP_READ, 0);
        ticks += (now - prev) & counter_mask;
        prev = now;
        if (ticks * US_PER_S / freq >= limit_us) return -1;
        platform_idle();
    }
}

// ---- Console ----------------------------------------------------------------

void cmn_console_break_set(void (*handler)(void)) {
    const int old = platform_cpu_set_global_interrupts(0);
    con_break_handler = handler;
    con_break_pending = 0;
    platform_cpu_set_global_interrupts(old);
}

int cmn_console_break_pending(void) { return con_break_pending; }

// Interrupt context.
int cmn_console_break_check(unsigned id, u8 byte) {
    if (id != CON_UART_ID || byte != CON_BREAK_BYTE) return 0;
    void (*handler)(void) = con_break_handler;
    if (!handler) return 0;
    con_break_pending = 1;
    handler();
    return 1;
}

void cmn_platform_init(void) {
    std_set_send_func(std_send);
    std_set_get_func(con_recv);
    xmodem_init(con_send, xmodem_recv);
    term_init(TERM_LINES, TERM_COLS, con_send, term_in, term_translate);
}

// Console key translation: one raw byte (and, after ESC, what follows it
// within the escape time-out) becomes a character or a key code.
int term_translate(int data) {
    if (data >= ' ' && data <= '~') return data;
    switch (data) {
    case 27:
        if (esc_next_byte() == -1) return KC_ESC;  // a lone Escape key
        return term_decode_escape();
    case 13: return KC_ENTER;
    case 9: return KC_TAB;
    case 8:
    case 127: return KC_BACKSPACE;
    case 1: return KC_CTRL_A;
    case 3: return KC_CTRL_C;
    case 5: return KC_CTRL_E;
    case 11: return KC_CTRL_K;
    case 20: return KC_CTRL_T;
    case 21: return KC_CTRL_U;
    case 26: return KC_CTRL_Z;
    default: return KC_UNKNOWN;  // line feed, other controls, bytes 128 to 255
    }
}

}  // extern "C"
