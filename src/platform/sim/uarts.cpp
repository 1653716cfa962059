// UARTs of the simulated board.
//
// Each UART has a line: bytes fed at once (sim_uart_feed), bytes queued
// (sim_uart_queue) and an optional host descriptor. A UART with a receive
// buffer (the console) takes bytes in its receive interrupt; without one,
// a single receive register holds the last byte until it is read.
//
// Queued bytes and bytes from a descriptor are taken only as far as the
// receive buffer has room: the host side of the line (a pty, a socket)
// holds the rest, as a slow serial wire would. A fast host peer therefore
// never overruns the 128-byte console buffer (an XMODEM block is 133 bytes),
// while sim_uart_feed keeps the chip's drop-the-oldest behaviour for tests.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include "buf.h"
#include "model_trace.h"
#include "platform.h"
#include "platform_conf.h"
#include "control.h"
#include "port.h"

namespace sim {
namespace {

// A growable byte queue; filled by the main thread and emptied by the
// receive handler, both with the interrupt signals blocked.
struct Fifo {
    u8* data;
    size_t cap, head, tail;

    size_t size() const { return tail - head; }
    bool empty() const { return head == tail; }
    u8 pop() { return data[head++]; }
    bool push(const u8* bytes, size_t n) {
        if (head == tail) head = tail = 0;
        if (tail + n > cap) {
            const size_t used = size();
            if (head) memmove(data, data + head, used);
            head = 0;
            tail = used;
            if (used + n > cap) {
                size_t ncap = cap ? cap : 256;
                while (ncap < used + n) ncap *= 2;
                u8* p = static_cast<u8*>(realloc(data, ncap));
                if (!p) return false;
                data = p;
                cap = ncap;
            }
        }
        memcpy(data + tail, bytes, n);
        tail += n;
        return true;
    }
};

constexpr size_t CAPTURE_SIZE = 65536;

struct Uart {
    int rfd, wfd;
    bool closed;  // rfd reached its end (EOF, hang-up)
    Fifo burst;   // sim_uart_feed bytes not yet taken
    Fifo line;    // sim_uart_queue bytes not yet taken
    int reg;      // receive register of an unbuffered UART, -1 empty
    u32 baud;
    sim_tx_hook hook;
    void* hook_ctx;
    bool capturing;
    u8* capture;  // ring of CAPTURE_SIZE bytes
    size_t cap_head, cap_count;
    u64 byte_ns;     // one frame on the line; 0: not paced
    u64 tx_done_ns;  // when the bytes accepted so far have left
};

Uart uarts[NUM_UART] = {
    {-1, -1, false, {}, {}, -1, 0, nullptr, nullptr, false, nullptr, 0, 0, 0, 0},
    {-1, -1, false, {}, {}, -1, 0, nullptr, nullptr, false, nullptr, 0, 0, 0, 0},
    {-1, -1, false, {}, {}, -1, 0, nullptr, nullptr, false, nullptr, 0, 0, 0, 0},
    {-1, -1, false, {}, {}, -1, 0, nullptr, nullptr, false, nullptr, 0, 0, 0, 0},
    {-1, -1, false, {}, {}, -1, 0, nullptr, nullptr, false, nullptr, 0, 0, 0, 0},
};

bool initialised = false;


bool buffered(unsigned id) { return buf_is_enabled(BUF_ID_UART, id) != 0; }

unsigned room(unsigned id) { return buf_get_size(BUF_ID_UART, id) - buf_get_count(BUF_ID_UART, id); }

// Bytes the descriptor can give without blocking; 0 with *ended set when
// the line has closed.
int readable(Uart& u) {
    int n = 0;
    if (ioctl(u.rfd, FIONREAD, &n) == 0 && n > 0) return n;
    struct pollfd p = {u.rfd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !p.revents) return 0;
    if (p.revents & POLLNVAL) {
        u.closed = true;
        return 0;
    }
    // Ready with nothing counted: an end of file or a hang-up, or a
    // descriptor that cannot count (then the read below takes the byte).
    return -1;
}

// Reads up to max bytes of the descriptor into out; marks the line closed
// at its end. Never blocks.
int read_line(Uart& u, u8* out, int max) {
    if (u.rfd < 0 || u.closed || max <= 0) return 0;
    int n = readable(u);
    if (n == 0) return 0;
    if (n < 0) {
        const ssize_t r = read(u.rfd, out, 1);
        if (r == 1) return 1;
        if (r == 0 || (errno != EAGAIN && errno != EINTR)) u.closed = true;
        return 0;
    }
    if (n > max) n = max;
    const ssize_t r = read(u.rfd, out, static_cast<size_t>(n));
    if (r > 0) return static_cast<int>(r);
    if (r == 0 || (errno != EAGAIN && errno != EINTR)) u.closed = true;
    return 0;
}

void set_async(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return;
    if (on) {
        fcntl(fd, F_SETOWN, getpid());
        fcntl(fd, F_SETFL, flags | O_ASYNC);
    } else {
        fcntl(fd, F_SETFL, flags & ~O_ASYNC);
    }
}

void write_all(int fd, u8 byte) {
    for (int tries = 0; tries < 1000; tries++) {
        const ssize_t r = write(fd, &byte, 1);
        if (r == 1) return;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN) {
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 10);
            continue;
        }
        return;  // the peer is gone: the byte is lost on the wire
    }
}

