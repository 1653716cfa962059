// Rotable lookup: linear scans over constant entries, keys copied into a
// bounded buffer first (a key of 32 characters or more matches nothing).
#include <string.h>
#include "core/rotable.h"
#include "core/object.h"
#include "core/intern.h"
#include "core/raise.h"

namespace {
constexpr size_t KEY_BUFFER = 32;

// Whether the zero-ended text k is exactly the len bytes at s.
inline bool text_is(const char* k, const char* s, size_t len) {
    for (size_t i = 0; i < len; i++)
        if (k[i] != s[i] || k[i] == '\0') return false;
    return k[len] == '\0';
}
inline bool key_is(const luaR_entry* e, const char* s, size_t len) {
    return e->key.type == LUA_TSTRING && text_is(e->key.id.strkey, s, len);
}

// String-key lookups remember their hits in a small direct-mapped cache
// (the same names are looked up again and again: library functions through
// the globals, module fields). A slot names the rotable, the entry found and
// the string object that found it. Strings are interned, so while that
// object lives a lookup with the same object is the same text and the slot
// answers at once; another string is checked against the entry's own key
// text. A string is freed only by a sweep, and only if it was unreachable
// when the sweep began: no lookup can use it after that moment, so the
// collector empties the cache there (luaR_clearcache), and when a state
// closes. Misses are not kept.
struct HitSlot {
    const luaR_entry* table;
    const kv::String* key;
    const luaR_entry* entry;
};
constexpr unsigned HIT_SLOTS = 16;
HitSlot hit_cache[HIT_SLOTS];

inline HitSlot& hit_slot(const luaR_entry* t, uint32_t hash) {
    uint32_t at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t) >> 4);
    return hit_cache[(hash ^ at ^ (at >> 5)) & (HIT_SLOTS - 1)];
}
}  // namespace

