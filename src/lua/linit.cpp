// The two library lists of the system. lua_rotable names the global
// rotables (libraries that live in flash, found by name when a global is
// missing from _G); lualibs names the opening functions run, in order, when
// a state is opened. A module whose opening function has nothing to do
// still has its row, so both lists read as the same set of modules.
#include "lauxlib.h"
#include "lualib.h"
#include "lrotable.h"
#include "../modules/modules.h"

KIVO_MODULE_ROTABLE(strlib);
KIVO_MODULE_ROTABLE(tab_funcs);
KIVO_MODULE_ROTABLE(dblib);
KIVO_MODULE_ROTABLE(co_funcs);

// math has no functions: integer arithmetic and ^ take its place.
LUA_ROTABLE(math_map) = {LRO_END};
extern "C" int luaopen_math(lua_State*) { return 0; }

extern "C" const luaR_table lua_rotable[] = {
    {LUA_STRLIBNAME, strlib},
    {LUA_TABLIBNAME, tab_funcs},
    {LUA_DBLIBNAME, dblib},
    {LUA_COLIBNAME, co_funcs},
    {"pio", pio_map},
    {"spi", spi_map},
    {"pd", pd_map},
    {"uart", uart_map},
    {"term", term_map},
    {"pack", pack_map},
    {"bit", bit_map},
    {"cpu", cpu_map},
    {"kivo", kivo_map},
    {"tmr", tmr_map},
    {"adc", adc_map},
    {"can", can_map},
    {"pwm", pwm_map},
    {"rpc", rpc_map},
    {"kivo", kivo_map},   // a second row, never reached: the first one wins
    {"math", math_map},
    {"crc", crc_map},
    {"led", setLED_map},
    {"fs", fs_map},
    {nullptr, nullptr},
};

namespace {

const luaL_Reg lualibs[] = {
    {"", luaopen_base},
    {LUA_LOADLIBNAME, luaopen_package},
    {LUA_IOLIBNAME, luaopen_io},
    {LUA_STRLIBNAME, luaopen_string},
    {"pio", luaopen_pio},
    {"spi", luaopen_spi},
    {"pd", luaopen_pd},
    {"uart", luaopen_uart},
    {"term", luaopen_term},
    {"pack", luaopen_pack},
    {"bit", luaopen_bit},
    {"cpu", luaopen_cpu},
    {"kivo", luaopen_kivo},
    {"tmr", luaopen_tmr},
    {"adc", luaopen_adc},
    {"can", luaopen_can},
    {"pwm", luaopen_pwm},
    {"rpc", luaopen_rpc},
    {"kivo", luaopen_kivo},   // listed twice, run twice (it does nothing)
    {"math", luaopen_math},
    {"crc", luaopen_crc},
    {"led", luaopen_led},
    {"fs", luaopen_fs},
    {nullptr, nullptr},
};

}  // namespace

// Each opening function runs as a native closure (package needs one, to
// hold its environment) with its row's name as the one argument.
extern "C" void luaL_openlibs(lua_State* L) {
    for (const luaL_Reg* lib = lualibs; lib->func; lib++) {
        lua_pushcfunction(L, lib->func);
        lua_pushstring(L, lib->name);
        lua_call(L, 1, 0);
    }
}
