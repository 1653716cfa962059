// Message formatting inside the core, and the chunk name shown in messages.
#include <stdio.h>
#include <string.h>
#include "format.h"
#include "intern.h"
#include "thread.h"

namespace kv {

// The text printf's "%ld" gives for a 32-bit number, without printf: the
// length is found first, then the digits are written from the end. The
// magnitude is taken as unsigned, so the most negative number has one too.
int format_number(char* buf, lua_Number n) {
    static_assert(sizeof(lua_Number) == 4, "a number takes at most 11 characters");
    uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    int len = n < 0 ? 2 : 1;
    for (uint32_t p = 10; m >= p; p *= 10) {
        len++;
        if (p == 1000000000u) break;   // the next power does not fit
    }
    char* at = buf + len;
    *at = '\0';
    do {
        *--at = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (n < 0) *--at = '-';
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
            case '%':
                push_text(L, "%", 1);
                break;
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

} // namespace kv
