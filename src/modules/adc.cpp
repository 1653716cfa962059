// adc: sampling requests, clock and smoothing settings, and sample reads on
// top of the ADC sampling engine (kivo_adc).
#include <limits.h>
#include "kivo_adc.h"
#include "lauxlib.h"
#include "modules.h"
#include "platform.h"

namespace {

// Lets Lua scripts arm ADC channels, tune them and fetch their samples. A script starts a run with
// adc_sample, which arms the requested channels and then starts one sequence; the readers later
// ask adc_wait_samples how many results there are and take no more than that. Channel state lives
// in the engine and platform layer, so these functions keep nothing between calls. Bad arguments
// end in luaL_error, which does not return, so anything armed has to be undone before it is
// raised.
unsigned checked_channel(lua_State* L, lua_Integer id) {
    if (!platform_adc_exists(unsigned(id))) luaL_error(L, "adc %d does not exist", int(id));
    return unsigned(id);
}

unsigned check_adc(lua_State* L) { return checked_channel(L, luaL_checkinteger(L, 1)); }

// Clearing the lowest set bit leaves 0 for a power of two: 8 & 7 is 0, 6 & 5 is 4. Zero passes as
// well, so a caller that cannot accept it must test for it separately.
bool power_of_two(u32 v) { return (v & (v - 1)) == 0; }

// Channels armed by this call are disarmed again if a later one fails, so
// no channel is left armed with no sequence started.
void disarm(const u32 armed) {
    // Bit ch of the mask stands for channel ch, so 0b101 stops channels 0 and 2.
    for (unsigned ch = 0; ch < NUM_ADC; ch++)
        if ((armed >> ch) & 1) platform_adc_stop(ch);
}

int adc_sample(lua_State* L) {
    const lua_Integer count = luaL_checkinteger(L, 2);
    // The sign test comes first because the conversion to u32 would turn a negative count into a
    // large positive one.
    if (count <= 0 || !power_of_two(u32(count))) return luaL_error(L, "count must be power of 2 and > 0");
    if (count > ADC_MAX_SAMPLES) return luaL_error(L, "count must be at most %d", int(ADC_MAX_SAMPLES));
    const u8 logcount = u8(adc_intlog2(u32(count)));
    u32 armed = 0;
    if (lua_type(L, 1) == LUA_TTABLE) {
        const int n = int(lua_objlen(L, 1));
        for (int i = 1; i <= n; i++) {
            lua_rawgeti(L, 1, i);
            // lua_isnumber also accepts numeric strings, so "2" works as a table entry, while a
            // bare id outside a table must be a real number.
            if (!lua_isnumber(L, -1)) {
                disarm(armed);
                return luaL_error(L, "invalid channel selection");
            }
            const lua_Integer id = lua_tointeger(L, -1);
            lua_pop(L, 1);
            // checked_channel is not used here because it would raise the error before the
            // channels armed so far could be disarmed.
            if (!platform_adc_exists(unsigned(id))) {
                disarm(armed);
                return luaL_error(L, "adc %d does not exist", int(id));
            }
            if (adc_setup_channel(unsigned(id), logcount) != PLATFORM_OK) {
                disarm(armed);
                return luaL_error(L, "sampling setup failed");
            }
            armed |= 1u << id;
        }
    } else if (lua_type(L, 1) == LUA_TNUMBER) {
        const unsigned id = check_adc(L);
        if (adc_setup_channel(id, logcount) != PLATFORM_OK) return luaL_error(L, "sampling setup failed");
    } else {
        return luaL_error(L, "invalid channel selection");
    }
    // Reached only once every requested channel is set up, so one sequence covers them all.
    platform_adc_start_sequence();
    return 0;
}

int adc_maxval(lua_State* L) {
    lua_pushinteger(L, lua_Integer(platform_adc_op(check_adc(L), PLATFORM_ADC_GET_MAXVAL, 0)));
    return 1;
}

int adc_setclock(lua_State* L) {
    const unsigned id = check_adc(L);
    const lua_Integer asked = luaL_checkinteger(L, 2);
    luaL_argcheck(L, asked >= 0, 2, "frequency must not be negative");
    const u32 freq = u32(asked);
    lua_Integer timer = 0;
    // Frequency 0 needs no timer: the third argument is not read and timer 0 is passed on.
    if (freq != 0) {
        timer = luaL_checkinteger(L, 3);
        if (!platform_timer_exists(unsigned(timer))) return luaL_error(L, "timer %d does not exist", int(timer));
        if (!platform_adc_check_timer_id(id, unsigned(timer)))
            return luaL_error(L, "timer %d not valid with adc %d", int(timer), int(id));
    }
    platform_adc_op(id, PLATFORM_ADC_OP_SET_TIMER, u32(timer));
    lua_pushinteger(L, lua_Integer(platform_adc_op(id, PLATFORM_ADC_OP_SET_CLOCK, freq)));
    return 1;
}

int adc_isdone(lua_State* L) {
    // The result is an integer, and Lua treats 0 as true, so scripts must compare it with a
    // number.
    lua_pushinteger(L, lua_Integer(platform_adc_op(check_adc(L), PLATFORM_ADC_IS_DONE, 0)));
    return 1;
}

int adc_setblocking(lua_State* L) {
    const unsigned id = check_adc(L);
    platform_adc_op(id, PLATFORM_ADC_SET_BLOCKING, u32(luaL_checkinteger(L, 2)));
    return 0;
}

// The window index is 16 bits wide, so a window of 65536 or more would
// never fill: the length is capped.
int adc_setsmoothing(lua_State* L) {
    const unsigned id = check_adc(L);
    const u32 len = u32(luaL_checkinteger(L, 2));
    // Length 0 gets through this test and reaches the engine; a negative one such as -4 becomes
    // 0xFFFFFFFC and is refused.
    if (!power_of_two(len)) return luaL_error(L, "length must be power of 2");
    if (len > ADC_MAX_SMOOTHING) return luaL_error(L, "length must be at most %d", int(ADC_MAX_SMOOTHING));
    if (!platform_adc_op(id, PLATFORM_ADC_SET_SMOOTHING, len)) return luaL_error(L, "Buffer allocation failed.");
    return 0;
}

int adc_getsample(lua_State* L) {
    const unsigned id = check_adc(L);
    if (!adc_wait_samples(id, 1)) return 0;
    lua_pushinteger(L, lua_Integer(adc_get_processed_sample(id)));
    return 1;
}

int adc_getsamples(lua_State* L) {
    const unsigned id = check_adc(L);
    const unsigned count = lua_isnumber(L, 2) ? u16(lua_tointeger(L, 2)) : 0;
    const unsigned avail = adc_wait_samples(id, count);
    // A count of 0, also used when the argument is missing or no number, takes whatever is
    // available; otherwise the smaller value wins, so count 10 with 4 available returns 4.
    const unsigned n = count == 0 || avail < count ? avail : count;
    lua_createtable(L, int(n), 0);
    for (unsigned i = 1; i <= n; i++) {
        lua_pushinteger(L, lua_Integer(adc_get_processed_sample(id)));
        lua_rawseti(L, -2, int(i));
    }
    return 1;
}

int adc_insertsamples(lua_State* L) {
    const unsigned id = check_adc(L);
    luaL_checktype(L, 2, LUA_TTABLE);
    const lua_Integer idx = luaL_checkinteger(L, 3);
    if (idx < 1) return luaL_error(L, "idx must be > 0");
    const unsigned count = u16(luaL_checkinteger(L, 4));
    if (count == 0) return luaL_error(L, "count must be > 0");
    // Keeps the last index, idx + count - 1, within int: for count 4 the largest idx is
    // 2147483644, ending at 2147483647. Count 0 has to be refused earlier, or the bound would
    // exceed INT_MAX.
    if (idx > lua_Integer(INT_MAX - count + 1)) return luaL_error(L, "idx too large");
    const unsigned avail = adc_wait_samples(id, count);
    // Exactly count slots are written, so old table values never pass for new samples: idx 10,
    // count 5 and 3 available fill 10 to 12 and set 13 and 14 to nil.
    for (unsigned k = 0; k < count; k++) {
        if (k < avail)
            lua_pushinteger(L, lua_Integer(adc_get_processed_sample(id)));
        else
            lua_pushnil(L);
        lua_rawseti(L, 2, int(idx + lua_Integer(k)));
    }
    return 0;
}

}  // namespace

LUA_ROTABLE(adc_map) = {
    LRO_FUNC("sample", adc_sample),
    LRO_FUNC("maxval", adc_maxval),
    LRO_FUNC("setclock", adc_setclock),
    LRO_FUNC("isdone", adc_isdone),
    LRO_FUNC("setblocking", adc_setblocking),
    LRO_FUNC("setsmoothing", adc_setsmoothing),
    LRO_FUNC("getsample", adc_getsample),
    LRO_FUNC("getsamples", adc_getsamples),
    LRO_FUNC("insertsamples", adc_insertsamples),
    LRO_END,
};

extern "C" int luaopen_adc(lua_State*) { return 0; }
