// Message formatting inside the core, and the chunk name shown in messages.
#include <stdio.h>
#include <string.h>
#include "format.h"
#include "intern.h"
#include "thread.h"

namespace kv {

// Two decimal digits per entry, "00" to "99": the digits are written two at
// a time from the end, one division by 100 for each pair.
static constexpr struct DigitPairs {
    char text[200];
    constexpr DigitPairs() : text() {
        for (int i = 0; i < 100; i++) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
} kDigitPairs;

static inline int decimal_digits(uint32_t m) {
    if (m < 100000u) {
        if (m < 100u) return m < 10u ? 1 : 2;
        return m < 1000u ? 3 : m < 10000u ? 4 : 5;
    }
    if (m < 10000000u) return m < 1000000u ? 6 : 7;
    return m < 100000000u ? 8 : m < 1000000000u ? 9 : 10;
}

// The magnitude is taken as unsigned, so the most negative number has one.
static inline uint32_t magnitude(lua_Number n) {
    return n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
}

int number_length(lua_Number n) { return decimal_digits(magnitude(n)) + (n < 0); }

// The text printf's "%ld" gives for a 32-bit number, without printf: the
// length first, then the digits from the end.
int write_number(char* out, lua_Number n) {
    static_assert(sizeof(lua_Number) == 4, "a number takes at most 11 characters");
    uint32_t m = magnitude(n);
    int len = decimal_digits(m) + (n < 0);
    char* at = out + len;
    while (m >= 100u) {
        uint32_t pair = m % 100u;
        m /= 100u;
        at -= 2;
        at[0] = kDigitPairs.text[2 * pair];
        at[1] = kDigitPairs.text[2 * pair + 1];
    }
    if (m >= 10u) {
        at -= 2;
        at[0] = kDigitPairs.text[2 * m];
        at[1] = kDigitPairs.text[2 * m + 1];
    } else {
        *--at = static_cast<char>('0' + m);
    }
    if (n < 0) *--at = '-';
    return len;
}

int format_number(char* buf, lua_Number n) {
    int len = write_number(buf, n);
    buf[len] = '\0';
    return len;
}

// Builds the text in pieces on the stack and joins them: each piece is a
// string on the stack, so nothing is reachable only from this frame.
const char* push_vfstring(lua_State* L, const char* fmt, va_list ap) {
    int pieces = 1;
    push_text(L, "", 0);
    for (;;) {
        const char* e = strchr(fmt, '%');
        if (e == nullptr) break;
        push_text(L, fmt, static_cast<size_t>(e - fmt));
        pieces++;
        char tmp[32];
        switch (e[1]) {
        case 's': {
            const char* s = va_arg(ap, const char*);
            if (s == nullptr) s = "(null)";
            push_text(L, s, strlen(s));
            break;
        }
        case 'c':
            tmp[0] = static_cast<char>(va_arg(ap, int));
            push_text(L, tmp, 1);
            break;
        case 'd':
        case 'f':
            push_text(L, tmp, static_cast<size_t>(format_number(tmp, static_cast<lua_Number>(va_arg(ap, int)))));
            break;
        case 'p':
            snprintf(tmp, sizeof tmp, "%p", va_arg(ap, void*));
            push_text(L, tmp, strlen(tmp));
            break;
        case '%': push_text(L, "%", 1); break;
        default:
            tmp[0] = '%';
            tmp[1] = e[1];
            push_text(L, tmp, e[1] ? 2 : 1);
            break;
        }
        pieces++;
        fmt = e[1] ? e + 2 : e + 1;
    }
    push_text(L, fmt, strlen(fmt));
    pieces++;
    concat_top(L, pieces);
    return str_data(string_of(L->top - 1));
}

const char* push_fstring(lua_State* L, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const char* s = push_vfstring(L, fmt, ap);
    va_end(ap);
    return s;
}

void chunk_id(char* out, const char* source, size_t size) {
    if (*source == '=') {
        strncpy(out, source + 1, size);
        out[size - 1] = '\0';
        return;
    }
    if (*source == '@') {
        source++;
        size_t l = strlen(source);
        size -= sizeof("...");
        strcpy(out, "");
        if (l > size) {
            source += l - size;
            strcat(out, "...");
        }
        strcat(out, source);
        return;
    }
    // A string chunk: its first line, cut to fit.
    size_t len = strcspn(source, "\n\r");
    size -= sizeof("[string \"...\"]");
    if (len > size) len = size;
    strcpy(out, "[string \"");
    if (source[len] != '\0') {
        strncat(out, source, len);
        strcat(out, "...");
    } else {
        strcat(out, source);
    }
    strcat(out, "\"]");
}

}  // namespace kv
