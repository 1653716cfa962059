// Auxiliary library of the Lua engine: argument checks, errors, library
// registration (rotable-aware), references, loading, string buffers.
#pragma once
#include <stdio.h>
#include "lua.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LUA_ERRFILE (LUA_ERRERR + 1)
#define LUA_NOREF (-2)
#define LUA_REFNIL (-1)
#define LUAL_BUFFERSIZE 128

typedef struct luaL_Reg {
    const char* name;
    lua_CFunction func;
} luaL_Reg;

#define LUA_USECCLOSURES 0
#define LUA_USELIGHTFUNCTIONS 1

void luaL_openlib(lua_State* L, const char* libname, const luaL_Reg* l, int nup, int ftype);
void luaL_register(lua_State* L, const char* libname, const luaL_Reg* l);
void luaL_register_light(lua_State* L, const char* libname, const luaL_Reg* l);
int luaL_getmetafield(lua_State* L, int obj, const char* e);
int luaL_callmeta(lua_State* L, int obj, const char* e);
int luaL_typerror(lua_State* L, int narg, const char* tname);
int luaL_argerror(lua_State* L, int numarg, const char* extramsg);
const char* luaL_checklstring(lua_State* L, int numArg, size_t* l);
const char* luaL_optlstring(lua_State* L, int numArg, const char* def, size_t* l);
lua_Number luaL_checknumber(lua_State* L, int numArg);
lua_Number luaL_optnumber(lua_State* L, int nArg, lua_Number def);
lua_Integer luaL_checkinteger(lua_State* L, int numArg);
lua_Integer luaL_optinteger(lua_State* L, int nArg, lua_Integer def);
void luaL_checkstack(lua_State* L, int sz, const char* msg);
void luaL_checktype(lua_State* L, int narg, int t);
void luaL_checkany(lua_State* L, int narg);
void luaL_checkanyfunction(lua_State* L, int narg);
void luaL_checkanytable(lua_State* L, int narg);
int luaL_newmetatable(lua_State* L, const char* tname);
int luaL_rometatable(lua_State* L, const char* tname, void* p);
void* luaL_checkudata(lua_State* L, int ud, const char* tname);
void luaL_where(lua_State* L, int lvl);
int luaL_error(lua_State* L, const char* fmt, ...);
int luaL_checkoption(lua_State* L, int narg, const char* def, const char* const lst[]);
int luaL_ref(lua_State* L, int t);
void luaL_unref(lua_State* L, int t, int ref);
int luaL_loadfile(lua_State* L, const char* filename);
int luaL_loadbuffer(lua_State* L, const char* buff, size_t sz, const char* name);
int luaL_loadstring(lua_State* L, const char* s);
lua_State* luaL_newstate(void);
const char* luaL_gsub(lua_State* L, const char* s, const char* p, const char* r);
const char* luaL_findtable(lua_State* L, int idx, const char* fname, int szhint);

#define luaL_argcheck(L, cond, numarg, extramsg) ((void)((cond) || luaL_argerror(L, (numarg), (extramsg))))
#define luaL_checkstring(L, n) (luaL_checklstring(L, (n), NULL))
#define luaL_optstring(L, n, d) (luaL_optlstring(L, (n), (d), NULL))
#define luaL_checkint(L, n) ((int)luaL_checkinteger(L, (n)))
#define luaL_optint(L, n, d) ((int)luaL_optinteger(L, (n), (d)))
#define luaL_checklong(L, n) ((long)luaL_checkinteger(L, (n)))
#define luaL_optlong(L, n, d) ((long)luaL_optinteger(L, (n), (d)))
#define luaL_typename(L, i) lua_typename(L, lua_type(L, (i)))
#define luaL_dofile(L, fn) (luaL_loadfile(L, fn) || lua_pcall(L, 0, LUA_MULTRET, 0))
#define luaL_dostring(L, s) (luaL_loadstring(L, s) || lua_pcall(L, 0, LUA_MULTRET, 0))
#define luaL_getmetatable(L, n) (lua_getfield(L, LUA_REGISTRYINDEX, (n)))
#define luaL_opt(L, f, n, d) (lua_isnoneornil(L, (n)) ? (d) : f(L, (n)))

// String buffer. Bytes collect in `store`; when it overflows, the bytes so
// far move into one growing block kept as a userdata at the top of the
// stack (one slot however long the text), and the store starts again.
// Between calls on a buffer the stack above its block must be as the buffer
// left it (only luaL_addvalue takes one value from the top).
typedef struct luaL_Buffer {
    size_t used;  // bytes in `store`
    int pieces;   // 1 while the block sits at the top of the stack, else 0
    lua_State* L;
    char store[LUAL_BUFFERSIZE];
} luaL_Buffer;

#define luaL_addchar(B, c) \
    ((void)((B)->used < LUAL_BUFFERSIZE || luaL_prepbuffer(B)), (B)->store[(B)->used++] = (char)(c))
// After writing n bytes at the address luaL_prepbuffer returned.
#define luaL_addsize(B, n) ((B)->used += (n))

void luaL_buffinit(lua_State* L, luaL_Buffer* B);
char* luaL_prepbuffer(luaL_Buffer* B);
void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l);
void luaL_addstring(luaL_Buffer* B, const char* s);
void luaL_addvalue(luaL_Buffer* B);
void luaL_pushresult(luaL_Buffer* B);

#ifdef __cplusplus
}
#endif
