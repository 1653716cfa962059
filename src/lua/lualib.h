// Opening the built-in libraries.
#pragma once
#include "lua.h"

#ifdef __cplusplus
extern "C" {
#endif

void luaL_openlibs(lua_State* L);

#ifdef __cplusplus
}
#endif
