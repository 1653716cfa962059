// Interned strings and full userdata.
#pragma once
#include "lobject.h"
#include "lstate.h"

void luaS_resize(lua_State* L, int newsize);
TString* luaS_newlstr(lua_State* L, const char* str, size_t l);
inline TString* luaS_new(lua_State* L, const char* s) { return luaS_newlstr(L, s, strlen(s)); }
// Pasting "" before s makes anything but a string literal fail to compile; sizeof also counts the
// closing zero, hence the minus one.
#define luaS_newliteral(L, s) (luaS_newlstr(L, "" s, (sizeof(s) / sizeof(char)) - 1))
Udata* luaS_newudata(lua_State* L, size_t s, Table* e);
void luaS_freeall(lua_State* L);
