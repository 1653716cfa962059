// pwm: square waves on the four channels of the PWM timer. The channels
// share the timer, so they share one frequency; a setup leaves the
// channel's output as it was (start it with pwm.start).
#include "lauxlib.h"
#include "modules.h"
#include "platform.h"

namespace {

unsigned check_pwm(lua_State* L) {
    const lua_Integer id = luaL_checkinteger(L, 1);
    if (!platform_pwm_exists(unsigned(id))) luaL_error(L, "pwm %d does not exist", int(id));
    return unsigned(id);
}

// A frequency of 0 would divide the timer clock by zero.
u32 check_frequency(lua_State* L, int narg) {
    const lua_Integer f = luaL_checkinteger(L, narg);
    luaL_argcheck(L, f > 0, narg, "frequency must be positive");
    return u32(f);
}

int pwm_setup(lua_State* L) {
    const unsigned id = check_pwm(L);
    const u32 freq = check_frequency(L, 2);
    u32 duty = u32(luaL_checkinteger(L, 3));  // unsigned: negatives become 100 too
    if (duty > 100) duty = 100;
    lua_pushinteger(L, lua_Integer(platform_pwm_setup(id, freq, duty)));
    return 1;
}

int pwm_start(lua_State* L) {
    platform_pwm_op(check_pwm(L), PLATFORM_PWM_OP_START, 0);
    return 0;
}

int pwm_stop(lua_State* L) {
    platform_pwm_op(check_pwm(L), PLATFORM_PWM_OP_STOP, 0);
    return 0;
}

int pwm_setclock(lua_State* L) {
    const unsigned id = check_pwm(L);
    const u32 clock = check_frequency(L, 2);
    lua_pushinteger(L, lua_Integer(platform_pwm_op(id, PLATFORM_PWM_OP_SET_CLOCK, clock)));
    return 1;
}

int pwm_getclock(lua_State* L) {
    lua_pushinteger(L, lua_Integer(platform_pwm_op(check_pwm(L), PLATFORM_PWM_OP_GET_CLOCK, 0)));
    return 1;
}

}  // namespace

LUA_ROTABLE(pwm_map) = {
    LRO_FUNC("setup", pwm_setup),
    LRO_FUNC("start", pwm_start),
    LRO_FUNC("stop", pwm_stop),
    LRO_FUNC("setclock", pwm_setclock),
    LRO_FUNC("getclock", pwm_getclock),
    LRO_END,
};

extern "C" int luaopen_pwm(lua_State*) { return 0; }
