// Tables: array part for keys 1..n and a hash part of chained nodes.
#pragma once
#include "lobject.h"

inline Node* gnode(const Table* t, int i) { return &t->node[i]; }
inline int sizenode(const Table* t) { return 1 << t->lsizenode; }

TValue* luaH_setnum(lua_State* L, Table* t, int key);
TValue* luaH_setstr(lua_State* L, Table* t, TString* key);
const TValue* luaH_getany(Table* t, const TValue* key);   // keys of the other types

// The lookups the virtual machine makes most, inline.
inline const TValue* luaH_getnum(Table* t, int key) {
    if (unsigned(key) - 1u < unsigned(t->sizearray)) return &t->array[key - 1];
    unsigned m = unsigned((sizenode(t) - 1) | 1);
    for (Node* n = key == 0 ? gnode(t, 0) : gnode(t, int(uint32_t(key) % m)); n; n = n->key.nextkey) {
        if (n->key.tt == LUA_TNUMBER && n->key.value.n == key) return &n->val;
    }
    return luaO_nilobject;
}

// Every table has at least one node (the shared dummy node when its hash
// part is empty), so the main position is examined before any chain test.
inline const TValue* luaH_getstr(Table* t, TString* key) {
    const Node* n = t->node + (key->hash & ((1u << t->lsizenode) - 1u));
    do {
        if (n->key.value.gc == obj2gco(key) && n->key.tt == LUA_TSTRING) return &n->val;
        n = n->key.nextkey;
    } while (n);
    return luaO_nilobject;
}

inline const TValue* luaH_get(Table* t, const TValue* key) {
    switch (key->tt) {
        case LUA_TSTRING: return luaH_getstr(t, rawtsvalue(key));
        case LUA_TNUMBER: return luaH_getnum(t, nvalue(key));
        case LUA_TNIL: return luaO_nilobject;
        default: return luaH_getany(t, key);
    }
}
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
