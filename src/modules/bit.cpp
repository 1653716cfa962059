// bit: bitwise operations on the interpreter's 32-bit integers.
//
// Operands are read as signed integers and worked on as their unsigned
// 32-bit pattern; the pattern goes back unchanged (bit.bit(31) is the most
// negative integer). Shift counts and bit positions use their low 8 bits
// only; 32 to 255 shift everything out (arshift: every bit becomes the sign).
#include "lauxlib.h"
#include "modules.h"

namespace {

using lua_UInteger = u32;

lua_UInteger checku(lua_State* L, int narg) { return static_cast<lua_UInteger>(luaL_checkinteger(L, narg)); }

// The count argument reduced to 0..255.
unsigned checkcount(lua_State* L, int narg) { return checku(L, narg) & 0xFFu; }

// 2^n for n in 0..255; no bit for 32 and above.
lua_UInteger bitmask(unsigned n) { return n < 32 ? lua_UInteger{1} << n : 0; }

int pushu(lua_State* L, lua_UInteger v) {
    lua_pushinteger(L, static_cast<lua_Integer>(v));
    return 1;
}

int bit_bnot(lua_State* L) { return pushu(L, ~checku(L, 1)); }

// x op y op z ... left to right; x alone when nothing follows.
template <typename Op>
int fold(lua_State* L, Op op) {
    lua_UInteger r = checku(L, 1);
    int n = lua_gettop(L);
    for (int i = 2; i <= n; i++) r = op(r, checku(L, i));
    return pushu(L, r);
}

int bit_band(lua_State* L) {
    return fold(L, [](lua_UInteger a, lua_UInteger b) { return a & b; });
}
int bit_bor(lua_State* L) {
    return fold(L, [](lua_UInteger a, lua_UInteger b) { return a | b; });
}
int bit_bxor(lua_State* L) {
    return fold(L, [](lua_UInteger a, lua_UInteger b) { return a ^ b; });
}

int bit_lshift(lua_State* L) {
    lua_UInteger x = checku(L, 1);
    unsigned n = checkcount(L, 2);
    return pushu(L, n < 32 ? x << n : 0);
}

int bit_rshift(lua_State* L) {
    lua_UInteger x = checku(L, 1);
    unsigned n = checkcount(L, 2);
    return pushu(L, n < 32 ? x >> n : 0);
}

int bit_arshift(lua_State* L) {
    lua_Integer x = luaL_checkinteger(L, 1);
    unsigned n = checkcount(L, 2);
    // Right shift of a negative value is arithmetic in C++20.
    lua_pushinteger(L, x >> (n < 32 ? n : 31));
    return 1;
}

int bit_bit(lua_State* L) { return pushu(L, bitmask(checkcount(L, 1))); }

int bit_set(lua_State* L) {
    lua_UInteger x = checku(L, 1);
    int n = lua_gettop(L);
    for (int i = 2; i <= n; i++) x |= bitmask(checkcount(L, i));
    return pushu(L, x);
}

int bit_clear(lua_State* L) {
    lua_UInteger x = checku(L, 1);
    int n = lua_gettop(L);
    for (int i = 2; i <= n; i++) x &= ~bitmask(checkcount(L, i));
    return pushu(L, x);
}

int bit_isset(lua_State* L) {
    lua_UInteger x = checku(L, 1);
    lua_pushboolean(L, (x & bitmask(checkcount(L, 2))) != 0);
    return 1;
}

int bit_isclear(lua_State* L) {
    lua_UInteger x = checku(L, 1);
    lua_pushboolean(L, (x & bitmask(checkcount(L, 2))) == 0);
    return 1;
}

}  // namespace

LUA_ROTABLE(bit_map) = {
    LRO_FUNC("bnot", bit_bnot),
    LRO_FUNC("band", bit_band),
    LRO_FUNC("bor", bit_bor),
    LRO_FUNC("bxor", bit_bxor),
    LRO_FUNC("lshift", bit_lshift),
    LRO_FUNC("rshift", bit_rshift),
    LRO_FUNC("arshift", bit_arshift),
    LRO_FUNC("bit", bit_bit),
    LRO_FUNC("set", bit_set),
    LRO_FUNC("clear", bit_clear),
    LRO_FUNC("isset", bit_isset),
    LRO_FUNC("isclear", bit_isclear),
    LRO_END,
};

extern "C" int luaopen_bit(lua_State*) { return 0; }
