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
// line_count ints in raw_lines or, when `built` is given, entries already
// encoded (one per instruction, `built` bytes) at the start of the block
// that raw_lines points at, whose size is line_count ints: the block a
// compiler builds them in and that proto_free releases if the build ends
// early. Packing takes that block over (a long function's line
// information stays in it). Raises only before anything changed.
constexpr size_t LINES_UNPACKED = ~size_t(0);
void proto_pack(lua_State* L, Proto* p, size_t built = LINES_UNPACKED);
void proto_free(lua_State* L, Proto* p);

}  // namespace kv
