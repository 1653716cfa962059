// Tables: array part for keys 1..n and a hash part of chained nodes.
#pragma once
#include "lobject.h"

inline Node* gnode(const Table* t, int i) { return &t->node[i]; }
inline int sizenode(const Table* t) { return 1 << t->lsizenode; }

const TValue* luaH_getnum(Table* t, int key);
TValue* luaH_setnum(lua_State* L, Table* t, int key);
const TValue* luaH_getstr(Table* t, TString* key);
TValue* luaH_setstr(lua_State* L, Table* t, TString* key);
const TValue* luaH_get(Table* t, const TValue* key);
TValue* luaH_set(lua_State* L, Table* t, const TValue* key);
// A new empty table; the caller anchors it before sizing it.
Table* luaH_new(lua_State* L);
void luaH_resize(lua_State* L, Table* t, int nasize, int nhsize);
void luaH_free(lua_State* L, Table* t);
int luaH_next(lua_State* L, Table* t, StkId key);
int luaH_getn(Table* t);
extern Node luaH_dummynode_;
// Resizes the array part, keeping the hash part's size.
void luaH_resizearray(lua_State* L, Table* t, int nasize);
