// Metamethods: event names (fixed strings) and lookup in table or rotable
// metatables. The absent-event cache bits of a RAM metatable cover the
// events up to TM::EQ.
#pragma once
#include "state.h"

namespace kv {

enum class TM : uint8_t {
    INDEX,
    NEWINDEX,
    GC,
    MODE,
    EQ,
    ADD,
    SUB,
    MUL,
    DIV,
    MOD,
    POW,
    UNM,
    LEN,
    LT,
    LE,
    CONCAT,
    CALL,
    COUNT
};
constexpr int TM_COUNT = static_cast<int>(TM::COUNT);

// The metatable of any value (a table, a rotable or null).
Table* metatable_of(lua_State* L, const TValue* o);
// The metamethod in a metatable (table or rotable), or null when absent.
const TValue* tm_in(lua_State* L, Table* mt, TM event);
const TValue* tm_of(lua_State* L, const TValue* o, TM event);

}  // namespace kv

extern "C" {
const TValue* luaT_gettm(kv::Table* events, int event, kv::String* ename);
const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, int event);
}
