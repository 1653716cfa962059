// The base library. Its functions live in the rotable base_funcs_list and
// cost no RAM: the globals table is its own metatable, and its "__index"
// hook (luaB_index) finds a missing global first among these functions,
// then as _VERSION, then among the global rotables (string, pio, ...).
// Only what needs an upvalue is a real field of _G: ipairs and pairs (their
// iterators) and newproxy (its weak table of valid proxies).
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include "lauxlib.h"
#include "lualib.h"
#include "lrotable.h"
#include "platform.h"

namespace {

int base_assert(lua_State* L) {
    luaL_checkany(L, 1);
    if (!lua_toboolean(L, 1)) return luaL_error(L, "%s", luaL_optstring(L, 2, "assertion failed!"));
    return lua_gettop(L);
}

// Option names in the order of their lua_gc codes below.
const char* const gc_options[] =
    {"stop", "restart", "collect", "count", "step", "setpause", "setstepmul", "setmemlimit", "getmemlimit", nullptr};
constexpr int gc_codes[] = {LUA_GCSTOP,
                            LUA_GCRESTART,
                            LUA_GCCOLLECT,
                            LUA_GCCOUNT,
                            LUA_GCSTEP,
                            LUA_GCSETPAUSE,
                            LUA_GCSETSTEPMUL,
                            LUA_GCSETMEMLIMIT,
                            LUA_GCGETMEMLIMIT};

int base_collectgarbage(lua_State* L) {
    int option = luaL_checkoption(L, 1, "collect", gc_options);
    int data = luaL_optint(L, 2, 0);
    int code = gc_codes[option];
    int result = lua_gc(L, code, data);
    if (code == LUA_GCCOUNT) {
        // bytes, not kilobytes: the count of the whole kilobytes and the rest
        lua_pushinteger(L, result * 1024 + lua_gc(L, LUA_GCCOUNTB, 0));
    } else if (code == LUA_GCSTEP) {
        lua_pushboolean(L, result);
    } else {
        lua_pushinteger(L, result);
    }
    return 1;
}

int base_gcinfo(lua_State* L) {
    lua_pushinteger(L, lua_getgccount(L));
    return 1;
}

// ram([which [, id]]): first (which 0) or last free byte of RAM region id.
int base_ram(lua_State* L) {
    int which = luaL_optint(L, 1, 0);
    unsigned id = unsigned(luaL_optint(L, 2, 0));
    void* p = which == 0 ? platform_get_first_free_ram(id) : platform_get_last_free_ram(id);
    lua_pushinteger(L, lua_Integer(uint32_t(uintptr_t(p))));
    return 1;
}

int base_dofile(lua_State* L) {
    const char* name = luaL_optstring(L, 1, nullptr);
    int base = lua_gettop(L);
    if (luaL_loadfile(L, name) != 0) lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - base;
}

int base_error(lua_State* L) {
    int level = luaL_optint(L, 2, 1);
    lua_settop(L, 1);
    if (lua_isstring(L, 1) && level > 0) {
        luaL_where(L, level);
        lua_pushvalue(L, 1);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

// Pushes the function that getfenv/setfenv mean by argument 1: a Lua
// function given directly, or the function running at a level (1 when the
// argument is optional and absent). A light function given directly is not
// a number and is refused by the level check.
void push_function_arg(lua_State* L, bool level_optional) {
    if (lua_isfunction(L, 1)) {
        lua_pushvalue(L, 1);
        return;
    }
    int level = level_optional ? luaL_optint(L, 1, 1) : luaL_checkint(L, 1);
    luaL_argcheck(L, level >= 0, 1, "level must be non-negative");
    lua_Debug ar;
    if (lua_getstack(L, level, &ar) == 0) luaL_argerror(L, 1, "invalid level");
    lua_getinfo(L, "f", &ar);
    if (lua_isnil(L, -1)) luaL_error(L, "no function environment for tail call at level %d", level);
}

int base_getfenv(lua_State* L) {
    push_function_arg(L, true);
    if (lua_iscfunction(L, -1))
        lua_pushvalue(L, LUA_GLOBALSINDEX);  // native and light functions share the globals
    else
        lua_getfenv(L, -1);
    return 1;
}

int base_setfenv(lua_State* L) {
    luaL_checktype(L, 2, LUA_TTABLE);
    push_function_arg(L, false);
    lua_pushvalue(L, 2);
    if (lua_isnumber(L, 1) && lua_tointeger(L, 1) == 0) {
        // level 0: the running thread's environment
        lua_pushthread(L);
        lua_insert(L, -2);
        lua_setfenv(L, -2);
        return 0;
    }
    if (lua_iscfunction(L, -2) || lua_setfenv(L, -2) == 0)
        luaL_error(L, "'setfenv' cannot change environment of given object");
    return 1;
}

int base_getmetatable(lua_State* L) {
    luaL_checkany(L, 1);
    if (!lua_getmetatable(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    luaL_getmetafield(L, 1, "__metatable");  // if present, it stands for the metatable
    return 1;
}

int base_setmetatable(lua_State* L) {
    int t = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE || t == LUA_TROTABLE, 2, "nil or table expected");
    if (luaL_getmetafield(L, 1, "__metatable")) luaL_error(L, "cannot change a protected metatable");
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

// The result of a load: the function, or nil and the message.
int load_result(lua_State* L, int status) {
    if (status == 0) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int base_loadfile(lua_State* L) {
    const char* name = luaL_optstring(L, 1, nullptr);
    return load_result(L, luaL_loadfile(L, name));
}

int base_loadstring(lua_State* L) {
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    const char* chunkname = luaL_optstring(L, 2, s);
    return load_result(L, luaL_loadbuffer(L, s, len, chunkname));
}

// load's reader calls the function at index 1 for each piece and keeps the
// piece alive in slot 3 until the next call.
const char* read_pieces(lua_State* L, void*, size_t* size) {
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    lua_replace(L, 3);
    return lua_tolstring(L, 3, size);
}

int base_load(lua_State* L) {
    const char* chunkname = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 3);
    return load_result(L, lua_load(L, read_pieces, nullptr, chunkname));
}

int base_next(lua_State* L) {
    luaL_checkanytable(L, 1);
    lua_settop(L, 2);
    if (lua_next(L, 1)) return 2;
    lua_pushnil(L);
    return 1;
}

int base_pcall(lua_State* L) {
    luaL_checkany(L, 1);
    int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
    lua_pushboolean(L, status == 0);
    lua_insert(L, 1);
    return lua_gettop(L);
}

int base_xpcall(lua_State* L) {
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_insert(L, 1);  // the handler goes below the function
    int status = lua_pcall(L, 0, LUA_MULTRET, 1);
    lua_pushboolean(L, status == 0);
    lua_replace(L, 1);
    return lua_gettop(L);
}

int base_print(lua_State* L) {
    int n = lua_gettop(L);
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= n; i++) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t len;
        const char* s = lua_tolstring(L, -1, &len);
        if (!s) return luaL_error(L, "'tostring' must return a string to 'print'");
        if (i > 1) fputc('\t', stdout);
        fwrite(s, 1, len, stdout);
        lua_pop(L, 1);
    }
    fputc('\n', stdout);
    return 0;
}

int base_rawequal(lua_State* L) {
    luaL_checkany(L, 1);
    luaL_checkany(L, 2);
    lua_pushboolean(L, lua_rawequal(L, 1, 2));
    return 1;
}

int base_rawget(lua_State* L) {
    luaL_checkanytable(L, 1);
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_rawget(L, 1);
    return 1;
}

int base_rawset(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    luaL_checkany(L, 3);
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 1;
}

int base_select(lua_State* L) {
    int n = lua_gettop(L);
    if (lua_type(L, 1) == LUA_TSTRING && *lua_tostring(L, 1) == '#') {
        lua_pushinteger(L, n - 1);
        return 1;
    }
    lua_Integer i = luaL_checkinteger(L, 1);
    if (i < 0)
        i = n + i;
    else if (i > n)
        i = n;
    luaL_argcheck(L, i >= 1, 1, "index out of range");
    return n - int(i);
}

// Parses text as strtoul does for a 32-bit unsigned long in `base`: white
// space, a sign, "0x" in base 16, digits; a value past 32 bits saturates,
// a minus sign negates (modulo 2^32). Returns false when no digit was read
// or anything but white space follows the digits.
bool parse_in_base(const char* s, int base, uint32_t* out) {
    auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'z') return c - 'a' + 10;
        if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
        return 99;
    };
    while (is_space(*s)) s++;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') s++;
    if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && digit(s[2]) < 16) s += 2;
    uint64_t value = 0;
    bool saturated = false;
    const char* start = s;
    for (; digit(*s) < base; s++) {
        value = value * unsigned(base) + unsigned(digit(*s));
        if (value > UINT32_MAX) {
            saturated = true;
            value = UINT32_MAX;
        }
    }
    if (s == start) return false;
    while (is_space(*s)) s++;
    if (*s != '\0') return false;
    uint32_t v = uint32_t(value);
    *out = saturated ? UINT32_MAX : (negative ? 0u - v : v);
    return true;
}

