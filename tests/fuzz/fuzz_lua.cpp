// Fuzz target: compiles and runs arbitrary text under a memory limit and an
// instruction budget. Any crash, leak or sanitizer report is a finding;
// Lua errors of every kind are expected outcomes. What compiles must also
// load back from its own dump, plain and stripped: a refusal is a finding.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"
#include "chunk/chunk.h"

namespace {

void budget_hook(lua_State* L, lua_Debug*) { luaL_error(L, "instruction budget exhausted"); }

const char* const sandbox =
    "print = function() end\n"
    "debug = false\n"  // debug.debug would read standard input
    "loadfile = false dofile = false\n";

int append(lua_State*, const void* p, size_t n, void* ud) {
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
    return 0;
}

// The function on the top, dumped for this board and loaded back (only
// running out of memory may stop the load).
void check_round_trip(lua_State* L) {
    static const DumpTargetInfo board{1, 4, 4, 4, 1, 0};
    for (int strip = 0; strip <= 1; strip++) {
        std::string chunk;
        if (luaU_dump_function(L, -1, append, &chunk, strip, &board) != 0) abort();
        int status = luaL_loadbuffer(L, chunk.data(), chunk.size(), "=fuzz");
        if (status != 0 && status != LUA_ERRMEM) {
            fprintf(stderr, "dump does not load back: %s\n", lua_tostring(L, -1));
            abort();
        }
        lua_pop(L, 1);
    }
}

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
    if (luaL_loadbuffer(L, reinterpret_cast<const char*>(data), size, "=fuzz") == 0) {
        check_round_trip(L);
        lua_pcall(L, 0, 0, 0);
    }
    lua_close(L);
    return 0;
}
