// Index translation of the C API: stack positions, pseudo-indices and
// upvalue indices to value slots.
#pragma once
#include "core/state.h"

namespace kv {

// The slot for an index; the shared "none" value when there is none.
TValue* index_slot(lua_State* L, int idx);
extern TValue none_value;
inline bool is_none(const TValue* v) { return v == &none_value; }
inline void api_push(lua_State* L) { L->top++; }
Table* globals_of(lua_State* L);

} // namespace kv
