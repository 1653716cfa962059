// Base library. Its functions live in the rotable base_funcs_list and are
// reached through the globals' __index hook (luaB_index); only _G,
// __index, ipairs, pairs and newproxy are real fields of the globals.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"
#include "lrotable.h"

// Free-RAM queries of the platform (absent from engine-only builds).
extern "C" void* platform_get_first_free_ram(unsigned id) __attribute__((weak));
extern "C" void* platform_get_last_free_ram(unsigned id) __attribute__((weak));
// Callers rely on the result being the position after the last digit consumed, or s itself when
// nothing was converted.
const char* luaO_parse_unsigned(const char* s, int base, uint32_t* out);

namespace {

int luaB_print(lua_State* L) {
    int n = lua_gettop(L);
    // Looked up on each call, so a script that replaces the global tostring also changes what
    // print shows. It stays just above the arguments and is copied for each call.
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= n; i++) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        const char* s = lua_tostring(L, -1);
        // A __tostring handler may return something that is not a string, and fputs can't take
        // null.
        if (s == nullptr) return luaL_error(L, "'tostring' must return a string to 'print'");
        if (i > 1) fputs("\t", stdout);
        fputs(s, stdout);
        lua_pop(L, 1);
    }
    fputs("\n", stdout);
    return 0;
}

// In base 10 it accepts numbers and numeric strings. Other bases require a string: "ff " with base
// 16 gives 255, as trailing spaces are skipped, while "fg" stops at 'g' and gives nil.
int luaB_tonumber(lua_State* L) {
    int base = luaL_optint(L, 2, 10);
    if (base == 10) {
        luaL_checkany(L, 1);
        if (lua_isnumber(L, 1)) {
            lua_pushnumber(L, lua_tonumber(L, 1));
            return 1;
        }
    } else {
        const char* s1 = luaL_checkstring(L, 1);
        luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
        uint32_t n;
        const char* s2 = luaO_parse_unsigned(s1, base, &n);
        if (s1 != s2) {
            while (isspace((unsigned char)*s2)) s2++;
            if (*s2 == '\0') {
                lua_pushnumber(L, lua_Number(n));
                return 1;
            }
        }
    }
    lua_pushnil(L);
    return 1;
}

