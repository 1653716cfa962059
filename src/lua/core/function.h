// Closures, upvalues, userdata and prototypes: creation and freeing.
#pragma once
#include "state.h"

namespace kv {

Closure* closure_new_native(lua_State* L, lua_CFunction fn, int nup, Table* env);
Closure* closure_new_lua(lua_State* L, Proto* p, Table* env);
inline size_t closure_bytes(const Closure* c) {
    return sizeof(Closure) + c->upvalue_count * (c->is_native ? sizeof(TValue) : sizeof(UpVal*));
}
void closure_free(lua_State* L, Closure* c);

// The open upvalue for a stack slot, created if none exists.
UpVal* find_upvalue(lua_State* L, TValue* level);
// Closes every open upvalue at `level` or above.
void close_upvalues(lua_State* L, TValue* level);
UpVal* upvalue_new_closed(lua_State* L);
void upvalue_free(lua_State* L, UpVal* u);

Userdata* udata_new(lua_State* L, size_t size, Table* env);
inline size_t udata_bytes(const Userdata* u) { return sizeof(Userdata) + u->len; }

// Gives a complete prototype (every count exact) its packed form: the
// arrays in one block, the line information as deltas. The lines are
// line_count ints in raw_lines, or, when `lines` is given, one entry per
// instruction already encoded in line_bytes bytes there (the caller keeps
// that buffer; raw_lines is empty then). Raises only before anything
// changed.
void proto_pack(lua_State* L, Proto* p, const uint8_t* lines = nullptr, size_t line_bytes = 0);
void proto_free(lua_State* L, Proto* p);

} // namespace kv
