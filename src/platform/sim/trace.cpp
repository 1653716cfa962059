// The waveform trace writer (trace.h).
//
// The models report levels and settings through model_trace; this file
// turns them into timed changes. A pin change happens now. A word on a bus
// is laid out bit by bit from when its line is free (now, or the end of the
// word before it): the host runs a transfer at once, the wire takes its bit
// times. Those future changes wait in a queue ordered by time; PWM edges are
// made on demand from each channel's period and pulse. Everything up to the
// present is merged into time order and written, so the file's times never
// go back. Pin changes come after the SPI words queued before them, so a
// chip select frames its words as it does on the wire.
//
// The variables are declared at the end (only the signals that moved, or
// were asked for by name): the changes go to a side file while the board
// runs, and the finished file is the header followed by them.
//
// ADC conversions run in the simulated interrupt; they only go into a small
// ring there, which the main thread drains, so the writer itself never runs
// in a handler.
#include "trace.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <queue>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <vector>
#include "../chip_rates.h"
#include "model_trace.h"
#include "platform.h"
#include "port.h"
#include "trace_can_bits.h"

namespace sim {
namespace {

// ---- signals ----------------------------------------------------------------
enum : unsigned {
    SIG_GPIO = 0,  // port * 16 + pin
    SIG_PWM = SIG_GPIO + 7 * 16,
    SIG_UART = SIG_PWM + NUM_PWM,
    SIG_SPI = SIG_UART + NUM_UART,  // per interface: CLK, MOSI, MISO, CS
    SIG_CAN = SIG_SPI + NUM_SPI * 4,
    SIG_ADC = SIG_CAN + 1,
    SIG_COUNT = SIG_ADC + NUM_ADC
};
constexpr unsigned SPI_CLK = 0, SPI_MOSI = 1, SPI_MISO = 2, SPI_CS = 3;

struct Signal {
    char name[12];
    bool real;
    bool selected;
    bool used;       // had a change in the file
    bool named;      // asked for by name: declared even if it never moves
    char initial;    // value at time 0 ('0', '1', 'z')
    char now;        // last written value (wires)
    char scheduled;  // last queued value (wires)
    double rnow;     // last written value (reals)
};

Signal sigs[SIG_COUNT];

bool exists(unsigned s) {
    // SPI 1 has no chip select of the board's own.
    return !(s == SIG_SPI + 4 + SPI_CS);
}

void name_signals() {
    for (unsigned s = 0; s < SIG_COUNT; s++) {
        Signal& g = sigs[s];
        g = Signal{};
        g.initial = '0';
        if (s < SIG_PWM) {
            snprintf(g.name, sizeof g.name, "P%c_%u", 'A' + s / 16, s % 16);
            g.initial = 'z';
        } else if (s < SIG_UART) {
            snprintf(g.name, sizeof g.name, "PWM%u", s - SIG_PWM);
        } else if (s < SIG_SPI) {
            snprintf(g.name, sizeof g.name, "UART%u", s - SIG_UART);
            g.initial = '1';  // an idle line is high
        } else if (s < SIG_CAN) {
            static const char* const line[] = {"CLK", "MOSI", "MISO", "CS"};
            snprintf(g.name, sizeof g.name, "SPI%u_%s", (s - SIG_SPI) / 4, line[(s - SIG_SPI) % 4]);
            if ((s - SIG_SPI) % 4 == SPI_CS) g.initial = '1';
        } else if (s < SIG_ADC) {
            snprintf(g.name, sizeof g.name, "CAN0");
            g.initial = '1';  // recessive
        } else {
            snprintf(g.name, sizeof g.name, "ADC%u", s - SIG_ADC);
            g.real = true;
        }
        g.now = g.scheduled = g.initial;
    }
}

// The file's identifier of a signal: printable characters from '!'.
int ident(unsigned s, char* out) {
    if (s < 94) {
        out[0] = char('!' + s);
        return 1;
    }
    out[0] = char('!' + s / 94);
    out[1] = char('!' + s % 94);
    return 2;
}

// A word names a signal, "all", "GPIO" (every pin), or a group: a prefix of
// names that ends where a number or a line name begins ("SPI0" is SPI 0's
// lines, "UART" every UART, but "ADC1" is not ADC10).
bool matches(unsigned s, const char* w, size_t n) {
    const char* name = sigs[s].name;
    const size_t len = strlen(name);
    if (n == 3 && !strncasecmp(w, "all", 3)) return true;
    if (n == 4 && !strncasecmp(w, "GPIO", 4)) return s < SIG_PWM;
    if (n > len || strncasecmp(name, w, n)) return false;
    if (n == len) return true;
    if (s < SIG_PWM) return false;
    const char next = name[n], prev = w[n - 1];
    const bool digit_next = next >= '0' && next <= '9', digit_prev = prev >= '0' && prev <= '9';
    return next == '_' || (digit_next && !digit_prev);
}

bool select_word(const char* w, size_t n) {
    bool any = false;
    for (unsigned s = 0; s < SIG_COUNT; s++)
        if (exists(s) && matches(s, w, n)) {
            sigs[s].selected = any = true;
            sigs[s].named = !(n == 3 && !strncasecmp(w, "all", 3));
        }
    return any;
}

// ---- events -----------------------------------------------------------------
struct Event {
    u64 t;
    u64 seq;  // ties at one time keep the order they were made in
    u16 sig;
    char v;
    float r;
};
struct Later {
    bool operator()(const Event& a, const Event& b) const { return a.t != b.t ? a.t > b.t : a.seq > b.seq; }
};

struct Pwm {
    bool running;  // a square wave (0 < pulse < period, output on)
    u64 t0;        // start of the wave's first period
    u64 counts, high;
    u64 n;  // next edge: period n, falling when fall is set
    bool fall;
};

struct Uart {
    u32 baud;
    unsigned word;  // 8 or 9 bits, parity included
    int parity;
    unsigned stop;
    u64 busy;  // the line is free from then
};

struct AdcSample {
    u64 t;
    u16 ch, v;
};

struct Writer {
    bool on;
    bool stopped;  // a bound was reached: nothing more is written
    int out_fd, body_fd;
    char* path;
    char* body_path;
    u64 origin;  // the simulated clock when tracing started
    u64 from, to, max;
    u64 written;       // bytes of changes so far
    u64 done;          // changes up to this time are written
    u64 last_t;        // time of the last "#" written, ~0 for none
    bool from_dumped;  // the state at the window's start has been written
    u64 seq;
    u64 horizon;  // the latest time queued
    std::priority_queue<Event, std::vector<Event>, Later> queue;
    Pwm pwm[NUM_PWM];
    Uart uart[NUM_UART];
    u64 spi_busy[NUM_SPI];
    u64 can_busy;
    u16 gpio_out[7], gpio_latch[7];
    char buf[1 << 16];
    size_t fill;
};

Writer w;

constexpr unsigned ADC_RING = 1024;
AdcSample adc_ring[ADC_RING];
std::atomic<unsigned> adc_head{0}, adc_tail{0};

u64 now_ns() { return clock_ns() - w.origin; }

bool write_all(int fd, const char* p, size_t n) {
    while (n) {
        const ssize_t r = write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

void stop(const char* why, u64 t);

// A side file that cannot take more (a full disk) ends the trace there.
void flush_buf() {
    if (w.fill && !write_all(w.body_fd, w.buf, w.fill) && !w.stopped) {
        char why[96];
        snprintf(why, sizeof why, "cannot write %s (%s)", w.body_path, strerror(errno));
        stop(why, w.last_t == ~0ull ? 0 : w.last_t);
    }
    w.fill = 0;
}

void put(const char* s, size_t n) {
    if (w.fill + n > sizeof w.buf) flush_buf();
    memcpy(w.buf + w.fill, s, n);
    w.fill += n;
    w.written += n;
}

void put_u64(u64 v) {
    char tmp[24];
    int n = 0;
    do {
        tmp[sizeof tmp - 1 - n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    put(tmp + sizeof tmp - n, size_t(n));
}

void stop(const char* why, u64 t) {
    if (w.stopped) return;
    w.stopped = true;
    // Straight to the host's standard error: the board's own streams are
    // its console.
    const char* eol = isatty(STDERR_FILENO) ? "\r\n" : "\n";
    char msg[160];
    const int n = snprintf(msg,
                           sizeof msg,
                           "kivo: trace stopped at %llu.%06llu ms: %s%s",
                           (unsigned long long)(t / 1000000),
                           (unsigned long long)(t % 1000000),
                           why,
                           eol);
    if (n > 0) write_all(STDERR_FILENO, msg, size_t(n) < sizeof msg ? size_t(n) : sizeof msg - 1);
}

void put_time(u64 t) {
    if (t == w.last_t) return;
    put("#", 1);
    put_u64(t);
    put("\n", 1);
    w.last_t = t;
}

void put_value(unsigned s) {
    const Signal& g = sigs[s];
    char id[2];
    const int n = ident(s, id);
    if (g.real) {
        char tmp[32];
        const int k = snprintf(tmp, sizeof tmp, "r%.6g ", g.rnow);
        put(tmp, size_t(k));
    } else {
        put(&g.now, 1);
    }
    put(id, size_t(n));
    put("\n", 1);
}

// The window opens: every signal's value at that moment.
void dump_at_from() {
    w.from_dumped = true;
    if (w.from == 0) return;
    put_time(w.from);
    for (unsigned s = 0; s < SIG_COUNT; s++)
        if (sigs[s].used) put_value(s);
}

void emit(u64 t, unsigned s, char v, float r) {
    Signal& g = sigs[s];
    if (g.real ? g.used && double(r) == g.rnow : v == g.now) return;
    // The state at the window's start is the one before this change.
    if (!w.stopped && !w.from_dumped && t >= w.from) dump_at_from();
    if (g.real)
        g.rnow = r;
    else
        g.now = v;
    g.used = true;
    if (w.stopped || t < w.from) return;
    if (w.to && t > w.to) {
        put_time(w.to);  // the file ends where the window does
        stop("the end of the trace window", w.to);
        return;
    }
    // Room for this change and the time that ends the file.
    if (w.written + 64 > w.max) {
        char why[64];
        snprintf(why, sizeof why, "the size limit of %llu bytes", (unsigned long long)w.max);
        put_time(t);
        stop(why, t);
        return;
    }
    put_time(t);
    put_value(s);
}

// ---- PWM edges ----------------------------------------------------------------
u64 pwm_edge(const Pwm& p) {
    // Timer counts since the wave began, in whole seconds and the rest, so
    // that no product overflows however long the wave runs.
    const u64 counts = p.n * p.counts + (p.fall ? p.high : 0);
    const u64 hz = CHIP_TIMER_HZ;
    return p.t0 + counts / hz * 1000000000ull + counts % hz * 1000000000ull / hz;
}

// Writes every change up to time t, in time order.
void advance(u64 t) {
    for (;;) {
        u64 best = ~0ull;
        int pick = -1;  // -1 the queue, else a PWM channel
        if (!w.queue.empty()) best = w.queue.top().t;
        for (unsigned i = 0; i < NUM_PWM; i++) {
            if (!w.pwm[i].running || w.stopped) continue;
            const u64 e = pwm_edge(w.pwm[i]);
            if (e < best) {
                best = e;
                pick = int(i);
            }
        }
        if (best > t || best == ~0ull) break;
        if (pick < 0) {
            const Event e = w.queue.top();
            w.queue.pop();
            emit(e.t, e.sig, e.v, e.r);
        } else {
            Pwm& p = w.pwm[pick];
            emit(best, SIG_PWM + unsigned(pick), p.fall ? '0' : '1', 0);
            if (p.fall) p.n++;
            p.fall = !p.fall;
        }
        if (w.stopped && w.queue.empty()) break;
    }
    if (t > w.done) w.done = t;
}

void schedule(u64 t, unsigned s, char v, float r = 0) {
    Signal& g = sigs[s];
    if (!g.real) {
        if (g.scheduled == v) return;
        g.scheduled = v;
    }
    if (t < w.done) t = w.done;
    if (t > w.horizon) w.horizon = t;
    w.queue.push(Event{t, w.seq++, u16(s), v, r});
}

void drain_adc() {
    unsigned tail = adc_tail.load(std::memory_order_relaxed);
    const unsigned head = adc_head.load(std::memory_order_acquire);
    while (tail != head) {
        const AdcSample& a = adc_ring[tail % ADC_RING];
        schedule(a.t, SIG_ADC + a.ch, 0, float(a.v) * 3.3f / 4095.0f);
        tail++;
    }
    adc_tail.store(tail, std::memory_order_release);
}

// Bus words queued far ahead (a host that clocks SPI faster than its bit
// rate) are bounded: past QUEUE_MAX changes the oldest are written out and
// the trace's present moves on to them, so every later change comes after.
constexpr size_t QUEUE_MAX = 1u << 20;

// Every entry from the models: brings the file up to the present, and
// returns the present (the simulated clock, or later when the queue ran
// ahead).
u64 enter() {
    const u64 t = now_ns();
    drain_adc();
    advance(t);
    if (w.queue.size() > QUEUE_MAX)
        while (w.queue.size() > QUEUE_MAX / 2) advance(w.queue.top().t);
    return t > w.done ? t : w.done;
}

bool wanted(unsigned s) { return w.on && !w.stopped && sigs[s].selected; }

// ---- the models' reports --------------------------------------------------------
void do_gpio(unsigned port, u16 outputs, u16 latch) {
    if (!w.on || w.stopped || port >= 7) return;
    const u16 changed = u16((outputs ^ w.gpio_out[port]) | ((latch ^ w.gpio_latch[port]) & outputs));
    w.gpio_out[port] = outputs;
    w.gpio_latch[port] = latch;
    if (!changed) return;
    u64 t = enter();
    for (u64 b : w.spi_busy) t = b > t ? b : t;
    for (unsigned pin = 0; pin < 16; pin++) {
        if (!(changed >> pin & 1u)) continue;
        const char v = !(outputs >> pin & 1u) ? 'z' : (latch >> pin & 1u) ? '1' : '0';
        const unsigned s = SIG_GPIO + port * 16 + pin;
        if (sigs[s].selected) schedule(t, s, v);
        // The card's chip select, PA8, is SPI 0's.
        if (port == 0 && pin == 8 && sigs[SIG_SPI + SPI_CS].selected)
            schedule(t, SIG_SPI + SPI_CS, v == '0' ? '0' : '1');
    }
}

void do_pwm(u32 counts, const u32* pulse, unsigned enabled) {
    if (!w.on || w.stopped) return;
    const u64 t = enter();
    for (unsigned i = 0; i < NUM_PWM; i++) {
        if (!sigs[SIG_PWM + i].selected) continue;
        Pwm& p = w.pwm[i];
        const bool on = enabled >> i & 1u;
        const bool wave = on && pulse[i] > 0 && pulse[i] < counts;
        // The same wave keeps its phase; a new one starts its period now.
        if (wave && p.running && p.counts == counts && p.high == pulse[i]) continue;
        p = Pwm{wave, t, counts, pulse[i], 0, true};
        // Everything up to now is written: the new level goes straight out.
        emit(t, SIG_PWM + i, on && pulse[i] > 0 ? '1' : '0', 0);
    }
}

void do_uart_setup(unsigned id, u32 baud, int databits, int parity, int stopbits) {
    if (id >= NUM_UART) return;
    Uart& u = w.uart[id];
    u.baud = baud;
    u.word = databits == 9 ? 9 : 8;
    u.parity = parity;
    u.stop = stopbits == PLATFORM_UART_STOPBITS_1 ? 1 : 2;
}

void do_uart_tx(unsigned id, u8 byte) {
    if (id >= NUM_UART || !wanted(SIG_UART + id)) return;
    Uart& u = w.uart[id];
    if (!u.baud) return;
    const u64 now = enter();
    const u64 start = u.busy > now ? u.busy : now;
    // The frame's levels: start bit, the word LSB first (its top bit is the
    // parity when parity is on), stop bits.
    u8 bits[16];
    unsigned n = 0;
    bits[n++] = 0;
    const bool par = u.parity == PLATFORM_UART_PARITY_EVEN || u.parity == PLATFORM_UART_PARITY_ODD;
    const unsigned data = par ? u.word - 1 : u.word;
    unsigned ones = 0;
    for (unsigned i = 0; i < data; i++) {
        const u8 b = i < 8 ? u8(byte >> i & 1u) : 0;
        ones += b;
        bits[n++] = b;
    }
    if (par) bits[n++] = u8((ones & 1u) ^ (u.parity == PLATFORM_UART_PARITY_ODD ? 1u : 0u));
    for (unsigned i = 0; i < u.stop; i++) bits[n++] = 1;
    const unsigned s = SIG_UART + id;
    for (unsigned i = 0; i < n; i++) schedule(start + u64(i) * 1000000000ull / u.baud, s, bits[i] ? '1' : '0');
    u.busy = start + u64(n) * 1000000000ull / u.baud;
    if (u.busy > w.horizon) w.horizon = u.busy;  // the stop bits end the file at the earliest
}

void do_spi(unsigned id, u32 out, u32 in, u32 clock, unsigned cpol, unsigned cpha, unsigned databits) {
    if (id >= NUM_SPI || !w.on || w.stopped || !clock) return;
    const unsigned base = SIG_SPI + id * 4;
    if (!sigs[base + SPI_CLK].selected && !sigs[base + SPI_MOSI].selected && !sigs[base + SPI_MISO].selected) return;
    const u64 now = enter();
    const u64 start = w.spi_busy[id] > now ? w.spi_busy[id] : now;
    const char idle = cpol ? '1' : '0', active = cpol ? '0' : '1';
    // Half bit k of the word starts at start + k / (2 clock) s.
    auto half = [&](u64 k) { return start + k * 1000000000ull / (2ull * clock); };
    const bool c = sigs[base + SPI_CLK].selected, mo = sigs[base + SPI_MOSI].selected,
               mi = sigs[base + SPI_MISO].selected;
    if (c) schedule(start, base + SPI_CLK, idle);
    for (unsigned i = 0; i < databits; i++) {
        const unsigned bit = databits - 1 - i;  // most significant bit first
        const char o = (out >> bit & 1u) ? '1' : '0', r = (in >> bit & 1u) ? '1' : '0';
        // Mode 0/2: data is set half a bit before the leading edge samples
        // it; mode 1/3: data changes on the leading edge, sampled on the
        // trailing one.
        const u64 lead = cpha ? half(2 * i) : half(2 * i + 1);
        const u64 trail = cpha ? half(2 * i + 1) : half(2 * i + 2);
        const u64 data_t = cpha ? lead : half(2 * i);
        if (mo) schedule(data_t, base + SPI_MOSI, o);
        if (mi) schedule(data_t, base + SPI_MISO, r);
        if (c) {
            schedule(lead, base + SPI_CLK, active);
            schedule(trail, base + SPI_CLK, idle);
        }
    }
    w.spi_busy[id] = half(2ull * databits);
    if (w.spi_busy[id] > w.horizon) w.horizon = w.spi_busy[id];
}

void do_can(const can_model_frame* f, u32 bitrate, int acked) {
    if (!wanted(SIG_CAN) || !bitrate) return;
    const u64 now = enter();
    const u64 start = w.can_busy > now ? w.can_busy : now;
    u8 bits[CAN_FRAME_MAX_BITS];
    const unsigned n = can_frame_bits(*f, acked != 0, bits);
    for (unsigned i = 0; i < n; i++) schedule(start + u64(i) * 1000000000ull / bitrate, SIG_CAN, bits[i] ? '1' : '0');
    w.can_busy = start + u64(n) * 1000000000ull / bitrate;
    if (w.can_busy > w.horizon) w.horizon = w.can_busy;  // end of frame and intermission
}

void do_adc(unsigned ch, u16 value) {
    if (ch >= NUM_ADC || !wanted(SIG_ADC + ch)) return;
    if (irq_in_handler()) {
        const unsigned head = adc_head.load(std::memory_order_relaxed);
        if (head - adc_tail.load(std::memory_order_acquire) >= ADC_RING) return;  // full: dropped
        adc_ring[head % ADC_RING] = AdcSample{now_ns(), u16(ch), value};
        adc_head.store(head + 1, std::memory_order_release);
        return;
    }
    const u64 t = enter();
    schedule(t, SIG_ADC + ch, 0, float(value) * 3.3f / 4095.0f);
}

// Every report runs inside these wrappers: a signal that ends the process
// while one is half done waits for its end (see on_end_signal).
volatile sig_atomic_t busy = 0;
volatile sig_atomic_t ending = 0;

void leave() {
    busy = 0;
    if (ending) raise(ending);
}

void on_gpio(unsigned port, u16 o, u16 l) {
    busy = 1;
    do_gpio(port, o, l);
    leave();
}
void on_pwm(u32 c, const u32* p, unsigned e) {
    busy = 1;
    do_pwm(c, p, e);
    leave();
}
void on_spi(unsigned id, u32 o, u32 i, u32 c, unsigned p, unsigned h, unsigned b) {
    busy = 1;
    do_spi(id, o, i, c, p, h, b);
    leave();
}
void on_can(const can_model_frame* f, u32 r, int a) {
    busy = 1;
    do_can(f, r, a);
    leave();
}
void on_uart_setup(unsigned id, u32 b, int d, int p, int s) {
    busy = 1;
    do_uart_setup(id, b, d, p, s);
    leave();
}
void on_uart_tx(unsigned id, u8 b) {
    busy = 1;
    do_uart_tx(id, b);
    leave();
}
// Conversions report from the interrupt too: they only touch the ring there.
void on_adc(unsigned ch, u16 v) {
    if (irq_in_handler()) {
        do_adc(ch, v);
        return;
    }
    busy = 1;
    do_adc(ch, v);
    leave();
}

const model_trace_sink sink = {on_gpio, on_pwm, on_spi, on_can, on_adc, on_uart_setup, on_uart_tx};

constexpr int END_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction end_previous[3];

// Ctrl+C, a kill or a hang-up still leave a complete file: the writer
// finishes (plain system calls, no allocation) and the signal goes on to
// what handled it before.
void on_end_signal(int sig) {
    if (busy) {
        ending = sig;  // leave() raises it again once the report is done
        return;
    }
    for (unsigned i = 0; i < 3; i++)
        if (END_SIGNALS[i] == sig) sigaction(sig, &end_previous[i], nullptr);
    sim_trace_finish();
    raise(sig);
}

bool write_header(int fd) {
    bool ok = true;
    char line[128];
    const char head[] = "$version Kivo simulated board $end\n$timescale 1 ns $end\n$scope module board $end\n";
    ok = write_all(fd, head, sizeof head - 1) && ok;
    for (unsigned s = 0; s < SIG_COUNT; s++) {
        const Signal& g = sigs[s];
        if (!exists(s) || !(g.used || g.named)) continue;
        char id[3] = {0, 0, 0};
        ident(s, id);
        const int n = snprintf(line,
                               sizeof line,
                               "$var %s %s %s %s $end\n",
                               g.real ? "real" : "wire",
                               g.real ? "64" : "1",
                               id,
                               g.name);
        ok = write_all(fd, line, size_t(n)) && ok;
    }
    const char mid[] = "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    ok = write_all(fd, mid, sizeof mid - 1) && ok;
    for (unsigned s = 0; s < SIG_COUNT; s++) {
        const Signal& g = sigs[s];
        if (!exists(s) || !(g.used || g.named)) continue;
        char id[3] = {0, 0, 0};
        ident(s, id);
        const int n = g.real ? snprintf(line, sizeof line, "r0 %s\n", id)
                             : snprintf(line, sizeof line, "%c%s\n", g.initial, id);
        ok = write_all(fd, line, size_t(n)) && ok;
    }
    return write_all(fd, "$end\n", 5) && ok;
}

}  // namespace
}  // namespace sim

using namespace sim;

extern "C" {

int sim_trace_start(const char* path, const sim_trace_options* opt, char* err, size_t errlen) {
    if (w.on) {
        snprintf(err, errlen, "a trace is already running");
        return -1;
    }
    name_signals();
    if (opt && opt->signals && *opt->signals) {
        const char* p = opt->signals;
        while (*p) {
            const char* e = strchr(p, ',');
            const size_t n = e ? size_t(e - p) : strlen(p);
            if (n && !select_word(p, n)) {
                snprintf(err, errlen, "--trace-signals: no signal %.*s", int(n), p);
                return -1;
            }
            p += n + (e ? 1 : 0);
        }
    } else {
        for (Signal& g : sigs) g.selected = true;
    }
    const size_t plen = strlen(path);
    w.path = static_cast<char*>(malloc(plen + 1));
    w.body_path = static_cast<char*>(malloc(plen + 8));
    if (!w.path || !w.body_path) {
        snprintf(err, errlen, "out of memory");
        return -1;
    }
    memcpy(w.path, path, plen + 1);
    snprintf(w.body_path, plen + 8, "%s.part", path);
    w.out_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (w.out_fd < 0) {
        snprintf(err, errlen, "--trace %s: %s", path, strerror(errno));
        return -1;
    }
    w.body_fd = open(w.body_path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (w.body_fd < 0) {
        snprintf(err, errlen, "--trace %s: %s", w.body_path, strerror(errno));
        close(w.out_fd);
        return -1;
    }
    // A fresh writer (a process may trace more than once, one at a time).
    w.stopped = w.from_dumped = false;
    w.written = w.done = w.seq = w.horizon = w.can_busy = 0;
    w.fill = 0;
    w.queue = {};
    for (Pwm& p : w.pwm) p = Pwm{};
    for (u64& b : w.spi_busy) b = 0;
    for (unsigned i = 0; i < 7; i++) w.gpio_out[i] = w.gpio_latch[i] = 0;
    adc_tail.store(adc_head.load());
    w.origin = clock_ns();
    w.from = opt ? opt->from_ns : 0;
    w.to = opt ? opt->to_ns : 0;
    w.max = opt && opt->max_bytes ? opt->max_bytes : u64(SIM_TRACE_DEFAULT_MAX);
    w.last_t = ~0ull;
    for (Uart& u : w.uart) u = Uart{};
    // The console runs at its start-up format before any program sets it.
    w.uart[1] = Uart{57600, 8, PLATFORM_UART_PARITY_NONE, 1, 0};
    w.on = true;
    model_trace = &sink;
    static bool hooked = false;
    if (hooked) return 0;
    hooked = true;
    atexit(sim_trace_finish);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    for (unsigned i = 0; i < 3; i++) sigaction(END_SIGNALS[i], &sa, &end_previous[i]);
    return 0;
}

void sim_trace_finish(void) {
    if (!w.on) return;
    const u64 t = enter();
    // What is still on the wires finishes, and the PWM waves run to the
    // same end.
    const u64 end = w.horizon > t ? w.horizon : t;
    advance(end);
    model_trace = nullptr;
    w.on = false;
    if (!w.stopped) {
        const u64 last = w.to && end > w.to ? w.to : end;
        if (!w.from_dumped && last >= w.from) dump_at_from();
        put_time(last);
    }
    flush_buf();
    bool ok = write_header(w.out_fd) && lseek(w.body_fd, 0, SEEK_SET) == 0;
    char tmp[1 << 16];
    while (ok) {
        const ssize_t r = read(w.body_fd, tmp, sizeof tmp);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) break;
        ok = r > 0 && write_all(w.out_fd, tmp, size_t(r));
    }
    const int err = errno;
    close(w.body_fd);
    ok = close(w.out_fd) == 0 && ok;
    if (ok) {
        unlink(w.body_path);
    } else {
        // The changes stay in the side file: nothing that was traced is lost.
        char msg[512];
        const int n = snprintf(msg,
                               sizeof msg,
                               "kivo: --trace %s: cannot write it (%s); the changes are in %s\n",
                               w.path,
                               strerror(err),
                               w.body_path);
        if (n > 0) write_all(STDERR_FILENO, msg, size_t(n) < sizeof msg ? size_t(n) : sizeof msg - 1);
    }
    free(w.path);
    free(w.body_path);
    w.path = w.body_path = nullptr;
}

int sim_trace_parse_time(const char* s, u64* ns) {
    char* end = nullptr;
    errno = 0;
    const double v = strtod(s, &end);
    if (errno || end == s || v < 0) return -1;
    double scale;
    if (!strcmp(end, "ns"))
        scale = 1;
    else if (!strcmp(end, "us"))
        scale = 1e3;
    else if (!strcmp(end, "ms"))
        scale = 1e6;
    else if (!strcmp(end, "s"))
        scale = 1e9;
    else
        return -1;
    const double r = v * scale;
    if (r > 1.8e19) return -1;
    *ns = u64(r + 0.5);
    return 0;
}

int sim_trace_parse_size(const char* s, u64* bytes) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(s, &end, 10);
    if (errno || end == s || s[0] == '-') return -1;
    u64 scale = 1;
    if (!strcmp(end, "K"))
        scale = 1ull << 10;
    else if (!strcmp(end, "M"))
        scale = 1ull << 20;
    else if (!strcmp(end, "G"))
        scale = 1ull << 30;
    else if (*end)
        return -1;
    if (v > ~0ull / scale) return -1;
    *bytes = v * scale;
    return 0;
}

}  // extern "C"