// A console that writes to a pipe or a file gets plain LF line ends: the CR
// that the console device puts before each LF is held back and dropped when
// the LF follows (any other CR goes out, one byte late).
bool console_lf_only = false;
bool console_held_cr = false;

void console_flush_cr() {
    if (console_held_cr && uarts[CON_UART_ID].wfd >= 0) write_all(uarts[CON_UART_ID].wfd, '\r');
    console_held_cr = false;
}

// The line's bytes as they reach the console's descriptor.
void console_write(Uart& u, u8 data) {
    if (!console_lf_only) {
        write_all(u.wfd, data);
        return;
    }
    if (console_held_cr && data != '\n') write_all(u.wfd, '\r');
    console_held_cr = data == '\r';
    if (!console_held_cr) write_all(u.wfd, data);
}

void capture_byte(Uart& u, u8 byte) {
    if (!u.capture) {
        u.capture = static_cast<u8*>(malloc(CAPTURE_SIZE));
        if (!u.capture) return;
    }
    u.capture[(u.cap_head + u.cap_count) % CAPTURE_SIZE] = byte;
    if (u.cap_count < CAPTURE_SIZE)
        u.cap_count++;
    else
        u.cap_head = (u.cap_head + 1) % CAPTURE_SIZE;
}

}  // namespace

// Receive interrupt of UART id (signals blocked).
void uart_rx_isr(unsigned id) {
    if (id >= NUM_UART || !buffered(id)) return;
    Uart& u = uarts[id];
    while (!u.burst.empty()) {
        const t_buf_data b = u.burst.pop();
        buf_write(BUF_ID_UART, id, &b);
    }
    unsigned free = room(id);
    while (free && !u.line.empty()) {
        const t_buf_data b = u.line.pop();
        buf_write(BUF_ID_UART, id, &b);
        free--;
    }
    u8 tmp[256];
    while (free) {
        const int n = read_line(u, tmp, free < sizeof tmp ? static_cast<int>(free) : static_cast<int>(sizeof tmp));
        if (n <= 0) break;
        for (int i = 0; i < n; i++) buf_write(BUF_ID_UART, id, &tmp[i]);
        free -= static_cast<unsigned>(n);
    }
}

int uart_wait_set(struct pollfd* fds, unsigned* ids, int max, bool* queued) {
    int n = 0;
    *queued = false;
    for (unsigned id = 0; id < NUM_UART; id++) {
        Uart& u = uarts[id];
        if (!buffered(id)) continue;
        if (!u.burst.empty()) *queued = true;
        if (!room(id)) continue;
        if (!u.line.empty()) *queued = true;
        if (u.rfd >= 0 && !u.closed && n < max) {
            fds[n] = {u.rfd, POLLIN, 0};
            ids[n++] = id;
        }
    }
    return n;
}

void uart_raise_ready(void) {
    for (unsigned id = 0; id < NUM_UART; id++) {
        const Uart& u = uarts[id];
        if (buffered(id) && (!u.burst.empty() || (!u.line.empty() && room(id)))) irq_raise(IRQ_UART0 + id);
    }
}

void uart_sigio(void) {
    for (unsigned id = 0; id < NUM_UART; id++)
        if (uarts[id].rfd >= 0 && buffered(id)) {
            // Raised into the pending set; the caller dispatches.
            irq_raise(IRQ_UART0 + id);
        }
}

void uart_init(void) {
    initialised = true;
    // The buffer comes before the receiver is switched on.
    buf_set(BUF_ID_UART, CON_UART_ID, BUF_SIZE_128, BUF_DSIZE_U8);
    buf_set(BUF_ID_UART, KIVO_RPC_UART_ID, KIVO_RPC_UART_BUF, BUF_DSIZE_U8);
    for (unsigned id = 0; id < NUM_UART; id++) {
        uarts[id].baud = id == CON_UART_ID ? 57600 : 0;
        if (uarts[id].rfd >= 0) set_async(uarts[id].rfd, true);
    }
}

bool console_closed(void) { return uarts[CON_UART_ID].closed; }

}  // namespace sim

using namespace sim;