int base_tonumber(lua_State* L) {
    int base = luaL_optint(L, 2, 10);
    if (base == 10) {
        luaL_checkany(L, 1);
        if (lua_isnumber(L, 1)) {
            lua_pushinteger(L, lua_tointeger(L, 1));
            return 1;
        }
    } else {
        size_t len;
        const char* s = luaL_checklstring(L, 1, &len);
        luaL_argcheck(L, base >= 2 && base <= 36, 2, "base out of range");
        uint32_t v;
        if (strlen(s) == len && parse_in_base(s, base, &v)) {
            lua_pushinteger(L, lua_Integer(int32_t(v)));
            return 1;
        }
    }
    lua_pushnil(L);
    return 1;
}

int base_tostring(lua_State* L) {
    if (lua_type(L, 1) == LUA_TNUMBER) {
        // The usual case, a number with no metatable, needs no __tostring
        // lookup by name: the argument, this call's own slot, becomes the
        // string and is the result.
        if (lua_getmetatable(L, 1) == 0) {
            lua_settop(L, 1);
            lua_tolstring(L, 1, nullptr);
            return 1;
        }
        lua_pop(L, 1);
    }
    luaL_checkany(L, 1);
    if (luaL_callmeta(L, 1, "__tostring")) return 1;
    switch (lua_type(L, 1)) {
    case LUA_TNUMBER:
        lua_pushvalue(L, 1);
        lua_tolstring(L, -1, nullptr);  // converts the copy in place
        break;
    case LUA_TSTRING: lua_pushvalue(L, 1); break;
    case LUA_TBOOLEAN: lua_pushstring(L, lua_toboolean(L, 1) ? "true" : "false"); break;
    case LUA_TNIL: lua_pushliteral(L, "nil"); break;
    default: lua_pushfstring(L, "%s: %p", luaL_typename(L, 1), lua_topointer(L, 1)); break;
    }
    return 1;
}

