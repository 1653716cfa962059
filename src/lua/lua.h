// Public interface of the Lua engine (integer Lua 5.1).
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares the C entry points for opening, calling into and closing a Lua state whose numbers are
// 32-bit integers.
typedef struct lua_State lua_State;
typedef int32_t lua_Number;
typedef int32_t lua_Integer;
typedef int (*lua_CFunction)(lua_State* L);

enum { LUA_OK = 0, LUA_YIELD = 1, LUA_ERRRUN = 2, LUA_ERRSYNTAX = 3, LUA_ERRMEM = 4, LUA_ERRERR = 5 };
#define LUA_MULTRET (-1)

lua_State* lua_open(void);
void lua_close(lua_State* L);
int lua_pcall(lua_State* L, int nargs, int nresults, int errfunc);
const char* lua_tolstring(lua_State* L, int idx, size_t* len);
void lua_settop(lua_State* L, int idx);
// Dropping n values is a negative index counted from the top: lua_pop(L, 1) becomes lua_settop(L,
// -2).
#define lua_pop(L, n) lua_settop(L, -(n)-1)
#define lua_tostring(L, i) lua_tolstring(L, (i), NULL)

#ifdef __cplusplus
}
#endif
