// The execution loop and the operations it shares with the API: indexing
// with metamethods, arithmetic, comparison, concatenation and conversions.
#pragma once
#include "state.h"

namespace kv {

void execute(lua_State* L, int depth);

// L->tm_pending: the slow paths below, called for the instruction of the
// Lua frame on top, leave a Lua metamethod's call for the loop to run as a
// frame of its own: its function and arguments are the COUNT values on the
// top, and NEGATE asks for the negation of its result (a missing __le).
constexpr uint8_t TM_PENDING_COUNT = 7;
constexpr uint8_t TM_PENDING_NEGATE = 8;

// t[key] with __index (tables, rotables, anything with a metatable).
void get_table(lua_State* L, const TValue* t, const TValue* key, TValue* result);
// get_table for a table t whose raw lookup of key has just missed (a global
// read that goes to the globals' __index): from its metatable on.
void get_table_after_miss(lua_State* L, const TValue* t, const TValue* key, TValue* result);
// t[key] = val with __newindex; writes to a rotable without one are ignored.
void set_table(lua_State* L, const TValue* t, const TValue* key, const TValue* val);
bool equal_values(lua_State* L, const TValue* a, const TValue* b);
bool raw_equal(const TValue* a, const TValue* b);
bool less_than(lua_State* L, const TValue* a, const TValue* b);
bool less_equal(lua_State* L, const TValue* a, const TValue* b);
// Joins `total` values ending at base + last (strings, numbers, __concat).
void concat(lua_State* L, int total, int last);
void arith(lua_State* L, TValue* ra, const TValue* rb, const TValue* rc, int op);
// A number or a string that converts; null otherwise.
const TValue* to_number(const TValue* v, TValue* scratch);
// Turns a number in place into its string; false for other non-strings.
bool to_string_in_place(lua_State* L, TValue* v);
void length_of(lua_State* L, TValue* ra, const TValue* rb);

}  // namespace kv
