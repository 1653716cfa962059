// string.format for integer Lua: conversions c, d, i, o, u, x, X on the
// 32-bit number, q and s on strings, and %%. Flags "-+ #0" (at most five),
// width and precision of at most two digits each, so one conversion never
// produces more than 99 + 99 + a few bytes before its text.
//
// Numbers are formatted here rather than by the runtime library: the
// result is the same on every build (the board's library has no 64-bit
// conversions), d and i are signed and o, u, x, X see the 32 bits unsigned.
#include "string_format.h"
#include <string.h>
#include "lauxlib.h"

namespace kivo::strlib {
namespace {

struct Spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    int precision = -1;  // -1: none given
    char conv = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the flags, width and precision after a '%'; returns the position of
// the conversion letter.
const char* read_spec(lua_State* L, const char* f, const char* end, Spec& spec) {
    const char* flags = f;
    for (; f < end; f++) {
        switch (*f) {
        case '-': spec.left = true; continue;
        case '+': spec.plus = true; continue;
        case ' ': spec.space = true; continue;
        case '#': spec.alt = true; continue;
        case '0': spec.zero = true; continue;
        default: break;
        }
        break;
    }
    if (f - flags > 5) luaL_error(L, "invalid format (repeated flags)");
    for (int i = 0; i < 2 && f < end && is_digit(*f); i++) spec.width = spec.width * 10 + (*f++ - '0');
    if (f < end && *f == '.') {
        f++;
        spec.precision = 0;
        for (int i = 0; i < 2 && f < end && is_digit(*f); i++) spec.precision = spec.precision * 10 + (*f++ - '0');
    }
    if (f < end && is_digit(*f)) luaL_error(L, "invalid format (width or precision too long)");
    return f;
}

void add_padding(luaL_Buffer* b, char c, int n) {
    for (; n > 0; n--) luaL_addchar(b, c);
}

// Puts text (with its prefix: sign or 0x) into width, as printf does.
void add_field(luaL_Buffer* b, const Spec& spec, const char* prefix, size_t lprefix, const char* text, size_t ltext,
               bool zero_pad) {
    int pad = spec.width - int(lprefix + ltext);
    if (!spec.left && !zero_pad) add_padding(b, ' ', pad);
    luaL_addlstring(b, prefix, lprefix);
    if (!spec.left && zero_pad) add_padding(b, '0', pad);
    luaL_addlstring(b, text, ltext);
    if (spec.left) add_padding(b, ' ', pad);
}

void add_integer(luaL_Buffer* b, const Spec& spec, lua_Number v) {
    char prefix[2];
    size_t lprefix = 0;
    uint32_t magnitude;
    unsigned base = 10;
    bool is_signed = spec.conv == 'd' || spec.conv == 'i';
    if (is_signed) {
        magnitude = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
        if (v < 0)
            prefix[lprefix++] = '-';
        else if (spec.plus)
            prefix[lprefix++] = '+';
        else if (spec.space)
            prefix[lprefix++] = ' ';
    } else {
        magnitude = uint32_t(v);
        if (spec.conv == 'o')
            base = 8;
        else if (spec.conv == 'x' || spec.conv == 'X')
            base = 16;
        if (spec.alt && base == 16 && magnitude != 0) {
            prefix[lprefix++] = '0';
            prefix[lprefix++] = spec.conv;
        }
    }
    const char* digits = spec.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char text[112];  // up to 99 digits of precision
    char* end = text + sizeof text;
    char* d = end;
    for (uint32_t x = magnitude; x != 0; x /= base) *--d = digits[x % base];
    int precision = spec.precision < 0 ? 1 : spec.precision;  // printf's default: at least one digit
    while (end - d < precision) *--d = '0';
    if (spec.alt && base == 8 && (d == end || *d != '0')) *--d = '0';
    add_field(b, spec, prefix, lprefix, d, size_t(end - d), spec.zero && spec.precision < 0);
}

// %q: a string literal that reads back as the same bytes.
void add_quoted(luaL_Buffer* b, const char* s, size_t l) {
    luaL_addchar(b, '"');
    for (size_t i = 0; i < l; i++) {
        switch (s[i]) {
        case '"':
        case '\\':
        case '\n':
            luaL_addchar(b, '\\');
            luaL_addchar(b, s[i]);
            break;
        case '\r': luaL_addlstring(b, "\\r", 2); break;
        case '\0': luaL_addlstring(b, "\\000", 4); break;
        default: luaL_addchar(b, s[i]); break;
        }
    }
    luaL_addchar(b, '"');
}

}  // namespace

int format(lua_State* L) {
    int top = lua_gettop(L);
    int arg = 1;
    size_t lf;
    const char* f = luaL_checklstring(L, 1, &lf);
    const char* end = f + lf;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while (f < end) {
        const char* pct = static_cast<const char*>(memchr(f, '%', size_t(end - f)));
        if (pct == nullptr) {
            luaL_addlstring(&b, f, size_t(end - f));
            break;
        }
        luaL_addlstring(&b, f, size_t(pct - f));
        f = pct + 1;
        if (f < end && *f == '%') {
            luaL_addchar(&b, '%');
            f++;
            continue;
        }
        if (++arg > top) luaL_argerror(L, arg, "no value");
        Spec spec;
        f = read_spec(L, f, end, spec);
        spec.conv = f < end ? *f++ : '\0';
        switch (spec.conv) {
        case 'c': {
            char c = static_cast<char>(luaL_checknumber(L, arg));
            add_field(&b, spec, "", 0, &c, 1, false);
            break;
        }
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X': add_integer(&b, spec, luaL_checknumber(L, arg)); break;
        case 'q': {
            size_t l;
            const char* s = luaL_checklstring(L, arg, &l);
            add_quoted(&b, s, l);
            break;
        }
        case 's': {
            size_t l;
            const char* s = luaL_checklstring(L, arg, &l);
            if (spec.precision >= 0 && size_t(spec.precision) < l) l = size_t(spec.precision);
            if (spec.width <= int(l)) {
                // the whole value, as one piece when it is long
                if (l == lua_objlen(L, arg) && l >= LUAL_BUFFERSIZE) {
                    lua_pushvalue(L, arg);
                    luaL_addvalue(&b);
                } else {
                    luaL_addlstring(&b, s, l);
                }
            } else {
                add_field(&b, spec, "", 0, s, l, false);
            }
            break;
        }
        default: {
            // the letter, or nothing when the format ends after the '%'
            char letter[2] = {spec.conv, '\0'};
            luaL_error(L, "invalid option '%%%s' to 'format'", letter);
        }
        }
    }
    luaL_pushresult(&b);
    return 1;
}

}  // namespace kivo::strlib
