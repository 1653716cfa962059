// Auxiliary library: argument checks and their messages, errors with a
// position, metatables (rotables included), references, text substitution
// and the rotable-aware library registration. Everything here goes through
// the public API, so it runs on any engine that honours lua.h.
#include <string.h>
#include "lauxlib.h"
#include "lrotable.h"

namespace {

// Converts a relative stack index to an absolute one; pseudo-indices
// (registry, environment, globals, upvalues) are left as they are.
int absolute(lua_State* L, int idx) { return (idx < 0 && idx > LUA_REGISTRYINDEX) ? lua_gettop(L) + idx + 1 : idx; }

size_t count_regs(const luaL_Reg* l) {
    size_t n = 0;
    while (l[n].name) n++;
    return n;
}

}  // namespace

// ---- errors ----------------------------------------------------------------

extern "C" void luaL_where(lua_State* L, int level) {
    lua_Debug ar;
    if (lua_getstack(L, level, &ar)) {
        lua_getinfo(L, "Sl", &ar);
        if (ar.currentline > 0) {
            lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
            return;
        }
    }
    lua_pushlstring(L, "", 0);
}

extern "C" int luaL_error(lua_State* L, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    luaL_where(L, 1);
    lua_pushvfstring(L, fmt, args);
    va_end(args);
    lua_concat(L, 2);
    return lua_error(L);
}

// The argument count as the caller sees it: a method call's receiver is
// argument 0, the "bad self".
extern "C" int luaL_argerror(lua_State* L, int narg, const char* extramsg) {
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar)) return luaL_error(L, "bad argument #%d (%s)", narg, extramsg);
    lua_getinfo(L, "n", &ar);
    const char* fname = ar.name ? ar.name : "?";
    if (ar.namewhat && strcmp(ar.namewhat, "method") == 0) {
        if (--narg == 0) return luaL_error(L, "calling '%s' on bad self (%s)", fname, extramsg);
    }
    return luaL_error(L, "bad argument #%d to '%s' (%s)", narg, fname, extramsg);
}

extern "C" int luaL_typerror(lua_State* L, int narg, const char* tname) {
    const char* msg = lua_pushfstring(L, "%s expected, got %s", tname, luaL_typename(L, narg));
    return luaL_argerror(L, narg, msg);
}

// ---- argument checks -------------------------------------------------------

extern "C" const char* luaL_checklstring(lua_State* L, int narg, size_t* len) {
    const char* s = lua_tolstring(L, narg, len);
    if (!s) luaL_typerror(L, narg, lua_typename(L, LUA_TSTRING));
    return s;
}

extern "C" const char* luaL_optlstring(lua_State* L, int narg, const char* def, size_t* len) {
    if (lua_isnoneornil(L, narg)) {
        if (len) *len = def ? strlen(def) : 0;
        return def;
    }
    return luaL_checklstring(L, narg, len);
}

// Numbers are integers, so both checks are one; 0 is ambiguous (also the
// result for a non-number) and only then is the type asked.
extern "C" lua_Integer luaL_checkinteger(lua_State* L, int narg) {
    lua_Integer n = lua_tointeger(L, narg);
    if (n == 0 && !lua_isnumber(L, narg)) luaL_typerror(L, narg, lua_typename(L, LUA_TNUMBER));
    return n;
}

extern "C" lua_Number luaL_checknumber(lua_State* L, int narg) { return luaL_checkinteger(L, narg); }

extern "C" lua_Integer luaL_optinteger(lua_State* L, int narg, lua_Integer def) {
    return lua_isnoneornil(L, narg) ? def : luaL_checkinteger(L, narg);
}

extern "C" lua_Number luaL_optnumber(lua_State* L, int narg, lua_Number def) { return luaL_optinteger(L, narg, def); }

extern "C" void luaL_checkstack(lua_State* L, int space, const char* msg) {
    if (!lua_checkstack(L, space)) luaL_error(L, "stack overflow (%s)", msg);
}

