// Metamethods: event names and lookup in table or rotable metatables.
#pragma once
#include "lobject.h"

// The order of the first six is the order of the cache bits in Table::flags.
enum TMS {
    TM_INDEX, TM_NEWINDEX, TM_GC, TM_MODE, TM_EQ, TM_LEN,
    TM_ADD, TM_SUB, TM_MUL, TM_DIV, TM_MOD, TM_POW, TM_UNM,
    TM_LT, TM_LE, TM_CONCAT, TM_CALL,
    TM_N
};

extern const char* const luaT_eventname[TM_N];
extern "C" const char* const luaT_typenames[];

// Metamethod `event` of metatable mt (a table or a rotable), or null.
// For table metatables the absence of the first six events is cached.
const TValue* luaT_gettm(Table* mt, TMS event, TString* ename);
const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, TMS event);
// The metatable of any value (a table, a rotable cast to Table*, or null).
Table* luaT_getmetatable(lua_State* L, const TValue* o);
const TValue* luaT_fasttm_(lua_State* L, Table* mt, TMS event);
// Metamethod lookup with the absence cache of table metatables checked inline.
inline const TValue* luaT_fasttm(lua_State* L, Table* mt, TMS event) {
    if (mt == nullptr) return nullptr;
    return luaT_fasttm_(L, mt, event);
}
void luaT_init(lua_State* L);
const char* luaT_typename(int t);
