// tmr: busy-wait delays, counters read as time stamps, their differences in
// microseconds, and the clock of each timer; VIRT0 to VIRT3 name the
// virtual timers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "kivo_adc.h"
#include "lauxlib.h"
#include "modules.h"
#include "platform.h"

namespace {

// Counter widths as the platform interface defines them: hardware timers
// count 16 bits, the virtual timers 32.
constexpr timer_data_type HW_COUNTER_MASK = 0xFFFF;
constexpr timer_data_type VT_COUNTER_MASK = 0xFFFFFFFF;

unsigned check_timer(lua_State* L) {
    const lua_Integer id = luaL_checkinteger(L, 1);
    if (!platform_timer_exists(unsigned(id))) luaL_error(L, "timer %d does not exist", int(id));
    return unsigned(id);
}

timer_data_type counter_mask(unsigned id) { return id < VTMR_FIRST_ID ? HW_COUNTER_MASK : VT_COUNTER_MASK; }

// The converter, once clocked by a timer, owns it: its counter no longer
// runs at the rate tmr set, and a delay on it could wait for ever.
bool held_by_adc(unsigned id) {
    const kivo_adc_dev_state* d = adc_get_dev_state(0);
    return d->clocked && d->timer_id == id;
}

int tmr_delay(lua_State* L) {
    const unsigned id = check_timer(L);
    const lua_Integer us = luaL_checkinteger(L, 2);
    luaL_argcheck(L, us >= 0, 2, "delay must not be negative");
    if (held_by_adc(id)) return luaL_error(L, "timer %d is in use by the ADC", int(id));
    platform_timer_delay(id, u32(us));
    return 0;
}

int tmrh_timer_op(lua_State* L, int op) {
    const unsigned id = check_timer(L);
    lua_pushinteger(L, lua_Integer(platform_timer_op(id, op, 0)));
    return 1;
}

// Pushes the microseconds that ticks of timer id last. A span beyond the
// integer range (a virtual timer's 32-bit counter of 100 ms ticks covers
// 13 years) gives the largest integer, never a wrapped or negative one.
int push_us(lua_State* L, unsigned id, timer_data_type ticks) {
    const u32 freq = platform_timer_op(id, PLATFORM_TIMER_OP_GET_CLOCK, 0);
    if (freq != 0 && u64(ticks) * 1000000u / freq > u64(INT32_MAX))
        lua_pushinteger(L, INT32_MAX);
    else
        lua_pushinteger(L, lua_Integer(platform_timer_get_diff_us(id, ticks, 0)));
    return 1;
}

int tmr_read(lua_State* L) { return tmrh_timer_op(L, PLATFORM_TIMER_OP_READ); }
int tmr_start(lua_State* L) { return tmrh_timer_op(L, PLATFORM_TIMER_OP_START); }
int tmr_getmindelay(lua_State* L) { return push_us(L, check_timer(L), 1); }
int tmr_getmaxdelay(lua_State* L) {
    const unsigned id = check_timer(L);
    return push_us(L, id, counter_mask(id));
}
int tmr_getclock(lua_State* L) { return tmrh_timer_op(L, PLATFORM_TIMER_OP_GET_CLOCK); }

// end, start: the time from start to end, with a counter that wrapped in
// between counted forward (the difference taken modulo the counter's width).
int tmr_gettimediff(lua_State* L) {
    const unsigned id = check_timer(L);
    const timer_data_type end = timer_data_type(luaL_checkinteger(L, 2));
    const timer_data_type start = timer_data_type(luaL_checkinteger(L, 3));
    return push_us(L, id, (end - start) & counter_mask(id));
}

int tmr_setclock(lua_State* L) {
    const unsigned id = check_timer(L);
    const lua_Integer clock = luaL_checkinteger(L, 2);
    luaL_argcheck(L, clock > 0, 2, "clock must be positive");
    lua_pushinteger(L, lua_Integer(platform_timer_op(id, PLATFORM_TIMER_OP_SET_CLOCK, timer_data_type(clock))));
    return 1;
}

// "VIRT0" to "VIRT3" (and "VIRT00" to "VIRT03") give 32 to 35.
int tmr_mt_index(lua_State* L) {
    size_t len;
    const char* key = luaL_checklstring(L, 2, &len);
    if ((len != 5 && len != 6) || strncmp(key, "VIRT", 4) != 0) return 0;
    char* end;
    const long n = strtol(key + 4, &end, 10);
    if (end != key + len || end == key + 4 || n < 0 || n > 3) return 0;
    lua_pushinteger(L, lua_Integer(VTMR_FIRST_ID + n));
    return 1;
}

}  // namespace

LUA_ROTABLE(tmr_map) = {
    LRO_FUNC("delay", tmr_delay),
    LRO_FUNC("read", tmr_read),
    LRO_FUNC("start", tmr_start),
    LRO_FUNC("gettimediff", tmr_gettimediff),
    LRO_FUNC("getmindelay", tmr_getmindelay),
    LRO_FUNC("getmaxdelay", tmr_getmaxdelay),
    LRO_FUNC("setclock", tmr_setclock),
    LRO_FUNC("getclock", tmr_getclock),
    LRO_ROT("__metatable", tmr_map),
    LRO_FUNC("__index", tmr_mt_index),
    LRO_END,
};

extern "C" int luaopen_tmr(lua_State*) { return 0; }