extern "C" {

const luaR_entry* luaR_findglobal(const char* name, unsigned len) {
    if (len > KEY_BUFFER) return nullptr;
    for (const luaR_table* t = lua_rotable; t->name; t++) {
        if (*t->name && text_is(t->name, name, len)) return t->pentries;
    }
    return nullptr;
}

const TValue* luaR_findstr(const luaR_entry* entries, const kv::String* key) {
    HitSlot& slot = hit_slot(entries, kv::str_hash(key));
    if (slot.key == key && slot.table == entries) return &slot.entry->value;
    const char* s = kv::str_data(key);
    size_t len = kv::str_len(key);
    // A key of KEY_BUFFER characters or more matches nothing (as for the
    // copied keys of luaR_getcstr).
    if (len >= KEY_BUFFER) return nullptr;
    if (slot.table == entries && key_is(slot.entry, s, len)) {
        slot.key = key;
        return &slot.entry->value;
    }
    for (const luaR_entry* e = entries; e->key.type != LUA_TNIL; e++) {
        if (key_is(e, s, len)) {
            slot = HitSlot{entries, key, e};
            return &e->value;
        }
    }
    return nullptr;
}

const TValue* luaR_findentry(const luaR_entry* entries, const char* strkey, luaR_numkey numkey, unsigned* ppos) {
    unsigned i = 0;
    for (const luaR_entry* e = entries; e->key.type != LUA_TNIL; e++, i++) {
        bool hit = strkey ? (e->key.type == LUA_TSTRING && e->key.id.strkey[0] == strkey[0] &&
                             strcmp(e->key.id.strkey, strkey) == 0)
                          : (e->key.type == LUA_TNUMBER && e->key.id.numkey == numkey);
        if (hit) {
            if (ppos) *ppos = i;
            return &e->value;
        }
    }
    return nullptr;
}

void luaR_clearcache(void) {
    for (HitSlot& slot : hit_cache) slot = HitSlot{};
}

namespace {
lua_CFunction global_hook;
const luaR_entry* global_funcs;
}

void luaR_setglobalhook(lua_CFunction hook, const luaR_entry* funcs) {
    global_hook = hook;
    global_funcs = funcs;
}

int luaR_globalhook(lua_CFunction f, const kv::String* key, TValue* result) {
    if (f != global_hook || global_hook == nullptr) return 0;
    const TValue* v = luaR_findstr(global_funcs, key);
    if (v && v->tt == LUA_TLIGHTFUNCTION) {
        *result = *v;
        return 1;
    }
    const char* name = kv::str_data(key);
    size_t len = kv::str_len(key);
    if (len == 8 && memcmp(name, "_VERSION", 8) == 0) return 0;
    if (const luaR_entry* rot = luaR_findglobal(name, unsigned(len))) {
        kv::set_rotable(result, rot);
    } else {
        kv::set_nil(result);
    }
    return 1;
}

const luaR_entry* luaR_getmeta(const luaR_entry* entries) {
    const TValue* v = luaR_findentry(entries, "__metatable", 0, nullptr);
    return (v && v->tt == LUA_TROTABLE) ? v->value.rt : nullptr;
}

void luaR_getcstr(char* dest, const kv::String* src, size_t maxsize) {
    size_t len = kv::str_len(src);
    if (len + 1 > maxsize) {
        dest[0] = '\0';
        return;
    }
    memcpy(dest, kv::str_data(src), len);
    dest[len] = '\0';
}

void luaR_next(lua_State* L, const luaR_entry* entries, TValue* key, TValue* val) {
    unsigned pos = 0;
    if (key->tt == LUA_TNUMBER || key->tt == LUA_TSTRING) {
        char buf[KEY_BUFFER];
        const TValue* found;
        if (key->tt == LUA_TSTRING) {
            luaR_getcstr(buf, kv::string_of(key), sizeof buf);
            found = luaR_findentry(entries, buf, 0, &pos);
        } else {
            found = luaR_findentry(entries, nullptr, key->value.n, &pos);
        }
        if (found == nullptr) kv::runtime_error(L, "invalid key to 'next'");
        pos++;
    } else if (key->tt != LUA_TNIL) {
        kv::runtime_error(L, "invalid key to 'next'");
    }
    const luaR_entry* e = entries + pos;
    if (e->key.type == LUA_TNIL) {
        kv::set_nil(key);
        kv::set_nil(val);
        return;
    }
    if (e->key.type == LUA_TSTRING) {
        // key and val may be stack slots: pinned while the string is made.
        uint8_t was_pinned = L->marked & kv::MARK_PINNED;
        kv::pin_stack(L);
        kv::String* s = kv::str_new(L, e->key.id.strkey);
        if (!was_pinned) kv::unpin_stack(L);
        kv::set_string(key, s);
    } else {
        kv::set_number(key, e->key.id.numkey);
    }
    *val = e->value;
}

static const TValue ro_nil = {{nullptr}, LUA_TNIL};

const TValue* luaH_getnum_ro(const luaR_entry* t, int key) {
    const TValue* v = luaR_findentry(t, nullptr, key, nullptr);
    return v ? v : &ro_nil;
}

const TValue* luaH_getstr_ro(const luaR_entry* t, kv::String* key) {
    const TValue* v = luaR_findstr(t, key);
    return v ? v : &ro_nil;
}

const TValue* luaH_get_ro(const luaR_entry* t, const TValue* key) {
    if (key->tt == LUA_TNUMBER) return luaH_getnum_ro(t, key->value.n);
    if (key->tt == LUA_TSTRING) return luaH_getstr_ro(t, kv::string_of(key));
    return &ro_nil;
}

int luaH_getn_ro(const luaR_entry* t) {
    int k = 0;
    while (luaR_findentry(t, nullptr, k + 1, nullptr)) k++;
    return k;
}

int luaH_next_ro(lua_State* L, const luaR_entry* t, TValue* key) {
    luaR_next(L, t, key, key + 1);
    return key->tt != LUA_TNIL;
}

}  // extern "C"
