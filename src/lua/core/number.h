// Integer number rules: the one place arithmetic is defined, shared by the
// execution loop's fast and slow paths and the compiler's constant folding.
// All results wrap modulo 2^32; division and modulo floor.
#pragma once
#include <stdint.h>
#include "lua.h"

namespace kv {

constexpr lua_Number wrap(uint32_t u) { return static_cast<lua_Number>(u); }
constexpr lua_Number num_add(lua_Number a, lua_Number b) {
    return wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr lua_Number num_sub(lua_Number a, lua_Number b) {
    return wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr lua_Number num_mul(lua_Number a, lua_Number b) {
    return wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr lua_Number num_neg(lua_Number a) { return wrap(0u - static_cast<uint32_t>(a)); }

// Precondition: b != 0.
constexpr lua_Number num_div(lua_Number a, lua_Number b) {
    if (b == -1) return num_neg(a);  // INT_MIN / -1 wraps
    lua_Number q = a / b;
    if ((a < 0) != (b < 0) && q * b != a) q -= 1;
    return q;
}
// Precondition: b != 0. The result is 0 or has the sign of b.
constexpr lua_Number num_mod(lua_Number a, lua_Number b) {
    if (b == -1) return 0;
    lua_Number r = a % b;
    if (r != 0 && ((a < 0) != (b < 0))) r += b;
    return r;
}
// Integer power: negative exponents give 0, square and multiply otherwise.
constexpr lua_Number num_pow(lua_Number a, lua_Number b) {
    if (b < 0) return 0;
    lua_Number r = 1;
    while (b != 0) {
        if (b & 1) r = num_mul(r, a);
        b >>= 1;
        if (b != 0) a = num_mul(a, a);
    }
    return r;
}

static_assert(num_div(-7, 2) == -4 && num_div(7, -2) == -4 && num_div(-7, -2) == 3);
static_assert(num_mod(-7, 2) == 1 && num_mod(7, -2) == -1 && num_mod(6, -3) == 0);
static_assert(num_pow(2, 31) == INT32_MIN && num_pow(2, 32) == 0 && num_pow(0, 0) == 1);
static_assert(num_div(INT32_MIN, -1) == INT32_MIN && num_mod(INT32_MIN, -1) == 0);

}  // namespace kv

extern "C" int luaO_str2d(const char* s, lua_Number* result);
