// The package library: require, module, the loaders and the search path.
//
// Nothing is loaded at run time but Lua chunks: a module is a global
// rotable (returned by require straight from the image, never recorded in
// _LOADED), a preloaded function, or a source or precompiled file found
// along package.path. The native loaders search package.cpath like any
// other path, but a library found there cannot be opened: dynamic loading
// is not part of this system.
//
// The opening function makes the package table its own environment before
// it creates require, module and the loaders, so those closures reach
// package.path, package.loaders and package.preload as LUA_ENVIRONINDEX.
#include <stdlib.h>
#include <errno.h>
#include <string.h>
#include "lauxlib.h"
#include "lualib.h"
#include "lrotable.h"

namespace {

constexpr const char* kNoDynamicLibraries = "dynamic libraries not enabled; check your Lua installation";
constexpr const char* kDefaultPath = "/mmc/?.lua;/mmc/?.lc;/rom/?.lua;/rom/?.lc";
constexpr const char* kDefaultCPath = "./?.so;/usr/local/lib/lua/5.1/?.so;/usr/local/lib/lua/5.1/loadall.so";

// Its address marks a module whose loader is running (_LOADED[name]).
const char loading_mark = 0;
void* loading_sentinel() { return const_cast<char*>(&loading_mark); }

int pk_loadlib(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_pushnil(L);
    lua_pushstring(L, kNoDynamicLibraries);
    lua_pushliteral(L, "absent");
    return 3;
}

// Gives the module table a metatable whose __index is the globals.
int pk_seeall(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    if (!lua_getmetatable(L, 1)) {
        lua_createtable(L, 0, 1);
        lua_pushvalue(L, -1);
        lua_setmetatable(L, 1);
    }
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setfield(L, -2, "__index");
    return 0;
}

int lib_gc(lua_State*) { return 0; }  // library handles hold nothing

// 0 when the file opens for reading, else why not (an errno value).
int open_error(const char* filename) {
    errno = 0;
    FILE* f = fopen(filename, "r");
    if (!f) return errno ? errno : ENOENT;
    fclose(f);
    return 0;
}

// A candidate that is simply absent is "no file"; one that exists but
// could not be opened says why, so that a module is not reported missing
// when, say, every file slot of its device is in use.
void push_not_opened(lua_State* L, const char* filename, int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case EISDIR:
    case EINVAL:
    case ENAMETOOLONG:
    case ENOSYS: lua_pushfstring(L, "\n\tno file '%s'", filename); break;
    case ENFILE:
    case EMFILE: lua_pushfstring(L, "\n\tcannot open '%s' (too many open files)", filename); break;
    default: lua_pushfstring(L, "\n\tcannot open '%s' (%s)", filename, strerror(err));
    }
}

// Searches package[field] for name (dots become directory separators).
// Found: returns the file name, which stays pushed. Not found: returns null
// and leaves the message listing every candidate.
const char* search_path(lua_State* L, const char* name, const char* field) {
    int base = lua_gettop(L);
    const char* subpath = luaL_gsub(L, name, ".", "/");
    lua_getfield(L, LUA_ENVIRONINDEX, field);
    const char* path = lua_tostring(L, -1);
    if (!path) luaL_error(L, "'package.%s' must be a string", field);
    lua_pushliteral(L, "");  // the candidates tried so far
    while (*path) {
        if (*path == ';') {
            path++;
            continue;
        }
        const char* end = strchr(path, ';');
        if (!end) end = path + strlen(path);
        lua_pushlstring(L, path, size_t(end - path));
        const char* filename = luaL_gsub(L, lua_tostring(L, -1), "?", subpath);
        lua_remove(L, -2);
        const int err = open_error(filename);
        if (!err) {
            lua_replace(L, base + 1);
            lua_settop(L, base + 1);
            return lua_tostring(L, -1);
        }
        push_not_opened(L, filename, err);
        lua_remove(L, -2);
        lua_concat(L, 2);
        path = end;
    }
    lua_replace(L, base + 1);
    lua_settop(L, base + 1);
    return nullptr;
}

[[noreturn]] void load_failed(lua_State* L, const char* filename, const char* why) {
    luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", lua_tostring(L, 1), filename, why);
    __builtin_unreachable();
}

int loader_from_preload(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_getfield(L, LUA_ENVIRONINDEX, "preload");
    if (!lua_istable(L, -1)) luaL_error(L, "'package.preload' must be a table");
    lua_getfield(L, -1, name);
    if (lua_isnil(L, -1)) lua_pushfstring(L, "\n\tno field package.preload['%s']", name);
    return 1;
}

int loader_lua(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* filename = search_path(L, name, "path");
    if (!filename) return 1;
    if (luaL_loadfile(L, filename) != 0) load_failed(L, filename, lua_tostring(L, -1));
    return 1;
}

int loader_native(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* filename = search_path(L, name, "cpath");
    if (!filename) return 1;
    load_failed(L, filename, kNoDynamicLibraries);
}

// "a.b.c" may live in the library of its root "a".
int loader_native_root(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* dot = strchr(name, '.');
    if (!dot) return 0;
    lua_pushlstring(L, name, size_t(dot - name));
    const char* filename = search_path(L, lua_tostring(L, -1), "cpath");
    if (!filename) return 1;
    load_failed(L, filename, kNoDynamicLibraries);
}

