// The register virtual machine and the operations it shares with the API.
#pragma once
#include "lobject.h"
#include "ltm.h"

// Number conversion of rule 6 for strings; null if not convertible.
const TValue* luaV_tonumber(const TValue* obj, TValue* n);
// Replaces a number at obj by its text; false if obj is neither.
int luaV_tostring(lua_State* L, StkId obj);
int luaV_lessthan(lua_State* L, const TValue* l, const TValue* r);
int luaV_equalval(lua_State* L, const TValue* t1, const TValue* t2);
inline int equalobj(lua_State* L, const TValue* a, const TValue* b) {
    return a->tt == b->tt && luaV_equalval(L, a, b);
}
void luaV_gettable(lua_State* L, const TValue* t, TValue* key, StkId val);
void luaV_settable(lua_State* L, const TValue* t, TValue* key, StkId val);
void luaV_execute(lua_State* L, int nexeccalls);
void luaV_concat(lua_State* L, int total, int last);
void luaV_arith(lua_State* L, StkId ra, const TValue* rb, const TValue* rc, TMS op);
size_t luaV_objlen(lua_State* L, const TValue* o, bool raw);