extern "C" void luaL_checktype(lua_State* L, int narg, int t) {
    if (lua_type(L, narg) != t) luaL_typerror(L, narg, lua_typename(L, t));
}

extern "C" void luaL_checkany(lua_State* L, int narg) {
    if (lua_type(L, narg) == LUA_TNONE) luaL_argerror(L, narg, "value expected");
}

extern "C" void luaL_checkanyfunction(lua_State* L, int narg) {
    if (!lua_isanyfunction(L, narg)) luaL_typerror(L, narg, "function or lightfunction");
}

extern "C" void luaL_checkanytable(lua_State* L, int narg) {
    if (!lua_isanytable(L, narg)) luaL_typerror(L, narg, "table or rotable");
}

extern "C" int luaL_checkoption(lua_State* L, int narg, const char* def, const char* const names[]) {
    const char* name = def ? luaL_optstring(L, narg, def) : luaL_checkstring(L, narg);
    for (int i = 0; names[i]; i++) {
        if (strcmp(names[i], name) == 0) return i;
    }
    return luaL_argerror(L, narg, lua_pushfstring(L, "invalid option '%s'", name));
}

// ---- metatables ------------------------------------------------------------

extern "C" int luaL_newmetatable(lua_State* L, const char* tname) {
    lua_getfield(L, LUA_REGISTRYINDEX, tname);
    if (!lua_isnil(L, -1)) return 0;
    lua_pop(L, 1);
    lua_createtable(L, 0, 2);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, tname);
    return 1;
}

// The flash counterpart of luaL_newmetatable: the metatable is the rotable
// p, and only the registry slot naming it costs RAM.
extern "C" int luaL_rometatable(lua_State* L, const char* tname, void* p) {
    lua_getfield(L, LUA_REGISTRYINDEX, tname);
    if (!lua_isnil(L, -1)) return 0;
    lua_pop(L, 1);
    lua_pushrotable(L, p);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, tname);
    return 1;
}

extern "C" void* luaL_checkudata(lua_State* L, int ud, const char* tname) {
    void* p = lua_touserdata(L, ud);
    if (p && lua_getmetatable(L, ud)) {
        lua_getfield(L, LUA_REGISTRYINDEX, tname);
        bool same = lua_rawequal(L, -1, -2);
        lua_pop(L, 2);
        if (same) return p;
    }
    luaL_typerror(L, ud, tname);
    return nullptr;
}

extern "C" int luaL_getmetafield(lua_State* L, int obj, const char* event) {
    if (!lua_getmetatable(L, obj)) return 0;
    lua_pushstring(L, event);
    lua_rawget(L, -2);  // a rotable metatable is read by the same call
    if (lua_isnil(L, -1)) {
        lua_pop(L, 2);
        return 0;
    }
    lua_remove(L, -2);
    return 1;
}

extern "C" int luaL_callmeta(lua_State* L, int obj, const char* event) {
    obj = absolute(L, obj);
    if (!luaL_getmetafield(L, obj, event)) return 0;
    lua_pushvalue(L, obj);
    lua_call(L, 1, 1);
    return 1;
}

// ---- references ------------------------------------------------------------
// Slot 0 of the reference table heads the list of freed numbers (0: empty);
// a freed slot holds the next free number. Numbers are handed out from the
// table's border when the list is empty.

extern "C" int luaL_ref(lua_State* L, int t) {
    t = absolute(L, t);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return LUA_REFNIL;
    }
    lua_rawgeti(L, t, 0);
    int ref = int(lua_tointeger(L, -1));
    lua_pop(L, 1);
    if (ref > 0) {
        lua_rawgeti(L, t, ref);
        lua_rawseti(L, t, 0);
    } else {
        ref = int(lua_objlen(L, t)) + 1;
    }
    lua_rawseti(L, t, ref);
    return ref;
}

