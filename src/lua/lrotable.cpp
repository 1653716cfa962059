// Rotables: constant entry arrays in the read-only image. Lookup is a
// linear scan; string keys are matched through a bounded copy.
#include "lrotable.h"
#include "lstate.h"
#include "lstring.h"
#include "ldebug.h"
#include "lapi_int.h"

constexpr size_t LUA_MAX_ROTABLE_NAME = 32;

extern "C" void luaR_getcstr(char* dest, const TString* src, size_t maxsize) {
    if (src->len + 1 > maxsize) {
        dest[0] = '\0';
    } else {
        memcpy(dest, getstr(src), src->len);
        dest[src->len] = '\0';
    }
}

extern "C" const luaR_entry* luaR_findglobal(const char* name, unsigned len) {
    if (len > LUA_MAX_ROTABLE_NAME) return nullptr;
    for (const luaR_table* t = lua_rotable; t->name; t++) {
        if (*t->name && strlen(t->name) == len && memcmp(t->name, name, len) == 0) return t->pentries;
    }
    return nullptr;
}

extern "C" const TValue* luaR_findentry(const luaR_entry* e, const char* strkey, luaR_numkey numkey, unsigned* ppos) {
    for (unsigned i = 0; e[i].key.type != LUA_TNIL; i++) {
        bool hit = strkey ? (e[i].key.type == LUA_TSTRING && strcmp(e[i].key.id.strkey, strkey) == 0)
                          : (e[i].key.type == LUA_TNUMBER && e[i].key.id.numkey == numkey);
        if (hit) {
            if (ppos) *ppos = i;
            return &e[i].value;
        }
    }
    return nullptr;
}

extern "C" const luaR_entry* luaR_getmeta(const luaR_entry* entries) {
    const TValue* v = luaR_findentry(entries, "__metatable", 0, nullptr);
    return v && ttisrotable(v) ? rvalue(v) : nullptr;
}

extern "C" const TValue* luaH_getstr_ro(const luaR_entry* t, TString* key) {
    char buf[LUA_MAX_ROTABLE_NAME];
    luaR_getcstr(buf, key, sizeof buf);
    if (!buf[0]) return luaO_nilobject;
    const TValue* v = luaR_findentry(t, buf, 0, nullptr);
    return v ? v : luaO_nilobject;
}

extern "C" const TValue* luaH_getnum_ro(const luaR_entry* t, int key) {
    const TValue* v = luaR_findentry(t, nullptr, key, nullptr);
    return v ? v : luaO_nilobject;
}

extern "C" const TValue* luaH_get_ro(const luaR_entry* t, const TValue* key) {
    if (ttisnumber(key)) return luaH_getnum_ro(t, nvalue(key));
    if (ttisstring(key)) return luaH_getstr_ro(t, rawtsvalue(key));
    return luaO_nilobject;
}

extern "C" int luaH_getn_ro(const luaR_entry* t) {
    int k = 0;
    while (luaR_findentry(t, nullptr, k + 1, nullptr)) k++;
    return k;
}

// The key at *key is replaced by the next key, val by its value; both become
// nil at the end. An unknown key raises the error `next` gives for tables.
extern "C" void luaR_next(lua_State* L, const luaR_entry* entries, TValue* key, TValue* val) {
    unsigned pos = 0;
    if (!ttisnil(key)) {
        const TValue* found = nullptr;
        if (ttisnumber(key)) {
            found = luaR_findentry(entries, nullptr, nvalue(key), &pos);
        } else if (ttisstring(key)) {
            char buf[LUA_MAX_ROTABLE_NAME];
            luaR_getcstr(buf, rawtsvalue(key), sizeof buf);
            if (buf[0]) found = luaR_findentry(entries, buf, 0, &pos);
        }
        if (!found) luaG_runerror(L, "invalid key to 'next'");
        pos++;
    }
    const luaR_entry* e = &entries[pos];
    if (e->key.type == LUA_TNIL) {
        setnilvalue(key);
        setnilvalue(val);
        return;
    }
    if (e->key.type == LUA_TSTRING) {
        // interning may collect: key and val are stack slots of the caller
        setsvalue(L, key, luaS_new(L, e->key.id.strkey));
    } else {
        setnvalue(key, e->key.id.numkey);
    }
    *val = e->value;
}

extern "C" int luaH_next_ro(lua_State* L, const luaR_entry* t, TValue* key) {
    luaR_next(L, t, key, key + 1);
    return !ttisnil(key);
}

extern "C" int luaR_findfunction(lua_State* L, const luaR_entry* entries) {
    TValue* arg = api_index(L, 2);
    if (!ttisstring(arg)) return 0;
    const TValue* v = luaR_findentry(entries, svalue(arg), 0, nullptr);
    if (!v || !ttislightfunction(v)) return 0;
    api_push(L, v);
    return 1;
}
