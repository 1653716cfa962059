// The two library lists of the system. lua_rotable names the global
// rotables (libraries that live in flash, found by name when a global is
// missing from _G); lualibs names the opening functions run, in order, when
// a state is opened. A module whose opening function has nothing to do
// still has its row, so both lists read as the same set of modules: the
// rows after the engine's own are those of module_list.h.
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

// A row of each list for every row of module_list.h, after the engine's own
// (a row's expansion ends in its comma).
#define ROTABLE_ROW(name, map) {#name, map},
#define OPENING_ROW(name, map) {#name, luaopen_##name},

extern "C" const luaR_table lua_rotable[] = {
    {LUA_STRLIBNAME, strlib},
    {LUA_TABLIBNAME, tab_funcs},
    {LUA_DBLIBNAME, dblib},
    {LUA_COLIBNAME, co_funcs},
    KIVO_LIBRARY_ROWS(ROTABLE_ROW, ROTABLE_ROW)  // the rows of module_list.h
    {nullptr, nullptr},
};

namespace {

const luaL_Reg lualibs[] = {
    {"", luaopen_base},
    {LUA_LOADLIBNAME, luaopen_package},
    {LUA_IOLIBNAME, luaopen_io},
    {LUA_STRLIBNAME, luaopen_string},
    KIVO_LIBRARY_ROWS(OPENING_ROW, OPENING_ROW)  // the rows of module_list.h
    {nullptr, nullptr},
};

}  // namespace

#undef ROTABLE_ROW
#undef OPENING_ROW

// Each opening function runs as a native closure (package needs one, to
// hold its environment) with its row's name as the one argument.
extern "C" void luaL_openlibs(lua_State* L) {
    for (const luaL_Reg* lib = lualibs; lib->func; lib++) {
        lua_pushcfunction(L, lib->func);
        lua_pushstring(L, lib->name);
        lua_call(L, 1, 0);
    }
}
