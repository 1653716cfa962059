// Auxiliary library of the Lua engine.
#pragma once
#include "lua.h"

#ifdef __cplusplus
extern "C" {
#endif

int luaL_loadbuffer(lua_State* L, const char* buff, size_t sz, const char* name);

#ifdef __cplusplus
}
#endif
