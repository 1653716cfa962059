// The two fixed lists: the global rotables (libraries that live in flash)
// and the opening functions run when a state is created. Modules of later
// hardware work take their rows here in the places the lists keep for them.
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"
#include "lrotable.h"
#include "../modules/modules.h"

LUA_ROTABLE_DECL(strlib);
LUA_ROTABLE_DECL(tab_funcs);
LUA_ROTABLE_DECL(dblib);
LUA_ROTABLE_DECL(co_funcs);

// math has no functions without floating point: an empty rotable.
LUA_ROTABLE(math_map) = {LRO_END};

// Global rotables, searched in this order (the first row of a name wins).
extern "C" const luaR_table lua_rotable[] = {
    {"string", strlib},
    {"table", tab_funcs},
    {"debug", dblib},
    {"coroutine", co_funcs},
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
    {"kivo", kivo_map},
    {"math", math_map},
    {"crc", crc_map},
    {"led", setLED_map},
    {nullptr, nullptr}};

extern "C" int luaopen_math(lua_State*) { return 0; }

// Opening functions, called in this order by luaL_openlibs.
static const luaL_Reg lualibs[] = {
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
    {"kivo", luaopen_kivo},
    {"math", luaopen_math},
    {"crc", luaopen_crc},
    {"led", luaopen_led},
    {nullptr, nullptr}};

extern "C" void luaL_openlibs(lua_State* L) {
    for (const luaL_Reg* lib = lualibs; lib->func; lib++) {
        lua_pushcfunction(L, lib->func);
        lua_pushstring(L, lib->name);
        lua_call(L, 1, 0);
    }
}
