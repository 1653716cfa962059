// pack: conversion between Lua values and binary strings by a format.
//
// A format is a sequence of items: one letter, then an optional decimal
// count. Multi-byte items (the length prefixes of p, P and a included) are
// written and read in the current byte order, which starts little-endian in
// every call. Bytes are assembled by shifts, so the code does not depend on
// the byte order of the machine it runs on.
#include <limits.h>
#include <string.h>
#include "lauxlib.h"
#include "modules.h"

namespace {

enum class Order { little, big };

// Counts saturate here: no repetition can do more work than the data or the
// arguments allow, so a larger count only has to stay representable.
constexpr size_t MAX_COUNT = 0x7FFFFFFF;

struct Item {
    char letter;
    size_t count;
};

bool isdigitc(char c) { return c >= '0' && c <= '9'; }

// Reads the item at *pos of fmt[0..len) and moves *pos past it.
Item next_item(const char* fmt, size_t len, size_t* pos) {
    Item it{fmt[*pos], 1};
    (*pos)++;
    if (*pos < len && isdigitc(fmt[*pos])) {
        size_t n = 0;
        while (*pos < len && isdigitc(fmt[*pos])) {
            n = n * 10 + size_t(fmt[*pos] - '0');
            if (n > MAX_COUNT) n = MAX_COUNT;
            (*pos)++;
        }
        it.count = n;
    }
    return it;
}

[[noreturn]] void badcode(lua_State* L, char c) {
    char msg[] = "bad code `?'";
    msg[sizeof("bad code `") - 1] = c;
    // Both directions name argument 1, the position of the format in pack.
    luaL_argerror(L, 1, msg);
    __builtin_unreachable();
}

// Size in bytes of a fixed-size numeric item, 0 for any other letter.
size_t numsize(char c) {
    switch (c) {
    case 'b':
    case 'c': return 1;
    case 'h':
    case 'H': return 2;
    case 'i':
    case 'I':
    case 'l':
    case 'L':
    case 'n':
    case 'f': return 4;
    case 'd': return 8;
    default: return 0;
    }
}

// Size of the length prefix of a counted string, 0 for any other letter.
size_t prefixsize(char c) {
    switch (c) {
    case 'p': return 1;
    case 'P': return 2;
    case 'a': return 4;
    default: return 0;
    }
}

// Order-setting letters; false for anything else.
bool set_order(char c, Order* order) {
    switch (c) {
    case '<':
    case '=': *order = Order::little; return true;  // this CPU is little-endian
    case '>': *order = Order::big; return true;
    default: return false;
    }
}

bool known(char c) {
    return numsize(c) || prefixsize(c) || c == 'A' || c == 'z' || c == ' ' || c == ',' || c == '<' || c == '>' ||
           c == '=';
}

// ---- pack -------------------------------------------------------------------

void put_uint(luaL_Buffer* b, u64 v, size_t size, Order order) {
    for (size_t i = 0; i < size; i++) {
        unsigned shift = unsigned(order == Order::little ? i : size - 1 - i) * 8;
        luaL_addchar(b, char((v >> shift) & 0xFF));
    }
}

u64 float_bits(lua_Number n, size_t size) {
    if (size == 4) {
        float f = float(n);
        u32 bits;
        memcpy(&bits, &f, sizeof bits);
        return bits;
    }
    double d = double(n);
    u64 bits;
    memcpy(&bits, &d, sizeof bits);
    return bits;
}

// The buffer keeps pieces of the result on the stack above the arguments,
// so a position past the last argument holds one of them, not nothing: it
// is checked against the argument count taken before the buffer began.
void check_present(lua_State* L, int arg, int nargs, const char* tname) {
    if (arg > nargs) luaL_argerror(L, arg, lua_pushfstring(L, "%s expected, got no value", tname));
}

int pack_pack(lua_State* L) {
    size_t flen;
    const char* fmt = luaL_checklstring(L, 1, &flen);
    const int nargs = lua_gettop(L);
    int arg = 2;
    Order order = Order::little;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (size_t pos = 0; pos < flen;) {
        Item it = next_item(fmt, flen, &pos);
        char c = it.letter;
        if (!known(c)) badcode(L, c);
        if (set_order(c, &order) || c == ' ' || c == ',') continue;
        for (size_t k = 0; k < it.count; k++, arg++) {
            if (size_t size = numsize(c)) {
                check_present(L, arg, nargs, "number");
                lua_Number n = luaL_checknumber(L, arg);
                u64 v = (c == 'f' || c == 'd') ? float_bits(n, size) : u64(u32(n));
                put_uint(&b, v, size, order);
                continue;
            }
            size_t slen;
            check_present(L, arg, nargs, "string");
            const char* s = luaL_checklstring(L, arg, &slen);
            if (size_t psize = prefixsize(c)) {
                // A length that does not fit its field could not be read
                // back by the same format: refuse it instead of writing it cut.
                if (psize < sizeof(size_t) && slen >> (psize * 8) != 0)
                    luaL_argerror(L, arg, "string too long for its length field");
                put_uint(&b, slen, psize, order);
            }
            luaL_addlstring(&b, s, slen);
            if (c == 'z') luaL_addchar(&b, '\0');
        }
    }
    luaL_pushresult(&b);
    return 1;
}

// ---- unpack -----------------------------------------------------------------

u64 get_uint(const char* p, size_t size, Order order) {
    u64 v = 0;
    for (size_t i = 0; i < size; i++) {
        unsigned shift = unsigned(order == Order::little ? i : size - 1 - i) * 8;
        v |= u64(u8(p[i])) << shift;
    }
    return v;
}

// Truncation toward zero into the integer range; out-of-range values
// saturate and NaN reads as 0 (a plain conversion would be undefined).
lua_Number to_integer(double d) {
    if (d != d) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return lua_Number(d);
}

lua_Number decode_number(char c, u64 v) {
    switch (c) {
    case 'h': return lua_Number(s16(u16(v)));
    case 'f': {
        u32 bits = u32(v);
        float f;
        memcpy(&f, &bits, sizeof f);
        return to_integer(double(f));
    }
    case 'd': {
        double d;
        memcpy(&d, &v, sizeof d);
        return to_integer(d);
    }
    default: return lua_Number(u32(v));  // unsigned below 32 bits; 32 bits keep their pattern
    }
}

void push_checked(lua_State* L) { luaL_checkstack(L, 1, "too many results"); }

int pack_unpack(lua_State* L) {
    size_t dlen, flen;
    const char* data = luaL_checklstring(L, 1, &dlen);
    const char* fmt = luaL_checklstring(L, 2, &flen);
    lua_Integer init = luaL_optinteger(L, 3, 1);
    lua_settop(L, 2);
    if (init < 1 || size_t(init) - 1 > dlen) {
        lua_pushinteger(L, init);
        return 1;
    }
    size_t off = size_t(init) - 1;
    lua_pushnil(L);  // placeholder for the position
    int nres = 0;
    Order order = Order::little;
    // The bytes left after the offset (z may move it one past the end).
    auto left = [&] { return off < dlen ? dlen - off : 0; };
    bool done = false;
    for (size_t pos = 0; pos < flen && !done;) {
        Item it = next_item(fmt, flen, &pos);
        char c = it.letter;
        if (!known(c)) badcode(L, c);
        if (set_order(c, &order) || c == ' ' || c == ',') continue;
        if (c == 'A') {
            if (it.count > left()) break;
            push_checked(L);
            lua_pushlstring(L, data + off, it.count);
            off += it.count;
            nres++;
            continue;
        }
        for (size_t k = 0; k < it.count; k++) {
            if (size_t size = numsize(c)) {
                if (size > left()) {
                    done = true;
                    break;
                }
                push_checked(L);
                lua_pushnumber(L, decode_number(c, get_uint(data + off, size, order)));
                off += size;
            } else if (size_t psize = prefixsize(c)) {
                if (psize > left()) {
                    done = true;
                    break;
                }
                u64 n = get_uint(data + off, psize, order);
                if (n > left() - psize) {
                    done = true;
                    break;
                }
                push_checked(L);
                lua_pushlstring(L, data + off + psize, size_t(n));
                off += psize + size_t(n);
            } else {  // z
                if (left() == 0) {
                    done = true;
                    break;
                }
                const void* zero = memchr(data + off, 0, dlen - off);
                size_t n = zero ? size_t(static_cast<const char*>(zero) - (data + off)) : dlen - off;
                push_checked(L);
                lua_pushlstring(L, data + off, n);
                off += n + 1;
            }
            nres++;
        }
    }
    lua_pushinteger(L, lua_Integer(off + 1));
    lua_replace(L, 3);
    return 1 + nres;
}

}  // namespace

LUA_ROTABLE(pack_map) = {
    LRO_FUNC("pack", pack_pack),
    LRO_FUNC("unpack", pack_unpack),
    LRO_END,
};

extern "C" int luaopen_pack(lua_State*) { return 0; }
