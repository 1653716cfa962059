// Opening the built-in libraries.
#pragma once
#include "lua.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LUA_COLIBNAME "coroutine"
#define LUA_TABLIBNAME "table"
#define LUA_STRLIBNAME "string"
#define LUA_DBLIBNAME "debug"
#define LUA_LOADLIBNAME "package"
#define LUA_IOLIBNAME "io"

// The openers have the shape of lua_CFunction, so each can be pushed and called like other native
// functions, its int being the number of results.
int luaopen_base(lua_State* L);
int luaopen_string(lua_State* L);
int luaopen_math(lua_State* L);
int luaopen_package(lua_State* L);
int luaopen_io(lua_State* L);
void luaL_openlibs(lua_State* L);

int luaB_index(lua_State* L);

#ifdef __cplusplus
}
#endif
