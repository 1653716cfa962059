// Fuzz target: compiles and runs arbitrary text under a memory limit and an
// instruction budget. Any crash, leak or sanitizer report is a finding;
// Lua errors of every kind are expected outcomes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"

namespace {

void budget_hook(lua_State* L, lua_Debug*) { luaL_error(L, "instruction budget exhausted"); }

const char* const sandbox =
    "print = function() end\n"
    "debug = false\n"     // debug.debug would read standard input
    "loadfile = false dofile = false\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lua_State* L = lua_open();
    if (L == nullptr) return 0;
    lua_gc(L, LUA_GCSTOP, 0);
    luaL_openlibs(L);
    lua_gc(L, LUA_GCRESTART, 0);
    luaL_dostring(L, sandbox);
    lua_settop(L, 0);
    legc_set_mode(L, EGC_ON_MEM_LIMIT | EGC_ON_ALLOC_FAILURE, 2u << 20);
    lua_sethook(L, budget_hook, LUA_MASKCOUNT, 200000);
    if (luaL_loadbuffer(L, reinterpret_cast<const char*>(data), size, "=fuzz") == 0) lua_pcall(L, 0, 0, 0);
    lua_close(L);
    return 0;
}
