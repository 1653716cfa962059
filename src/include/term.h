// ANSI terminal output and key decoding.
#pragma once
#include "type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*p_term_out)(u8 data);
typedef int (*p_term_in)(int mode);
typedef int (*p_term_translate)(int data);

// Numbering starts from 255 so that KC_UP is 256 and KC_UNKNOWN 276: no key code can equal a plain
// u8 character, and one int can carry either.
enum {
    term_dummy = 255,
    KC_UP,
    KC_DOWN,
    KC_LEFT,
    KC_RIGHT,
    KC_HOME,
    KC_END,
    KC_PAGEUP,
    KC_PAGEDOWN,
    KC_ENTER,
    KC_TAB,
    KC_BACKSPACE,
    KC_ESC,
    KC_CTRL_Z,
    KC_CTRL_A,
    KC_CTRL_E,
    KC_CTRL_C,
    KC_CTRL_T,
    KC_CTRL_U,
    KC_CTRL_K,
    KC_DEL,
    KC_UNKNOWN
};
// These bounds follow the enum's order, so a new key belongs between KC_UP and KC_UNKNOWN; one
// added after KC_UNKNOWN would fall outside the range.
enum { TERM_FIRST_KEY = KC_UP, TERM_LAST_KEY = KC_UNKNOWN };
enum { TERM_INPUT_DONT_WAIT = 0, TERM_INPUT_WAIT = 1 };

void term_init(unsigned lines, unsigned cols, p_term_out term_out_func, p_term_in term_in_func,
               p_term_translate term_translate_func);
void term_putch(u8 ch);
void term_putstr(const char* str, unsigned size);
void term_clrscr(void);
void term_clreol(void);
void term_gotoxy(unsigned x, unsigned y);
void term_up(unsigned delta);
void term_down(unsigned delta);
void term_right(unsigned delta);
void term_left(unsigned delta);
unsigned term_get_lines(void);
unsigned term_get_cols(void);
unsigned term_get_cx(void);
unsigned term_get_cy(void);
// Keep the result in an int: narrowed to u8, KC_UP (256) would become 0.
int term_getch(int mode);

// Console key translation (common layer).
int term_translate(int data);

#ifdef __cplusplus
}
#endif