extern "C" {

// A UART that a program set up sends at the pace of a real line: a frame is a start
// bit, 8 or 9 data bits (parity included, as the chip counts it) and 1 or
// 2 stop bits at the baud rate. The console keeps its unpaced start-up
// line until a program sets it up.
u32 platform_uart_setup(unsigned id, u32 baud, int databits, int parity, int stopbits) {
    if (id >= NUM_UART) return 1;
    Uart& u = uarts[id];
    u.baud = baud;
    const unsigned bits = 1 + (databits == 9 ? 9 : 8) + (stopbits == PLATFORM_UART_STOPBITS_1 ? 1 : 2);
    u.byte_ns = baud ? u64(bits) * 1000000000ull / baud : 0;
    u.tx_done_ns = clock_ns();
    if (model_trace) model_trace->uart_setup(id, baud, databits, parity, stopbits);
    return 1;
}

// Returns once the transmitter has taken the byte: the data register frees
// when the byte before it moves into the shift register.
void platform_uart_send(unsigned id, u8 data) {
    if (id >= NUM_UART) return;
    Uart& u = uarts[id];
    if (u.byte_ns) {
        for (u64 now = clock_ns(); now + u.byte_ns < u.tx_done_ns; now = clock_ns())
            idle_for(u.tx_done_ns - u.byte_ns - now);
        const u64 now = clock_ns();
        u.tx_done_ns = (u.tx_done_ns > now ? u.tx_done_ns : now) + u.byte_ns;
    }
    if (u.wfd >= 0) {
        if (id == CON_UART_ID)
            console_write(u, data);
        else
            write_all(u.wfd, data);
    }
    if (u.capturing) capture_byte(u, data);
    if (model_trace) model_trace->uart_tx(id, data);
    if (u.hook) u.hook(id, data, u.hook_ctx);
}

int platform_s_uart_recv(unsigned id, s32 timeout) {
    if (id >= NUM_UART) return -1;
    Uart& u = uarts[id];
    for (;;) {
        const sigset_t old = irq_block();
        int byte = u.reg;
        u.reg = -1;
        if (byte < 0 && !u.line.empty()) byte = u.line.pop();
        if (byte < 0) {
            u8 b;
            if (read_line(u, &b, 1) == 1) byte = b;
        }
        irq_unblock(old);
        if (byte >= 0 || timeout == 0) return byte;
        idle_for(2000000ull);
    }
}

// The line has ended (its descriptor closed) and nothing of it is left to
// take. On the console of a booted board that ends the board (the hook);
// under --lua the readers see the end of input.
int platform_s_uart_ended(unsigned id) {
    if (id >= NUM_UART) return 0;
    const sigset_t old = irq_block();
    const Uart& u = uarts[id];
    const bool ended = u.closed && u.line.empty() && u.burst.empty() && u.reg < 0;
    irq_unblock(old);
    if (ended && id == CON_UART_ID && console_closed_hook && !irq_in_handler()) console_closed_hook();
    return ended ? 1 : 0;
}

void sim_console_lf_only(int on) {
    console_flush_cr();
    console_lf_only = on != 0;
    static bool flushed_at_exit = false;
    if (on && !flushed_at_exit) flushed_at_exit = atexit(console_flush_cr) == 0;
}

int sim_uart_attach(unsigned id, int rfd, int wfd) {
    if (id >= NUM_UART) return -1;
    const sigset_t old = irq_block();
    Uart& u = uarts[id];
    if (u.rfd >= 0 && initialised) set_async(u.rfd, false);
    u.rfd = rfd;
    u.wfd = wfd;
    u.closed = false;
    if (rfd >= 0 && initialised) set_async(rfd, true);
    irq_unblock(old);
    return 0;
}

void sim_uart_feed(unsigned id, const void* bytes, size_t n) {
    if (id >= NUM_UART || !n) return;
    Uart& u = uarts[id];
    const u8* p = static_cast<const u8*>(bytes);
    const sigset_t old = irq_block();
    if (buffered(id)) {
        u.burst.push(p, n);
    } else {
        u.reg = p[n - 1];  // each byte overwrote the one before
    }
    irq_unblock(old);
    if (buffered(id)) irq_raise(IRQ_UART0 + id);
}

void sim_uart_queue(unsigned id, const void* bytes, size_t n) {
    if (id >= NUM_UART || !n) return;
    const sigset_t old = irq_block();
    uarts[id].line.push(static_cast<const u8*>(bytes), n);
    irq_unblock(old);
}

size_t sim_uart_queued(unsigned id) {
    if (id >= NUM_UART) return 0;
    const sigset_t old = irq_block();
    const size_t n = uarts[id].line.size();
    irq_unblock(old);
    return n;
}

void sim_uart_set_tx_hook(unsigned id, sim_tx_hook fn, void* ctx) {
    if (id >= NUM_UART) return;
    uarts[id].hook = fn;
    uarts[id].hook_ctx = ctx;
}

void sim_uart_capture(unsigned id, int enable) {
    if (id >= NUM_UART) return;
    uarts[id].capturing = enable != 0;
    uarts[id].cap_head = uarts[id].cap_count = 0;
}

size_t sim_uart_take(unsigned id, void* out, size_t max) {
    if (id >= NUM_UART) return 0;
    Uart& u = uarts[id];
    if (!out) return u.cap_count;
    size_t n = 0;
    u8* o = static_cast<u8*>(out);
    while (n < max && u.cap_count) {
        o[n++] = u.capture[u.cap_head];
        u.cap_head = (u.cap_head + 1) % CAPTURE_SIZE;
        u.cap_count--;
    }
    return n;
}

}  // extern "C"
