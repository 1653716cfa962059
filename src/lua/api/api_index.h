// Index translation of the C API: stack positions, pseudo-indices and
// upvalue indices to value slots.
#pragma once
#include "core/state.h"

namespace kv {

extern TValue none_value;
// The slot of a pseudo-index or an upvalue index.
TValue* special_slot(lua_State* L, int idx);
// The slot for an index; the shared "none" value when there is none. Stack
// positions, the common case of every library call, are found inline.
inline TValue* index_slot(lua_State* L, int idx) {
    if (idx > 0) {
        TValue* o = L->base + (idx - 1);
        return o >= L->top ? &none_value : o;
    }
    if (idx > LUA_REGISTRYINDEX) return L->top + idx;
    return special_slot(L, idx);
}
inline bool is_none(const TValue* v) { return v == &none_value; }
inline void api_push(lua_State* L) { L->top++; }
Table* globals_of(lua_State* L);

}  // namespace kv