// Level 1 names the caller of error, level 2 that function's caller. A position is added to
// strings and numbers alone; other values, such as tables, are raised unchanged, as is any message
// at level 0.
int luaB_error(lua_State* L) {
    int level = luaL_optint(L, 2, 1);
    lua_settop(L, 1);
    if (lua_isstring(L, 1) && level > 0) {
        luaL_where(L, level);
        lua_pushvalue(L, 1);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

int luaB_getmetatable(lua_State* L) {
    luaL_checkany(L, 1);
    if (!lua_getmetatable(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    // A __metatable field hides the real metatable from scripts. Without the field nothing is
    // pushed, so the metatable from the call above is still on top and becomes the result.
    luaL_getmetafield(L, 1, "__metatable");
    return 1;
}

int luaB_setmetatable(lua_State* L) {
    // Taken before lua_settop pads the stack, so that a missing second argument is told apart from
    // an explicit nil and rejected.
    int t = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE || t == LUA_TROTABLE, 2, "nil or table expected");
    if (luaL_getmetafield(L, 1, "__metatable")) luaL_error(L, "cannot change a protected metatable");
    // After extra arguments are cut, lua_setmetatable pops the metatable and leaves the table on
    // top as the return value.
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

// Pushes the function given as argument 1, or the one running at that stack level. With opt set, a
// missing level means 1; otherwise a level is required.
void getfunc(lua_State* L, int opt) {
    if (lua_isfunction(L, 1)) {
        lua_pushvalue(L, 1);
        return;
    }
    lua_Debug ar;
    int level = opt ? luaL_optint(L, 1, 1) : luaL_checkint(L, 1);
    luaL_argcheck(L, level >= 0, 1, "level must be non-negative");
    if (lua_getstack(L, level, &ar) == 0) luaL_argerror(L, 1, "invalid level");
    lua_getinfo(L, "f", &ar);
    // A level lost to a tail call has no function left to report, so the debug interface gives
    // nil.
    if (lua_isnil(L, -1)) luaL_error(L, "no function environment for tail call at level %d", level);
}

int luaB_getfenv(lua_State* L) {
    getfunc(L, 1);
    // A C function is answered with the global table rather than an environment of its own.
    if (lua_iscfunction(L, -1)) lua_pushvalue(L, LUA_GLOBALSINDEX);
    else lua_getfenv(L, -1);
    return 1;
}

int luaB_setfenv(lua_State* L) {
    luaL_checktype(L, 2, LUA_TTABLE);
    getfunc(L, 0);
    lua_pushvalue(L, 2);
    // Level 0 sets the environment of the running thread. It must be handled before the C function
    // check below, because level 0 made getfunc push setfenv itself.
    if (lua_isnumber(L, 1) && lua_tonumber(L, 1) == 0) {
        lua_pushthread(L);
        lua_insert(L, -2);
        lua_setfenv(L, -2);
        return 0;
    }
    // The checks run left to right: a C function is refused before its environment is touched. On
    // success the table is popped and the function is left as the result.
    if (lua_iscfunction(L, -2) || lua_setfenv(L, -2) == 0)
        luaL_error(L, "'setfenv' cannot change environment of given object");
    return 1;
}

int luaB_rawequal(lua_State* L) {
    luaL_checkany(L, 1);
    luaL_checkany(L, 2);
    lua_pushboolean(L, lua_rawequal(L, 1, 2));
    return 1;
}

int luaB_rawget(lua_State* L) {
    luaL_checkanytable(L, 1);
    luaL_checkany(L, 2);
    // Puts the key on top, where lua_rawget replaces it with the value.
    lua_settop(L, 2);
    lua_rawget(L, 1);
    return 1;
}

int luaB_rawset(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    luaL_checkany(L, 3);
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 1;
}

int luaB_gcinfo(lua_State* L) {
    lua_pushinteger(L, lua_getgccount(L));
    return 1;
}

int luaB_collectgarbage(lua_State* L) {
    static const char* const opts[] = {"stop", "restart", "collect", "count", "step", "setpause",
                                       "setstepmul", "setmemlimit", "getmemlimit", nullptr};
    // Runs parallel to opts: the index found by name picks the code here, so both lists must
    // change together and in the same order.
    static const int optsnum[] = {LUA_GCSTOP, LUA_GCRESTART, LUA_GCCOLLECT, LUA_GCCOUNT, LUA_GCSTEP,
                                  LUA_GCSETPAUSE, LUA_GCSETSTEPMUL, LUA_GCSETMEMLIMIT, LUA_GCGETMEMLIMIT};
    int o = luaL_checkoption(L, 1, "collect", opts);
    int ex = luaL_optint(L, 2, 0);
    int res = lua_gc(L, optsnum[o], ex);
    switch (optsnum[o]) {
        // Reports bytes, while gcinfo reports kilobytes: 23 KB with a remainder of 512 gives 23 *
        // 1024 + 512 = 24064.
        case LUA_GCCOUNT: lua_pushnumber(L, res * 1024 + lua_gc(L, LUA_GCCOUNTB, 0)); return 1;
        case LUA_GCSTEP: lua_pushboolean(L, res); return 1;
        default: lua_pushnumber(L, res); return 1;
    }
}

int luaB_ram(lua_State* L) {
    int which = luaL_optint(L, 1, 0);
    unsigned id = unsigned(luaL_optint(L, 2, 0));
    void* p = nullptr;
    // The functions are weak symbols, so their address is null when the platform does not supply
    // them; the result is then 0.
    if (which == 0) p = platform_get_first_free_ram ? platform_get_first_free_ram(id) : nullptr;
    else p = platform_get_last_free_ram ? platform_get_last_free_ram(id) : nullptr;
    lua_pushnumber(L, lua_Number(uintptr_t(p)));
    return 1;
}

int luaB_type(lua_State* L) {
    luaL_checkany(L, 1);
    lua_pushstring(L, luaL_typename(L, 1));
    return 1;
}

int luaB_next(lua_State* L) {
    luaL_checkanytable(L, 1);
    // Pads a missing key with nil, which starts the traversal. At the end lua_next pushes nothing,
    // and the single nil below tells the loop to stop.
    lua_settop(L, 2);
    if (lua_next(L, 1)) return 2;
    lua_pushnil(L);
    return 1;
}

int luaB_pairs(lua_State* L) {
    luaL_checkanytable(L, 1);
    // The iterator is luaB_next, stored as upvalue 1 by luaopen_base, so replacing the global next
    // does not affect pairs.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

// One step of the ipairs loop. For {10, 20}, control values 0 and 1 give 1, 10 and 2, 20; control
// value 2 finds nil at index 3 and returns nothing, which ends the loop. The first nil therefore
// ends the walk, even if later indices hold values.
int ipairsaux(lua_State* L) {
    int i = luaL_checkint(L, 2);
    luaL_checkanytable(L, 1);
    i++;
    lua_pushinteger(L, i);
    lua_rawgeti(L, 1, i);
    return lua_isnil(L, -1) ? 0 : 2;
}

int luaB_ipairs(lua_State* L) {
    luaL_checkanytable(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 0);
    return 3;
}

// Turns a loader's outcome into script results: the function alone on success, or nil followed by
// the error message that was on top.
int load_aux(lua_State* L, int status) {
    if (status == 0) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int luaB_loadstring(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    const char* chunkname = luaL_optstring(L, 2, s);
    return load_aux(L, luaL_loadbuffer(L, s, l, chunkname));
}

int luaB_loadfile(lua_State* L) {
    const char* fname = luaL_optstring(L, 1, nullptr);
    return load_aux(L, luaL_loadfile(L, fname));
}

// The reader function sits in a reserved slot; each piece it returns is
// kept in the slot above so the collector sees it while it is read.
constexpr int RESERVEDSLOT = 3;

const char* generic_reader(lua_State* L, void*, size_t* size) {
    // Covers the function copy and its result, pushed while lua_load may be deep in nested syntax.
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        *size = 0;
        return nullptr;
    }
    if (lua_isstring(L, -1)) {
        // Moves the piece to the reserved slot, which frees the previous piece and keeps the stack
        // height constant across calls. The pointer returned below belongs to the string in that
        // slot.
        lua_replace(L, RESERVEDSLOT);
        return lua_tolstring(L, RESERVEDSLOT, size);
    }
    luaL_error(L, "reader function must return a string");
    return nullptr;
}

int luaB_load(lua_State* L) {
    const char* cname = luaL_optstring(L, 2, "=(load)");
    luaL_checkanyfunction(L, 1);
    // Makes the reserved slot exist and drops extra arguments, so that the reader's fixed indices
    // hold.
    lua_settop(L, RESERVEDSLOT);
    int status = lua_load(L, generic_reader, nullptr, cname);
    return load_aux(L, status);
}

int luaB_dofile(lua_State* L) {
    const char* fname = luaL_optstring(L, 1, nullptr);
    // Measured before the chunk is pushed. The call consumes the chunk, so whatever lies above n
    // afterwards is its results.
    int n = lua_gettop(L);
    if (luaL_loadfile(L, fname) != 0) lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - n;
}

int luaB_assert(lua_State* L) {
    luaL_checkany(L, 1);
    // The message goes through "%s" so that a percent sign in it is not taken as a format. On
    // success all arguments are returned, not just the first.
    if (!lua_toboolean(L, 1)) return luaL_error(L, "%s", luaL_optstring(L, 2, "assertion failed!"));
    return lua_gettop(L);
}

int luaB_unpack(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    int i = luaL_optint(L, 2, 1);
    int e = luaL_opt(L, luaL_checkint, 3, int(lua_objlen(L, 1)));
    if (i > e) return 0;
    // Counted in 64 bits, since an int could overflow: from INT_MIN to INT_MAX the count is
    // 4294967296, which is then refused. Stack space is reserved up front because the pushes below
    // don't check it.
    int64_t n = int64_t(e) - int64_t(i) + 1;
    if (n <= 0 || n >= 0x7FFFFFFF || !lua_checkstack(L, int(n))) return luaL_error(L, "too many results to unpack");
    lua_rawgeti(L, 1, i);
    while (i < e) lua_rawgeti(L, 1, ++i);   // never steps past e, even at INT_MAX
    return int(n);
}

// Returns the top n - i values, where n includes the selector. For select(2, "a", "b"), n = 3 and
// i = 2, leaving one result, "b"; select(-1, "a", "b") turns i into 3 - 1 = 2 and gives the same.
int luaB_select(lua_State* L) {
    int n = lua_gettop(L);
    if (lua_type(L, 1) == LUA_TSTRING && *lua_tostring(L, 1) == '#') {
        lua_pushinteger(L, n - 1);
        return 1;
    }
    int i = luaL_checkint(L, 1);
    if (i < 0) i = n + i;
    else if (i > n) i = n;
    luaL_argcheck(L, 1 <= i, 1, "index out of range");
    return n - i;
}

int luaB_pcall(lua_State* L) {
    luaL_checkany(L, 1);
    int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
    lua_pushboolean(L, status == 0);
    // The results, or the error message, replaced the function and its arguments from slot 1 on;
    // the status is slipped in before them.
    lua_insert(L, 1);
    return lua_gettop(L);
}

int luaB_xpcall(lua_State* L) {
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    // Moves the handler below the function, as lua_pcall needs it at a fixed index (1) outside the
    // call. Results then start at slot 2, and the status overwrites the handler.
    lua_insert(L, 1);
    int status = lua_pcall(L, 0, LUA_MULTRET, 1);
    lua_pushboolean(L, status == 0);
    lua_replace(L, 1);
    return lua_gettop(L);
}

int luaB_tostring(lua_State* L) {
    luaL_checkany(L, 1);
    // The metamethod's result is passed on as it is, without checking that it is a string;
    // luaB_print does that check itself.
    if (luaL_callmeta(L, 1, "__tostring")) return 1;
    switch (lua_type(L, 1)) {
        case LUA_TNUMBER: lua_pushstring(L, lua_tostring(L, 1)); break;
        case LUA_TSTRING: lua_pushvalue(L, 1); break;
        case LUA_TBOOLEAN: lua_pushstring(L, lua_toboolean(L, 1) ? "true" : "false"); break;
        case LUA_TNIL: lua_pushliteral(L, "nil"); break;
        default: lua_pushfstring(L, "%s: %p", luaL_typename(L, 1), lua_topointer(L, 1)); break;
    }
    return 1;
}

// Without an argument, or with false, the proxy has no metatable. True gives it a new, empty one;
// another proxy makes the new one share its metatable.
int luaB_newproxy(lua_State* L) {
    lua_settop(L, 1);
    lua_newuserdata(L, 0);
    if (lua_toboolean(L, 1) == 0) return 1;
    bool validproxy = false;
    if (lua_isboolean(L, 1)) {
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_pushboolean(L, 1);
        // Records the metatable as a key in the weak table held as upvalue 1, which is how a later
        // call recognises a metatable made here.
        lua_rawset(L, lua_upvalueindex(1));
    } else {
        if (lua_getmetatable(L, 1)) {
            // Replaces the metatable on the stack with its record, nil if it came from elsewhere.
            // A userdata with a foreign metatable is thus refused.
            lua_rawget(L, lua_upvalueindex(1));
            validproxy = lua_toboolean(L, -1);
            lua_pop(L, 1);
        }
        luaL_argcheck(L, validproxy, 1, "boolean or proxy expected");
        lua_getmetatable(L, 1);
    }
    lua_setmetatable(L, 2);
    return 1;
}

}  // namespace

// An entry added here becomes visible as a global through luaB_index without using a slot in the
// globals table.
LUA_ROTABLE(base_funcs_list) = {
    LRO_FUNC("assert", luaB_assert),
    LRO_FUNC("collectgarbage", luaB_collectgarbage),
    LRO_FUNC("ram", luaB_ram),
    LRO_FUNC("dofile", luaB_dofile),
    LRO_FUNC("error", luaB_error),
    LRO_FUNC("gcinfo", luaB_gcinfo),
    LRO_FUNC("getfenv", luaB_getfenv),
    LRO_FUNC("getmetatable", luaB_getmetatable),
    LRO_FUNC("loadfile", luaB_loadfile),
    LRO_FUNC("load", luaB_load),
    LRO_FUNC("loadstring", luaB_loadstring),
    LRO_FUNC("next", luaB_next),
    LRO_FUNC("pcall", luaB_pcall),
    LRO_FUNC("print", luaB_print),
    LRO_FUNC("rawequal", luaB_rawequal),
    LRO_FUNC("rawget", luaB_rawget),
    LRO_FUNC("rawset", luaB_rawset),
    LRO_FUNC("select", luaB_select),
    LRO_FUNC("setfenv", luaB_setfenv),
    LRO_FUNC("setmetatable", luaB_setmetatable),
    LRO_FUNC("tonumber", luaB_tonumber),
    LRO_FUNC("tostring", luaB_tostring),
    LRO_FUNC("type", luaB_type),
    LRO_FUNC("unpack", luaB_unpack),
    LRO_FUNC("xpcall", luaB_xpcall),
    LRO_END};

// Runs for names absent from the globals table, so a script's own global of the same name takes
// precedence. It tries the base functions, then _VERSION, then the library rotables; returning no
// value makes the name read as nil.
extern "C" int luaB_index(lua_State* L) {
    size_t len;
    const char* name = luaL_checklstring(L, 2, &len);
    const TValue* v = luaR_findentry(base_funcs_list, name, 0, nullptr);
    if (v && ttislightfunction(v)) {
        void* p;
        lua_CFunction f = fvalue(v);
        // Copies the bits of the function pointer, as C++ does not guarantee a plain conversion to
        // void*.
        memcpy(&p, &f, sizeof p);
        lua_pushlightfunction(L, p);
        return 1;
    }
    if (strcmp(name, "_VERSION") == 0) {
        lua_pushliteral(L, LUA_VERSION);
        return 1;
    }
    const luaR_entry* rt = luaR_findglobal(name, unsigned(len));
    if (rt) {
        lua_pushrotable(L, const_cast<luaR_entry*>(rt));
        return 1;
    }
    return 0;
}

static const luaL_Reg base_funcs[] = {{"__index", luaB_index}, {nullptr, nullptr}};

extern "C" int luaopen_base(lua_State* L) {
    // _G has to exist before the registration below: luaL_openlib looks up "_G" in the globals and
    // so finds this very table instead of creating another.
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setglobal(L, "_G");
    luaL_register_light(L, "_G", base_funcs);
    // The globals table becomes its own metatable, so the __index just registered in it serves its
    // own missing names.
    lua_pushvalue(L, -1);
    lua_setmetatable(L, -2);
    // ipairs and pairs carry their iterator as an upvalue. A light function is a bare pointer with
    // no room for one, so they are built as closures and stored as real fields.
    lua_pushlightfunction(L, reinterpret_cast<void*>(ipairsaux));
    lua_pushcclosure(L, luaB_ipairs, 1);
    lua_setfield(L, -2, "ipairs");
    lua_pushlightfunction(L, reinterpret_cast<void*>(luaB_next));
    lua_pushcclosure(L, luaB_pairs, 1);
    lua_setfield(L, -2, "pairs");
    // The record of proxy metatables for luaB_newproxy. It is its own metatable, and mode "kv"
    // makes keys and values weak, so being listed here does not keep an unused metatable alive.
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, -1);
    lua_setmetatable(L, -2);
    lua_pushliteral(L, "kv");
    lua_setfield(L, -2, "__mode");
    lua_pushcclosure(L, luaB_newproxy, 1);
    lua_setfield(L, -2, "newproxy");
    // The globals table is on top again after the last lua_setfield and is the single result.
    return 1;
}
