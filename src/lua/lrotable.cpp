// Rotable lookup: linear scans over constant entries, keys copied into a
// bounded buffer first (a key of 32 characters or more matches nothing).
#include <string.h>
#include "core/rotable.h"
#include "core/object.h"
#include "core/intern.h"
#include "core/raise.h"

namespace {
constexpr size_t KEY_BUFFER = 32;
}

extern "C" {

const luaR_entry* luaR_findglobal(const char* name, unsigned len) {
    if (len > KEY_BUFFER) return nullptr;
    for (const luaR_table* t = lua_rotable; t->name; t++) {
        if (*t->name && strlen(t->name) == len && memcmp(t->name, name, len) == 0) return t->pentries;
    }
    return nullptr;
}

const TValue* luaR_findentry(const luaR_entry* entries, const char* strkey, luaR_numkey numkey, unsigned* ppos) {
    unsigned i = 0;
    for (const luaR_entry* e = entries; e->key.type != LUA_TNIL; e++, i++) {
        bool hit = strkey ? (e->key.type == LUA_TSTRING && strcmp(e->key.id.strkey, strkey) == 0)
                          : (e->key.type == LUA_TNUMBER && e->key.id.numkey == numkey);
        if (hit) {
            if (ppos) *ppos = i;
            return &e->value;
        }
    }
    return nullptr;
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
    if (e->key.type == LUA_TSTRING) kv::set_string(key, kv::str_new(L, e->key.id.strkey));
    else kv::set_number(key, e->key.id.numkey);
    *val = e->value;
}

static const TValue ro_nil = {{nullptr}, LUA_TNIL};

const TValue* luaH_getnum_ro(const luaR_entry* t, int key) {
    const TValue* v = luaR_findentry(t, nullptr, key, nullptr);
    return v ? v : &ro_nil;
}

const TValue* luaH_getstr_ro(const luaR_entry* t, kv::String* key) {
    char buf[KEY_BUFFER];
    luaR_getcstr(buf, key, sizeof buf);
    if (buf[0] == '\0' && kv::str_len(key) != 0) return &ro_nil;
    const TValue* v = luaR_findentry(t, buf, 0, nullptr);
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

} // extern "C"
