// kivo: emergency collector settings, the system version, and saving the
// Lua prompt's line history.
#include <stdio.h>
#include "lauxlib.h"
#include "linenoise.h"
#include "modules.h"
#include "version.h"

namespace {

// mode [, limit]: the limit (bytes) is read only when a second argument is
// there, else 0 (no limit). The mode bits are stored as given.
int kivo_egc_setup(lua_State* L) {
    int mode = int(luaL_checkinteger(L, 1));
    unsigned limit = 0;
    if (lua_gettop(L) >= 2) limit = unsigned(luaL_checkinteger(L, 2));
    legc_set_mode(L, mode, limit);
    return 0;
}

int kivo_egc_mode(lua_State* L) {
    lua_pushinteger(L, lua_Integer(legc_get_mode(L, nullptr)));
    return 1;
}

int kivo_egc_limit(lua_State* L) {
    unsigned limit = 0;
    legc_get_mode(L, &limit);
    lua_pushinteger(L, lua_Integer(limit));
    return 1;
}

int kivo_version(lua_State* L) {
    lua_pushstring(L, KIVO_STR_VERSION);
    return 1;
}

// The outcome is reported on standard output, never raised.
int kivo_save_history(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    switch (linenoise_savehistory(LINENOISE_ID_LUA, name)) {
    case 0: printf("History saved to %s.\n", name); break;
    case -2: puts("linenoise not enabled for Lua."); break;
    case -3: puts("History empty, nothing to save."); break;
    default: printf("Unable to save history to %s.\n", name); break;
    }
    return 0;
}

}  // namespace

LUA_ROTABLE(kivo_map) = {
    LRO_FUNC("egc_setup", kivo_egc_setup),
    LRO_FUNC("egc_mode", kivo_egc_mode),
    LRO_FUNC("egc_limit", kivo_egc_limit),
    LRO_FUNC("version", kivo_version),
    LRO_FUNC("save_history", kivo_save_history),
    LRO_NUM("EGC_NOT_ACTIVE", EGC_NOT_ACTIVE),
    LRO_NUM("EGC_ON_ALLOC_FAILURE", EGC_ON_ALLOC_FAILURE),
    LRO_NUM("EGC_ON_MEM_LIMIT", EGC_ON_MEM_LIMIT),
    LRO_NUM("EGC_ALWAYS", EGC_ALWAYS),
    LRO_END,
};

extern "C" int luaopen_kivo(lua_State*) { return 0; }
