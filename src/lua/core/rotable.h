// Rotables: read-only tables kept in the program image, and their lookup.
//
// A rotable is an array of luaR_entry ended by an entry whose key type is
// nil. Entry values are never collectable (numbers, rotables, light
// functions). Define one with LUA_ROTABLE so it lands in the section whose
// bounds luaR_isrotable checks:
//
//   LUA_ROTABLE(foo_map) = { LRO_FUNC("bar", foo_bar), LRO_NUM("X", 3),
//                            LRO_ROT("__index", foo_map), LRO_END };
#pragma once
#include "value.h"

typedef int luaR_numkey;

struct luaR_key {
    int type;  // LUA_TSTRING, LUA_TNUMBER, or LUA_TNIL for the end marker
    union {
        const char* strkey;
        luaR_numkey numkey;
    } id;
};

struct luaR_entry {
    luaR_key key;
    TValue value;
};
static_assert(sizeof(luaR_entry) == 4 * sizeof(void*), "a rotable entry is four words");

struct luaR_table {
    const char* name;
    const luaR_entry* pentries;
};

#define KIVO_ROTABLE_SECTION __attribute__((section("kivo_rotable"), used, aligned(4)))
#define LUA_ROTABLE(name) extern "C" const luaR_entry name[] KIVO_ROTABLE_SECTION
#define LUA_ROTABLE_DECL(name) extern "C" const luaR_entry name[]

constexpr luaR_entry LRO_FUNC(const char* k, lua_CFunction f) {
    luaR_entry e{};
    e.key.type = LUA_TSTRING;
    e.key.id.strkey = k;
    e.value.value.f = f;
    e.value.tt = LUA_TLIGHTFUNCTION;
    return e;
}
constexpr luaR_entry LRO_NUM(const char* k, lua_Number n) {
    luaR_entry e{};
    e.key.type = LUA_TSTRING;
    e.key.id.strkey = k;
    e.value.value.n = n;
    e.value.tt = LUA_TNUMBER;
    return e;
}
constexpr luaR_entry LRO_ROT(const char* k, const luaR_entry* t) {
    luaR_entry e{};
    e.key.type = LUA_TSTRING;
    e.key.id.strkey = k;
    e.value.value.rt = t;
    e.value.tt = LUA_TROTABLE;
    return e;
}
constexpr luaR_entry LRO_NUMKEY_NUM(luaR_numkey k, lua_Number n) {
    luaR_entry e{};
    e.key.type = LUA_TNUMBER;
    e.key.id.numkey = k;
    e.value.value.n = n;
    e.value.tt = LUA_TNUMBER;
    return e;
}
constexpr luaR_entry LRO_NUMKEY_FUNC(luaR_numkey k, lua_CFunction f) {
    luaR_entry e{};
    e.key.type = LUA_TNUMBER;
    e.key.id.numkey = k;
    e.value.value.f = f;
    e.value.tt = LUA_TLIGHTFUNCTION;
    return e;
}
#define LRO_END \
    luaR_entry {}

extern "C" {
extern const luaR_table lua_rotable[];

const luaR_entry* luaR_findglobal(const char* name, unsigned len);
const TValue* luaR_findentry(const luaR_entry* entries, const char* strkey, luaR_numkey numkey, unsigned* ppos);
const luaR_entry* luaR_getmeta(const luaR_entry* entries);
// The value of a string key, or null (cached; a key with an embedded zero
// byte or of 32 characters or more matches no entry).
const TValue* luaR_findstr(const luaR_entry* entries, const kv::String* key);
void luaR_next(lua_State* L, const luaR_entry* entries, TValue* key, TValue* val);
// Forgets every string that luaR_findstr remembers: called by the collector
// as a sweep begins (only strings unreachable then are freed by it) and when
// a state closes.
void luaR_clearcache(void);

// The globals hook answers a string key from constant data alone (its base
// functions, then the master list), so reading a global through it needs no
// call: the base library names the hook and its functions once, and
// luaR_globalhook gives the hook's answer for f when f is that hook (1, the
// value stored at result: a light function, a rotable or nil), or 0 when f
// is another function or the key needs the call ("_VERSION" makes a string).
void luaR_setglobalhook(lua_CFunction hook, const luaR_entry* funcs);
int luaR_globalhook(lua_CFunction f, const kv::String* key, TValue* result);

void luaR_getcstr(char* dest, const kv::String* src, size_t maxsize);
int luaR_findfunction(lua_State* L, const luaR_entry* entries);
const TValue* luaH_get_ro(const luaR_entry* t, const TValue* key);
const TValue* luaH_getnum_ro(const luaR_entry* t, int key);
const TValue* luaH_getstr_ro(const luaR_entry* t, kv::String* key);
int luaH_getn_ro(const luaR_entry* t);
int luaH_next_ro(lua_State* L, const luaR_entry* t, TValue* key);
}

// Rotables live in their own section of the read-only image; the linker
// gives its bounds on every build (a firmware link map may add stext/etext).
// A host's linker defines no stext, and its section test is one unsigned
// comparison (paid on every metatable lookup). A program without rotables
// has no section: both bounds are null and nothing is a rotable.
extern "C" const char __start_kivo_rotable[] __attribute__((weak));
extern "C" const char __stop_kivo_rotable[] __attribute__((weak));
#if defined(__arm__)
extern "C" const char stext[] __attribute__((weak));
extern "C" const char etext[] __attribute__((weak));
extern "C" inline int luaR_isrotable(const void* p) {
    const char* c = static_cast<const char*>(p);
    if (c >= __start_kivo_rotable && c < __stop_kivo_rotable) return 1;
    return stext && c >= stext && c <= etext;
}
#else
extern "C" inline int luaR_isrotable(const void* p) {
    auto c = reinterpret_cast<uintptr_t>(p);
    auto start = reinterpret_cast<uintptr_t>(__start_kivo_rotable);
    return c - start < reinterpret_cast<uintptr_t>(__stop_kivo_rotable) - start;
}
#endif

inline const luaR_entry* as_rotable(const kv::Table* mt) { return reinterpret_cast<const luaR_entry*>(mt); }
inline kv::Table* rotable_as_mt(const luaR_entry* r) {
    return reinterpret_cast<kv::Table*>(const_cast<luaR_entry*>(r));
}
