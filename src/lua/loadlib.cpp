// The package library: require, module and the four loaders.
//
// Native modules are never loaded at run time: they are rotables in the
// image, which require returns straight from the master list. Lua modules
// are looked up along package.path through the runtime library's fopen,
// so the device manager decides which file system a template reaches.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"
#include "lrotable.h"

namespace {

constexpr char DEFAULT_PATH[] = "/mmc/?.lua;/mmc/?.lc;/rom/?.lua;/rom/?.lc";
constexpr char DEFAULT_CPATH[] = "./?.so;/usr/local/lib/lua/5.1/?.so;/usr/local/lib/lua/5.1/loadall.so";
constexpr char DYNLIB_MSG[] = "dynamic libraries not enabled; check your Lua installation";

// "_LOADED"[name] holds this address as a light userdata while the module's
// loader runs; meeting it again means a require loop or an earlier failure.
char loading_sentinel;

int ll_loadlib(lua_State* L) {
    lua_pushnil(L);
    lua_pushstring(L, DYNLIB_MSG);
    lua_pushliteral(L, "absent");
    return 3;
}

int ll_seeall(lua_State* L) {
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

// Library handles never exist (nothing is loaded dynamically); the
// finalizer of their metatable has nothing to release.
int ll_gc(lua_State*) { return 0; }

bool readable(const char* filename) {
    FILE* f = fopen(filename, "r");
    if (f == nullptr) return false;
    fclose(f);
    return true;
}

// Pushes the next template of path (text up to ';'); returns where the
// search goes on, or null at the end.
const char* push_template(lua_State* L, const char* path) {
    while (*path == ';') path++;
    if (*path == '\0') return nullptr;
    const char* end = strchr(path, ';');
    if (end == nullptr) end = path + strlen(path);
    lua_pushlstring(L, path, size_t(end - path));
    return end;
}

// Tries each template of package[pname] with name (dots become '/').
// Returns the file name found (left on the stack), or null with the list
// of tried names on the stack.
const char* findfile(lua_State* L, const char* name, const char* pname) {
    name = luaL_gsub(L, name, ".", "/");
    lua_getfield(L, LUA_ENVIRONINDEX, pname);
    const char* path = lua_tostring(L, -1);
    if (path == nullptr) luaL_error(L, "'package.%s' must be a string", pname);
    lua_pushliteral(L, "");  // the list of tried names
    while ((path = push_template(L, path)) != nullptr) {
        const char* filename = luaL_gsub(L, lua_tostring(L, -1), "?", name);
        lua_remove(L, -2);  // the template
        if (readable(filename)) {
            lua_replace(L, -4);  // over the dotted-to-slashed name
            lua_pop(L, 2);       // the list and the path
            return lua_tostring(L, -1);
        }
        lua_pushfstring(L, "\n\tno file '%s'", filename);
        lua_remove(L, -2);
        lua_concat(L, 2);
    }
    lua_replace(L, -3);
    lua_pop(L, 1);
    return nullptr;
}

void loaderror(lua_State* L, const char* filename) {
    luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", lua_tostring(L, 1), filename,
               lua_tostring(L, -1));
}

int loader_preload(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_getfield(L, LUA_ENVIRONINDEX, "preload");
    if (!lua_istable(L, -1)) luaL_error(L, "'package.preload' must be a table");
    lua_getfield(L, -1, name);
    if (lua_isnil(L, -1)) lua_pushfstring(L, "\n\tno field package.preload['%s']", name);
    return 1;
}

int loader_Lua(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* filename = findfile(L, name, "path");
    if (filename == nullptr) return 1;  // the list of tried names
    if (luaL_loadfile(L, filename) != 0) loaderror(L, filename);
    return 1;
}

// A native module file can be found but never loaded.
int loader_C(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* filename = findfile(L, name, "cpath");
    if (filename == nullptr) return 1;
    lua_pushstring(L, DYNLIB_MSG);
    loaderror(L, filename);
    return 0;
}

// For a.b.c, looks for a native library named a that would hold a.b.c.
int loader_Croot(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* dot = strchr(name, '.');
    if (dot == nullptr) return 0;
    lua_pushlstring(L, name, size_t(dot - name));
    const char* filename = findfile(L, lua_tostring(L, -1), "cpath");
    if (filename == nullptr) return 1;
    lua_pushstring(L, DYNLIB_MSG);
    loaderror(L, filename);
    return 0;
}

int ll_require(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_settop(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");  // index 2
    lua_getfield(L, 2, name);
    if (lua_toboolean(L, -1)) {
        if (lua_touserdata(L, -1) == &loading_sentinel)
            luaL_error(L, "loop or previous error loading module '%s'", name);
        return 1;
    }
    const luaR_entry* rt = luaR_findglobal(name, unsigned(strlen(name)));
    if (rt != nullptr) {
        lua_pushrotable(L, const_cast<luaR_entry*>(rt));
        return 1;
    }
    lua_getfield(L, LUA_ENVIRONINDEX, "loaders");
    if (!lua_istable(L, -1)) luaL_error(L, "'package.loaders' must be a table");
    lua_pushliteral(L, "");  // the collected messages, index 5
    for (int i = 1;; i++) {
        lua_rawgeti(L, 4, i);
        if (lua_isnil(L, -1)) luaL_error(L, "module '%s' not found:%s", name, lua_tostring(L, 5));
        lua_pushstring(L, name);
        lua_call(L, 1, 1);
        if (lua_isfunction(L, -1) || lua_islightfunction(L, -1)) break;
        if (lua_isstring(L, -1)) lua_concat(L, 2);
        else lua_pop(L, 1);
    }
    lua_pushlightuserdata(L, &loading_sentinel);
    lua_setfield(L, 2, name);
    lua_pushstring(L, name);
    lua_call(L, 1, 1);
    if (!lua_isnil(L, -1)) lua_setfield(L, 2, name);
    lua_getfield(L, 2, name);
    if (lua_touserdata(L, -1) == &loading_sentinel) {
        lua_pushboolean(L, 1);
        lua_pushvalue(L, -1);
        lua_setfield(L, 2, name);
    }
    return 1;
}

// ---- module ---------------------------------------------------------------

// Makes the table on the stack top the environment of module's caller.
void setfenv_of_caller(lua_State* L) {
    lua_Debug ar;
    if (lua_getstack(L, 1, &ar) == 0 || lua_getinfo(L, "f", &ar) == 0 || lua_iscfunction(L, -1) ||
        !lua_isfunction(L, -1))
        luaL_error(L, "'module' not called from a Lua function");
    lua_pushvalue(L, -2);
    lua_setfenv(L, -2);
    lua_pop(L, 1);
}

void dooptions(lua_State* L, int n) {
    for (int i = 2; i <= n; i++) {
        lua_pushvalue(L, i);
        lua_pushvalue(L, -2);
        lua_call(L, 1, 0);
    }
}

void modinit(lua_State* L, const char* modname) {
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "_M");
    lua_pushstring(L, modname);
    lua_setfield(L, -2, "_NAME");
    const char* dot = strrchr(modname, '.');
    const size_t plen = dot == nullptr ? 0 : size_t(dot - modname) + 1;
    lua_pushlstring(L, modname, plen);
    lua_setfield(L, -2, "_PACKAGE");
}

int ll_module(lua_State* L) {
    const char* modname = luaL_checkstring(L, 1);
    if (luaR_findglobal(modname, unsigned(strlen(modname))) != nullptr) return 0;
    const int loaded = lua_gettop(L) + 1;
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_getfield(L, loaded, modname);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        if (luaL_findtable(L, LUA_GLOBALSINDEX, modname, 1) != nullptr)
            return luaL_error(L, "name conflict for module '%s'", modname);
        lua_pushvalue(L, -1);
        lua_setfield(L, loaded, modname);
    }
    lua_getfield(L, -1, "_NAME");
    const bool fresh = lua_isnil(L, -1);
    lua_pop(L, 1);
    if (fresh) modinit(L, modname);
    setfenv_of_caller(L);
    dooptions(L, loaded - 1);
    return 0;
}

