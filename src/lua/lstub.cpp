// Placeholder for the Lua engine until it is built: the front-end says so
// and every state creation fails, which the callers report as they would
// an out-of-memory state.
#include <stdio.h>
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"
#include "boot.h"

extern "C" {

int lua_main(int, char**) {
    puts("Lua is not available in this build");
    return 1;
}

lua_State* lua_open(void) { return nullptr; }
void lua_close(lua_State*) {}
int lua_pcall(lua_State*, int, int, int) { return LUA_ERRRUN; }
int kivo_pcall(lua_State*, int, int, int) { return LUA_ERRRUN; }
const char* lua_tolstring(lua_State*, int, size_t* len) {
    if (len) *len = 0;
    return nullptr;
}
void lua_settop(lua_State*, int) {}
int luaL_loadbuffer(lua_State*, const char*, size_t, const char*) { return LUA_ERRSYNTAX; }
void luaL_openlibs(lua_State*) {}

}
