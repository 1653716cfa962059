// ANSI terminal output and key input over byte functions handed in at
// start-up. The tracked cursor follows only the operations below; bytes
// written with term_putstr or by standard output do not move it.
#include <stdarg.h>
#include "term.h"

namespace {

unsigned term_num_lines;
unsigned term_num_cols;
unsigned term_cx;
unsigned term_cy;
p_term_out term_out;
p_term_in term_in;
p_term_translate term_xlate;

// ESC "[" followed by the expanded format. The expansion gets 12 bytes
// including its terminator, so a longer sequence is cut rather than
// overrunning the 15-byte buffer. Only "%u" is expanded: the sequences
// need nothing else, and this keeps the formatted-output code of the
// runtime library out of the terminal.
constexpr unsigned TERM_SEQ_SIZE = 15;
constexpr unsigned TERM_SEQ_PARAMS = 12;

void term_ansi(const char* fmt, ...) {
    char seq[TERM_SEQ_SIZE];
    seq[0] = '\x1B';
    seq[1] = '[';
    char* out = seq + 2;
    char* const last = out + TERM_SEQ_PARAMS - 1;  // where the terminator must go at the latest
    va_list ap;
    va_start(ap, fmt);
    for (; *fmt && out < last; fmt++) {
        if (fmt[0] == '%' && fmt[1] == 'u') {
            fmt++;
            unsigned v = va_arg(ap, unsigned);
            char digits[10];
            int n = 0;
            do {
                digits[n++] = static_cast<char>('0' + v % 10);
                v /= 10;
            } while (v);
            while (n && out < last) *out++ = digits[--n];
        } else {
            *out++ = *fmt;
        }
    }
    va_end(ap);
    *out = '\0';
    term_putstr(seq, static_cast<unsigned>(out - seq));
}

}  // namespace

extern "C" {

void term_init(unsigned lines, unsigned cols, p_term_out term_out_func, p_term_in term_in_func,
               p_term_translate term_translate_func) {
    term_num_lines = lines;
    term_num_cols = cols;
    term_out = term_out_func;
    term_in = term_in_func;
    term_xlate = term_translate_func;
    term_cx = term_cy = 0;
}

void term_putch(u8 ch) {
    if (term_out) term_out(ch);
    if (ch == '\n') {
        term_cx = 0;
        if (term_cy < term_num_lines) term_cy++;
    }
}

void term_putstr(const char* str, unsigned size) {
    if (!term_out) return;
    while (size--) term_out(static_cast<u8>(*str++));
}

void term_clrscr(void) {
    term_ansi("2J");
    term_cx = term_cy = 0;
}

void term_clreol(void) { term_ansi("K"); }

void term_gotoxy(unsigned x, unsigned y) {
    term_ansi("%u;%uH", y, x);
    term_cx = x;
    term_cy = y;
}

// The tracked position is not clamped: moving past column or line 0 wraps
// the unsigned value, and the terminal itself stops at its border.
void term_up(unsigned delta) {
    term_ansi("%uA", delta);
    term_cy -= delta;
}

void term_down(unsigned delta) {
    term_ansi("%uB", delta);
    term_cy += delta;
}

void term_right(unsigned delta) {
    term_ansi("%uC", delta);
    term_cx += delta;
}

void term_left(unsigned delta) {
    term_ansi("%uD", delta);
    term_cx -= delta;
}

unsigned term_get_lines(void) { return term_num_lines; }
unsigned term_get_cols(void) { return term_num_cols; }
unsigned term_get_cx(void) { return term_cx; }
unsigned term_get_cy(void) { return term_cy; }

int term_getch(int mode) {
    if (!term_in) return -1;
    int c = term_in(mode);
    if (c == -1) return -1;
    return term_xlate ? term_xlate(c) : c;
}

}  // extern "C"