const luaL_Reg pk_funcs[] = {{"loadlib", ll_loadlib}, {"seeall", ll_seeall}, {nullptr, nullptr}};
const luaL_Reg ll_funcs[] = {{"module", ll_module}, {"require", ll_require}, {nullptr, nullptr}};
const lua_CFunction loaders[] = {loader_preload, loader_Lua, loader_C, loader_Croot};

// Sets package[fieldname] from the environment variable envname, where
// ";;" stands for the default, or to the default itself.
void setpath(lua_State* L, const char* fieldname, const char* envname, const char* def) {
    const char* path = getenv(envname);
    if (path == nullptr) {
        lua_pushstring(L, def);
    } else {
        path = luaL_gsub(L, path, ";;", ";\1;");
        luaL_gsub(L, path, "\1", def);
        lua_remove(L, -2);
    }
    lua_setfield(L, -2, fieldname);
}

}  // namespace

LUA_ROTABLE(lmt) = {LRO_FUNC("__gc", ll_gc), LRO_END};

extern "C" int luaopen_package(lua_State* L) {
    luaL_rometatable(L, "_LOADLIB", const_cast<luaR_entry*>(lmt));
    lua_pop(L, 1);
    luaL_register_light(L, "package", pk_funcs);
    // The closures made below take the package table as environment.
    lua_pushvalue(L, -1);
    lua_replace(L, LUA_ENVIRONINDEX);
    lua_createtable(L, int(sizeof loaders / sizeof loaders[0]), 0);
    for (int i = 0; i < int(sizeof loaders / sizeof loaders[0]); i++) {
        lua_pushcfunction(L, loaders[i]);
        lua_rawseti(L, -2, i + 1);
    }
    lua_setfield(L, -2, "loaders");
    setpath(L, "path", "LUA_PATH", DEFAULT_PATH);
    setpath(L, "cpath", "LUA_CPATH", DEFAULT_CPATH);
    lua_pushliteral(L, "/\n;\n?\n!\n-");
    lua_setfield(L, -2, "config");
    luaL_findtable(L, LUA_REGISTRYINDEX, "_LOADED", 2);
    lua_setfield(L, -2, "loaded");
    lua_newtable(L);
    lua_setfield(L, -2, "preload");
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    luaL_register(L, nullptr, ll_funcs);
    lua_pop(L, 1);
    return 1;
}