extern "C" void luaL_unref(lua_State* L, int t, int ref) {
    if (ref <= 0) return;
    t = absolute(L, t);
    lua_rawgeti(L, t, 0);
    lua_rawseti(L, t, ref);
    lua_pushinteger(L, ref);
    lua_rawseti(L, t, 0);
}

// ---- text ------------------------------------------------------------------

extern "C" const char* luaL_gsub(lua_State* L, const char* s, const char* pat, const char* rep) {
    size_t plen = strlen(pat);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (plen == 0) {
        luaL_addstring(&b, s);
    } else {
        const char* hit;
        while ((hit = strstr(s, pat)) != nullptr) {
            luaL_addlstring(&b, s, size_t(hit - s));
            luaL_addstring(&b, rep);
            s = hit + plen;
        }
        luaL_addstring(&b, s);
    }
    luaL_pushresult(&b);
    return lua_tostring(L, -1);
}

// ---- registration ----------------------------------------------------------

// Walks the dotted name from the table at idx. A component missing from a
// container may still be a global rotable (so "string.x" resolves through
// the string rotable); otherwise a table is made for it. Writes into a
// rotable are silently ignored by the engine, which is what leaves a
// rotable module untouched. Returns the rest of the name at the component
// that is neither table nor rotable, with the stack as it was.
extern "C" const char* luaL_findtable(lua_State* L, int idx, const char* fname, int szhint) {
    lua_pushvalue(L, idx);
    const char* part = fname;
    for (;;) {
        const char* dot = strchr(part, '.');
        size_t len = dot ? size_t(dot - part) : strlen(part);
        lua_pushlstring(L, part, len);
        lua_rawget(L, -2);
        if (lua_isnil(L, -1)) {
            const luaR_entry* rot = luaR_findglobal(part, unsigned(len));
            lua_pop(L, 1);
            if (rot) {
                lua_pushrotable(L, const_cast<luaR_entry*>(rot));
            } else {
                lua_createtable(L, 0, dot ? 1 : szhint);
                lua_pushlstring(L, part, len);
                lua_pushvalue(L, -2);
                lua_settable(L, -4);
            }
        } else if (!lua_isanytable(L, -1)) {
            lua_pop(L, 2);
            return part;
        }
        lua_remove(L, -2);
        if (!dot) return nullptr;
        part = dot + 1;
    }
}

// Puts the library table (found or made, and recorded in _LOADED) below
// the nup upvalues on the stack, then fills it from l. Light functions take
// no upvalues; closures each get copies of all nup.
extern "C" void luaL_openlib(lua_State* L, const char* libname, const luaL_Reg* l, int nup, int ftype) {
    if (libname) {
        luaL_findtable(L, LUA_REGISTRYINDEX, "_LOADED", 1);
        lua_getfield(L, -1, libname);
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            if (luaL_findtable(L, LUA_GLOBALSINDEX, libname, int(count_regs(l))))
                luaL_error(L, "name conflict for module '%s'", libname);
            lua_pushvalue(L, -1);
            lua_setfield(L, -3, libname);
        }
        lua_remove(L, -2);
        lua_insert(L, -(nup + 1));
    }
    for (; l->name; l++) {
        if (ftype == LUA_USELIGHTFUNCTIONS) {
            lua_pushlightfunction(L, reinterpret_cast<void*>(l->func));
        } else {
            for (int i = 0; i < nup; i++) lua_pushvalue(L, -nup);
            lua_pushcclosure(L, l->func, nup);
        }
        lua_setfield(L, -(nup + 2), l->name);
    }
    lua_pop(L, nup);
}

extern "C" void luaL_register(lua_State* L, const char* libname, const luaL_Reg* l) {
    luaL_openlib(L, libname, l, 0, LUA_USECCLOSURES);
}

extern "C" void luaL_register_light(lua_State* L, const char* libname, const luaL_Reg* l) {
    luaL_openlib(L, libname, l, 0, LUA_USELIGHTFUNCTIONS);
}
