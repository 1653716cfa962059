// The tagged value: one machine word of payload and an int tag.
//
// Tags follow the public numbering of lua.h; everything above the number tag
// is a collectable object reached through the `gc` member, so "collectable"
// is one comparison. Rotables (tag 2) and light functions (tag 3) point into
// the read-only image and are never marked, swept or freed.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "lua.h"

struct luaR_entry;
namespace kv {
struct Collectable;
struct String;
struct Table;
struct Closure;
struct Userdata;
struct Proto;
struct UpVal;
}

union Value {
    kv::Collectable* gc;
    void* p;
    lua_Number n;
    int b;
    lua_CFunction f;
    const luaR_entry* rt;
};

struct TValue {
    Value value;
    int tt;
};

namespace kv {

using ::TValue;
using ::Value;

static_assert(sizeof(Value) == sizeof(void*), "Value is one machine word");
static_assert(sizeof(TValue) == 2 * sizeof(void*), "TValue is two machine words");

// Internal tags beyond the public ones: never Lua values.
constexpr int TAG_PROTO = 11;
constexpr int TAG_UPVAL = 12;

// Common header of every collectable object. `next` links the collector's
// object list (or a string-table bucket); `marked` carries the colour bits.
// The declared constructor makes the header a class whose padding a derived
// object may fill (the C++ ABI lays out the members of a derived class in a
// non-POD base's tail padding): a table's, string's or closure's first
// bytes sit right after `marked` (a string header is 16 bytes on the board,
// not 20; a table has room for its hash mask at no cost: 36 bytes, as
// before, 56 on a 64-bit host instead of 64). Objects are made by the
// allocator and filled in place, never constructed or copied as a whole.
struct Collectable {
    constexpr Collectable() = default;
    Collectable* next;
    uint8_t tt;
    uint8_t marked;
};

constexpr bool is_collectable_tag(int tt) { return tt > LUA_TNUMBER; }

inline int tag_of(const TValue* v) { return v->tt; }
inline bool is_nil(const TValue* v) { return v->tt == LUA_TNIL; }
inline bool is_bool(const TValue* v) { return v->tt == LUA_TBOOLEAN; }
inline bool is_number(const TValue* v) { return v->tt == LUA_TNUMBER; }
inline bool is_string(const TValue* v) { return v->tt == LUA_TSTRING; }
inline bool is_table(const TValue* v) { return v->tt == LUA_TTABLE; }
inline bool is_function(const TValue* v) { return v->tt == LUA_TFUNCTION; }
inline bool is_rotable(const TValue* v) { return v->tt == LUA_TROTABLE; }
inline bool is_lightfunction(const TValue* v) { return v->tt == LUA_TLIGHTFUNCTION; }
inline bool is_collectable(const TValue* v) { return is_collectable_tag(v->tt); }
inline bool is_false(const TValue* v) { return v->tt == LUA_TNIL || (v->tt == LUA_TBOOLEAN && v->value.b == 0); }

inline lua_Number number_of(const TValue* v) { return v->value.n; }
inline String* string_of(const TValue* v) { return reinterpret_cast<String*>(v->value.gc); }
inline Table* table_of(const TValue* v) { return reinterpret_cast<Table*>(v->value.gc); }
inline Closure* closure_of(const TValue* v) { return reinterpret_cast<Closure*>(v->value.gc); }
inline Userdata* udata_of(const TValue* v) { return reinterpret_cast<Userdata*>(v->value.gc); }
inline lua_State* thread_of(const TValue* v) { return reinterpret_cast<lua_State*>(v->value.gc); }
inline Collectable* gc_of(const TValue* v) { return v->value.gc; }
inline const luaR_entry* rotable_of(const TValue* v) { return v->value.rt; }
inline lua_CFunction lightfunction_of(const TValue* v) { return v->value.f; }

inline void set_nil(TValue* v) { v->tt = LUA_TNIL; }
inline void set_bool(TValue* v, bool b) {
    v->value.b = b ? 1 : 0;
    v->tt = LUA_TBOOLEAN;
}
inline void set_number(TValue* v, lua_Number n) {
    v->value.n = n;
    v->tt = LUA_TNUMBER;
}
inline void set_lightuserdata(TValue* v, void* p) {
    v->value.p = p;
    v->tt = LUA_TLIGHTUSERDATA;
}
inline void set_rotable(TValue* v, const luaR_entry* r) {
    v->value.rt = r;
    v->tt = LUA_TROTABLE;
}
inline void set_lightfunction(TValue* v, lua_CFunction f) {
    v->value.f = f;
    v->tt = LUA_TLIGHTFUNCTION;
}
inline void set_gc(TValue* v, Collectable* o, int tt) {
    v->value.gc = o;
    v->tt = tt;
}
inline void set_string(TValue* v, String* s) {
    v->value.gc = reinterpret_cast<Collectable*>(s);
    v->tt = LUA_TSTRING;
}
inline void set_table(TValue* v, Table* t) {
    v->value.gc = reinterpret_cast<Collectable*>(t);
    v->tt = LUA_TTABLE;
}
inline void set_closure(TValue* v, Closure* c) {
    v->value.gc = reinterpret_cast<Collectable*>(c);
    v->tt = LUA_TFUNCTION;
}
inline void set_udata(TValue* v, Userdata* u) {
    v->value.gc = reinterpret_cast<Collectable*>(u);
    v->tt = LUA_TUSERDATA;
}
inline void set_thread(TValue* v, lua_State* t) {
    v->value.gc = reinterpret_cast<Collectable*>(t);
    v->tt = LUA_TTHREAD;
}
inline void set_value(TValue* dst, const TValue* src) { *dst = *src; }

}  // namespace kv
