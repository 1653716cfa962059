// The two fixed lists: global rotables and library openers.
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"
#include "lrotable.h"

LUA_ROTABLE_DECL(strlib);
LUA_ROTABLE_DECL(tab_funcs);
LUA_ROTABLE_DECL(dblib);
LUA_ROTABLE_DECL(co_funcs);

LUA_ROTABLE(math_map) = {LRO_END};

extern "C" const luaR_table lua_rotable[] = {
    {"string", strlib},
    {"table", tab_funcs},
    {"debug", dblib},
    {"coroutine", co_funcs},
    {"math", math_map},
    {nullptr, nullptr}};

extern "C" int luaopen_math(lua_State*) { return 0; }

static const luaL_Reg lualibs[] = {
    {"", luaopen_base},
    {LUA_STRLIBNAME, luaopen_string},
    {"math", luaopen_math},
    {nullptr, nullptr}};

extern "C" void luaL_openlibs(lua_State* L) {
    for (const luaL_Reg* lib = lualibs; lib->func; lib++) {
        lua_pushcfunction(L, lib->func);
        lua_pushstring(L, lib->name);
        lua_call(L, 1, 0);
    }
}