int base_type(lua_State* L) {
    luaL_checkany(L, 1);
    lua_pushstring(L, luaL_typename(L, 1));
    return 1;
}

int base_unpack(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_Integer first = luaL_optinteger(L, 2, 1);
    lua_Integer last = lua_isnoneornil(L, 3) ? lua_Integer(lua_objlen(L, 1)) : luaL_checkinteger(L, 3);
    if (first > last) return 0;
    int64_t count = int64_t(last) - first + 1;
    if (count >= INT32_MAX || !lua_checkstack(L, int(count))) return luaL_error(L, "too many results to unpack");
    for (lua_Integer i = first;; i++) {
        lua_rawgeti(L, 1, i);
        if (i == last) break;
    }
    return int(count);
}

// ipairs and pairs: closures whose upvalue is the iterator they return.
int ipairs_step(lua_State* L) {
    lua_Integer i = luaL_checkinteger(L, 2);
    luaL_checkanytable(L, 1);
    lua_pushinteger(L, i + 1);
    lua_rawgeti(L, 1, i + 1);
    return lua_isnil(L, -1) ? 0 : 2;
}

int base_ipairs(lua_State* L) {
    luaL_checkanytable(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 0);
    return 3;
}

int base_pairs(lua_State* L) {
    luaL_checkanytable(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

// newproxy(false | true | proxy): a zero-size userdata, with a fresh
// metatable (true) or sharing another proxy's. The upvalue, a weak table,
// records the metatables newproxy made, so only those are accepted; it is
// made with the first of them (nil until then: a fresh state does not hold
// it, 52 bytes on the board).
int base_newproxy(lua_State* L) {
    lua_settop(L, 1);
    lua_newuserdata(L, 0);
    if (!lua_toboolean(L, 1)) return 1;
    if (lua_isboolean(L, 1)) {
        if (lua_isnil(L, lua_upvalueindex(1))) {
            lua_createtable(L, 0, 1);
            lua_pushvalue(L, -1);
            lua_setmetatable(L, -2);
            lua_pushliteral(L, "kv");
            lua_setfield(L, -2, "__mode");
            lua_replace(L, lua_upvalueindex(1));
        }
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_pushboolean(L, 1);
        lua_rawset(L, lua_upvalueindex(1));
    } else {
        bool valid = false;
        if (lua_istable(L, lua_upvalueindex(1)) && lua_getmetatable(L, 1)) {
            lua_rawget(L, lua_upvalueindex(1));
            valid = lua_toboolean(L, -1);
            lua_pop(L, 1);
        }
        luaL_argcheck(L, valid, 1, "boolean or proxy expected");
        lua_getmetatable(L, 1);
    }
    lua_setmetatable(L, 2);
    return 1;
}

const luaL_Reg globals_hook[] = {{"__index", luaB_index}, {nullptr, nullptr}};

}  // namespace

LUA_ROTABLE(base_funcs_list) = {
    LRO_FUNC("assert", base_assert),
    LRO_FUNC("collectgarbage", base_collectgarbage),
    LRO_FUNC("ram", base_ram),
    LRO_FUNC("dofile", base_dofile),
    LRO_FUNC("error", base_error),
    LRO_FUNC("gcinfo", base_gcinfo),
    LRO_FUNC("getfenv", base_getfenv),
    LRO_FUNC("getmetatable", base_getmetatable),
    LRO_FUNC("loadfile", base_loadfile),
    LRO_FUNC("load", base_load),
    LRO_FUNC("loadstring", base_loadstring),
    LRO_FUNC("next", base_next),
    LRO_FUNC("pcall", base_pcall),
    LRO_FUNC("print", base_print),
    LRO_FUNC("rawequal", base_rawequal),
    LRO_FUNC("rawget", base_rawget),
    LRO_FUNC("rawset", base_rawset),
    LRO_FUNC("select", base_select),
    LRO_FUNC("setfenv", base_setfenv),
    LRO_FUNC("setmetatable", base_setmetatable),
    LRO_FUNC("tonumber", base_tonumber),
    LRO_FUNC("tostring", base_tostring),
    LRO_FUNC("type", base_type),
    LRO_FUNC("unpack", base_unpack),
    LRO_FUNC("xpcall", base_xpcall),
    LRO_END,
};

// The "__index" of the globals table: (_G, name) -> the value of a global
// that is not a real field.
extern "C" int luaB_index(lua_State* L) {
    // A base function first: the common case, and luaR_findfunction takes
    // only a string key, so the key needs no check for it.
    if (luaR_findfunction(L, base_funcs_list)) return 1;
    size_t len;
    const char* name = luaL_checklstring(L, 2, &len);
    if (len == 8 && strcmp(name, "_VERSION") == 0) {
        lua_pushliteral(L, LUA_VERSION);
        return 1;
    }
    if (const luaR_entry* rot = luaR_findglobal(name, unsigned(len))) {
        lua_pushrotable(L, const_cast<luaR_entry*>(rot));
        return 1;
    }
    return 0;
}

extern "C" int luaopen_base(lua_State* L) {
    lua_setloopcalls(base_pcall, base_xpcall, base_tostring);
    luaR_setglobalhook(luaB_index, base_funcs_list);
    // The table of loaded modules, made here with room for exactly the
    // three the state opens with (_G, package, io).
    luaL_findtable(L, LUA_REGISTRYINDEX, "_LOADED", 3);
    lua_pop(L, 1);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setglobal(L, "_G");
    luaL_register_light(L, "_G", globals_hook);
    lua_setmetatable(L, LUA_GLOBALSINDEX);  // _G is its own metatable
    lua_pushlightfunction(L, reinterpret_cast<void*>(ipairs_step));
    lua_pushcclosure(L, base_ipairs, 1);
    lua_setglobal(L, "ipairs");
    lua_pushlightfunction(L, reinterpret_cast<void*>(base_next));
    lua_pushcclosure(L, base_pairs, 1);
    lua_setglobal(L, "pairs");
    lua_pushnil(L);  // the weak set of the proxies' metatables, made on first use
    lua_pushcclosure(L, base_newproxy, 1);
    lua_setglobal(L, "newproxy");
    return 0;
}