int pk_require(lua_State* L) {
    size_t len;
    const char* name = luaL_checklstring(L, 1, &len);
    lua_settop(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");  // 2
    lua_getfield(L, 2, name);
    if (lua_toboolean(L, -1)) {
        if (lua_touserdata(L, -1) == loading_sentinel())
            return luaL_error(L, "loop or previous error loading module '%s'", name);
        return 1;
    }
    lua_pop(L, 1);
    if (const luaR_entry* rot = luaR_findglobal(name, unsigned(len))) {
        lua_pushrotable(L, const_cast<luaR_entry*>(rot));
        return 1;
    }
    lua_getfield(L, LUA_ENVIRONINDEX, "loaders");  // 3
    if (!lua_istable(L, 3)) return luaL_error(L, "'package.loaders' must be a table");
    lua_pushliteral(L, "");  // 4: what the loaders said
    for (int i = 1;; i++) {
        lua_rawgeti(L, 3, i);
        if (lua_isnil(L, -1)) return luaL_error(L, "module '%s' not found:%s", name, lua_tostring(L, 4));
        lua_pushstring(L, name);
        lua_call(L, 1, 1);
        if (lua_isanyfunction(L, -1)) break;
        if (lua_isstring(L, -1))
            lua_concat(L, 2);
        else
            lua_pop(L, 1);
    }
    lua_pushlightuserdata(L, loading_sentinel());
    lua_setfield(L, 2, name);
    lua_pushstring(L, name);
    lua_call(L, 1, 1);
    if (!lua_isnil(L, -1)) lua_setfield(L, 2, name);
    lua_getfield(L, 2, name);
    if (lua_touserdata(L, -1) == loading_sentinel()) {
        lua_pushboolean(L, 1);
        lua_pushvalue(L, -1);
        lua_setfield(L, 2, name);
    }
    return 1;
}

// module(name, ...): the module table becomes the environment of the Lua
// function that called module; each further argument is an option applied
// to the table.
int pk_module(lua_State* L) {
    size_t len;
    const char* name = luaL_checklstring(L, 1, &len);
    if (luaR_findglobal(name, unsigned(len))) return 0;  // a rotable module is already whole
    int last_option = lua_gettop(L);
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    int loaded = lua_gettop(L);
    lua_getfield(L, loaded, name);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        if (luaL_findtable(L, LUA_GLOBALSINDEX, name, 1)) return luaL_error(L, "name conflict for module '%s'", name);
        lua_pushvalue(L, -1);
        lua_setfield(L, loaded, name);
    }
    int module = lua_gettop(L);
    lua_getfield(L, module, "_NAME");
    bool fresh = lua_isnil(L, -1);
    lua_pop(L, 1);
    if (fresh) {
        lua_pushvalue(L, module);
        lua_setfield(L, module, "_M");
        lua_pushstring(L, name);
        lua_setfield(L, module, "_NAME");
        const char* dot = strrchr(name, '.');
        size_t package_len = dot ? size_t(dot - name) + 1 : 0;
        lua_pushlstring(L, name, package_len);
        lua_setfield(L, module, "_PACKAGE");
    }
    lua_Debug ar;
    if (lua_getstack(L, 1, &ar) == 0 || lua_getinfo(L, "f", &ar) == 0 || lua_iscfunction(L, -1))
        return luaL_error(L, "'module' not called from a Lua function");
    lua_pushvalue(L, module);
    lua_setfenv(L, -2);
    lua_pop(L, 1);
    for (int i = 2; i <= last_option; i++) {
        lua_pushvalue(L, i);
        lua_pushvalue(L, module);
        lua_call(L, 1, 0);
    }
    return 0;
}

// package[field] from the environment variable, where ";;" stands for the
// default path, or the default itself.
void set_path(lua_State* L, const char* field, const char* variable, const char* fallback) {
    const char* value = getenv(variable);
    if (!value) {
        lua_pushstring(L, fallback);
    } else {
        value = luaL_gsub(L, value, ";;", ";\1;");
        luaL_gsub(L, value, "\1", fallback);
        lua_remove(L, -2);
    }
    lua_setfield(L, -2, field);
}

const luaL_Reg package_funcs[] = {{"loadlib", pk_loadlib}, {"seeall", pk_seeall}, {nullptr, nullptr}};
const luaL_Reg global_funcs[] = {{"module", pk_module}, {"require", pk_require}, {nullptr, nullptr}};
const lua_CFunction loaders[] = {loader_from_preload, loader_lua, loader_native, loader_native_root};

}  // namespace

LUA_ROTABLE(lmt) = {
    LRO_FUNC("__gc", lib_gc),
    LRO_END,
};

extern "C" int luaopen_package(lua_State* L) {
    luaL_rometatable(L, "_LOADLIB", const_cast<luaR_entry*>(lmt));
    lua_pop(L, 1);
    luaL_register_light(L, LUA_LOADLIBNAME, package_funcs);
    lua_pushvalue(L, -1);
    lua_replace(L, LUA_ENVIRONINDEX);
    lua_createtable(L, int(sizeof loaders / sizeof loaders[0]), 0);
    for (size_t i = 0; i < sizeof loaders / sizeof loaders[0]; i++) {
        lua_pushcfunction(L, loaders[i]);
        lua_rawseti(L, -2, int(i + 1));
    }
    lua_setfield(L, -2, "loaders");
    set_path(L, "path", "LUA_PATH", kDefaultPath);
    set_path(L, "cpath", "LUA_CPATH", kDefaultCPath);
    lua_pushliteral(L, "/\n;\n?\n!\n-");
    lua_setfield(L, -2, "config");
    luaL_findtable(L, LUA_REGISTRYINDEX, "_LOADED", 2);
    lua_setfield(L, -2, "loaded");
    lua_newtable(L);
    lua_setfield(L, -2, "preload");
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    luaL_register(L, nullptr, global_funcs);
    lua_pop(L, 1);
    return 1;
}
