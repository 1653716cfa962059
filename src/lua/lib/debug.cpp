// The debug library (rotable dblib). Functions that inspect a thread take
// it as an optional first argument; `base` below is then 1, else 0, and
// the other arguments follow it. Light functions are described as native
// functions. Lua hooks live in a table in the registry, keyed by thread and
// made on the first debug.sethook, so a fresh state holds no RAM for them.
#include <stdio.h>
#include <string.h>
#include "lauxlib.h"
#include "lrotable.h"

namespace {

// Its address is the registry key of the hook table.
const char hook_table_key = 0;

lua_State* thread_arg(lua_State* L, int* base) {
    if (lua_isthread(L, 1)) {
        *base = 1;
        return lua_tothread(L, 1);
    }
    *base = 0;
    return L;
}

int db_getregistry(lua_State* L) {
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    return 1;
}

int db_getmetatable(lua_State* L) {
    luaL_checkany(L, 1);
    if (!lua_getmetatable(L, 1)) lua_pushnil(L);
    return 1;
}

// Stricter than the base function: a rotable is refused.
int db_setmetatable(lua_State* L) {
    int t = lua_type(L, 2);
    luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
    lua_settop(L, 2);
    lua_pushboolean(L, lua_setmetatable(L, 1));
    return 1;
}

int db_getfenv(lua_State* L) {
    luaL_checkany(L, 1);
    lua_getfenv(L, 1);
    return 1;
}

int db_setfenv(lua_State* L) {
    luaL_checktype(L, 2, LUA_TTABLE);
    lua_settop(L, 2);
    if (lua_islightfunction(L, 1) || lua_setfenv(L, 1) == 0)
        luaL_error(L, "'setfenv' cannot change environment of given object");
    return 1;
}

void set_string(lua_State* L, const char* key, const char* value) {
    lua_pushstring(L, value);
    lua_setfield(L, -2, key);
}

void set_integer(lua_State* L, const char* key, int value) {
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

// lua_getinfo left a value for option 'f' or 'L' on L1; the result table
// is at the top of L.
void take_pushed_value(lua_State* L, lua_State* L1, const char* key) {
    if (L == L1) {
        lua_pushvalue(L, -2);
        lua_remove(L, -3);
    } else {
        lua_xmove(L1, L, 1);
    }
    lua_setfield(L, -2, key);
}

int db_getinfo(lua_State* L) {
    int base;
    lua_State* L1 = thread_arg(L, &base);
    const char* options = luaL_optstring(L, base + 2, "flnSu");
    lua_Debug ar;
    if (lua_isnumber(L, base + 1)) {
        if (!lua_getstack(L1, lua_tointeger(L, base + 1), &ar)) {
            lua_pushnil(L);  // no function at that level
            return 1;
        }
    } else if (lua_isanyfunction(L, base + 1)) {
        options = lua_pushfstring(L, ">%s", options);
        lua_pushvalue(L, base + 1);
        lua_xmove(L, L1, 1);
    } else {
        return luaL_argerror(L, base + 1, "function or level expected");
    }
    if (!lua_getinfo(L1, options, &ar)) return luaL_argerror(L, base + 2, "invalid option");
    lua_createtable(L, 0, 2);
    if (strchr(options, 'S')) {
        set_string(L, "source", ar.source);
        set_string(L, "short_src", ar.short_src);
        set_integer(L, "linedefined", ar.linedefined);
        set_integer(L, "lastlinedefined", ar.lastlinedefined);
        set_string(L, "what", ar.what);
    }
    if (strchr(options, 'l')) set_integer(L, "currentline", ar.currentline);
    if (strchr(options, 'u')) set_integer(L, "nups", ar.nups);
    if (strchr(options, 'n')) {
        set_string(L, "name", ar.name);
        set_string(L, "namewhat", ar.namewhat);
    }
    // lua_getinfo pushes 'f' before 'L', so the later one is on top
    if (strchr(options, 'L')) take_pushed_value(L, L1, "activelines");
    if (strchr(options, 'f')) take_pushed_value(L, L1, "func");
    return 1;
}

int db_getlocal(lua_State* L) {
    int base;
    lua_State* L1 = thread_arg(L, &base);
    lua_Debug ar;
    if (!lua_getstack(L1, luaL_checkint(L, base + 1), &ar)) return luaL_argerror(L, base + 1, "level out of range");
    int n = luaL_checkint(L, base + 2);
    // locals count from 1; the engine's search is not asked about others
    const char* name = n >= 1 ? lua_getlocal(L1, &ar, n) : nullptr;
    if (!name) {
        lua_pushnil(L);
        return 1;
    }
    lua_xmove(L1, L, 1);
    lua_pushstring(L, name);
    lua_insert(L, -2);
    return 2;
}

int db_setlocal(lua_State* L) {
    int base;
    lua_State* L1 = thread_arg(L, &base);
    lua_Debug ar;
    if (!lua_getstack(L1, luaL_checkint(L, base + 1), &ar)) return luaL_argerror(L, base + 1, "level out of range");
    int n = luaL_checkint(L, base + 2);
    luaL_checkany(L, base + 3);
    if (n < 1) {  // no such local, as for getlocal
        lua_pushnil(L);
        return 1;
    }
    lua_settop(L, base + 3);
    lua_xmove(L, L1, 1);
    lua_pushstring(L, lua_setlocal(L1, &ar, n));
    return 1;
}

// Native upvalues are not reachable from Lua; a light function has none.
int upvalue_access(lua_State* L, bool get) {
    int n = luaL_checkint(L, 2);
    luaL_checkanyfunction(L, 1);
    if (lua_iscfunction(L, 1)) return 0;
    const char* name = get ? lua_getupvalue(L, 1, n) : lua_setupvalue(L, 1, n);
    if (!name) return 0;
    lua_pushstring(L, name);
    if (!get) return 1;
    lua_insert(L, -2);
    return 2;
}

int db_getupvalue(lua_State* L) { return upvalue_access(L, true); }

int db_setupvalue(lua_State* L) {
    luaL_checkany(L, 3);
    return upvalue_access(L, false);
}

// Pushes the hook table, or nil when no hook was ever set.
void push_hook_table(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&hook_table_key));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

const char* const hook_events[] = {"call", "return", "line", "count", "tail return"};

void call_lua_hook(lua_State* L, lua_Debug* ar) {
    push_hook_table(L);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushlightuserdata(L, L);
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (!lua_isanyfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushstring(L, hook_events[ar->event]);
    if (ar->currentline >= 0)
        lua_pushinteger(L, ar->currentline);
    else
        lua_pushnil(L);
    lua_call(L, 2, 0);
}

int db_sethook(lua_State* L) {
    int base;
    lua_State* L1 = thread_arg(L, &base);
    lua_Hook hook = nullptr;
    int mask = 0, count = 0;
    if (lua_isnoneornil(L, base + 1)) {
        lua_settop(L, base + 1);
    } else {
        const char* events = luaL_checkstring(L, base + 2);
        luaL_checkanyfunction(L, base + 1);
        count = luaL_optint(L, base + 3, 0);
        hook = call_lua_hook;
        if (strchr(events, 'c')) mask |= LUA_MASKCALL;
        if (strchr(events, 'r')) mask |= LUA_MASKRET;
        if (strchr(events, 'l')) mask |= LUA_MASKLINE;
        if (count > 0) mask |= LUA_MASKCOUNT;
    }
    push_hook_table(L);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_createtable(L, 0, 1);
        lua_pushlightuserdata(L, const_cast<char*>(&hook_table_key));
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    lua_pushlightuserdata(L, L1);
    lua_pushvalue(L, base + 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    lua_sethook(L1, hook, mask, count);
    return 0;
}

int db_gethook(lua_State* L) {
    int base;
    lua_State* L1 = thread_arg(L, &base);
    lua_Hook hook = lua_gethook(L1);
    int mask = lua_gethookmask(L1);
    if (!hook) {
        lua_pushnil(L);
    } else if (hook != call_lua_hook) {
        lua_pushliteral(L, "external hook");
    } else {
        push_hook_table(L);
        lua_pushlightuserdata(L, L1);
        lua_rawget(L, -2);
        lua_remove(L, -2);
    }
    char events[4];
    int n = 0;
    if (mask & LUA_MASKCALL) events[n++] = 'c';
    if (mask & LUA_MASKRET) events[n++] = 'r';
    if (mask & LUA_MASKLINE) events[n++] = 'l';
    lua_pushlstring(L, events, size_t(n));
    lua_pushinteger(L, lua_gethookcount(L1));
    return 3;
}

// Reads commands from the standard input and runs each, until "cont".
int db_debug(lua_State* L) {
    for (;;) {
        char line[250];
        fputs("lua_debug> ", stderr);
        fflush(stderr);
        if (!fgets(line, sizeof line, stdin)) return 0;
        if (strcmp(line, "cont\n") == 0 || strcmp(line, "cont") == 0) return 0;
        if (luaL_loadbuffer(L, line, strlen(line), "=(debug command)") || lua_pcall(L, 0, 0, 0)) {
            const char* msg = lua_tostring(L, -1);
            fputs(msg ? msg : "(error object is not a string)", stderr);
            fputs("\n", stderr);
            fflush(stderr);
        }
        lua_settop(L, 0);
    }
}

// A traceback shows the first kHead levels and the last kTail ones, with
// "..." in place of the rest.
constexpr int kHead = 12;
constexpr int kTail = 10;

void add_frame(lua_State* L, lua_State* L1, luaL_Buffer* b, lua_Debug* ar) {
    lua_getinfo(L1, "Snl", ar);
    luaL_addstring(b, "\n\t");
    luaL_addstring(b, ar->short_src);
    luaL_addchar(b, ':');
    if (ar->currentline > 0) {
        lua_pushfstring(L, "%d:", ar->currentline);
        luaL_addvalue(b);
    }
    if (*ar->namewhat != '\0') {
        lua_pushfstring(L, " in function '%s'", ar->name);
    } else if (*ar->what == 'm') {
        lua_pushliteral(L, " in main chunk");
    } else if (*ar->what == 'C' || *ar->what == 't') {
        lua_pushliteral(L, " ?");
    } else {
        lua_pushfstring(L, " in function <%s:%d>", ar->short_src, ar->linedefined);
    }
    luaL_addvalue(b);
}

int db_traceback(lua_State* L) {
    int base;
    lua_State* L1 = thread_arg(L, &base);
    int level;
    if (lua_isnumber(L, base + 2)) {
        level = lua_tointeger(L, base + 2);
        if (level < 0) level = 0;  // the engine answers every negative level: count from the top
        lua_pop(L, 1);
    } else {
        level = L == L1 ? 1 : 0;  // skip traceback itself
    }
    const char* lead;
    if (lua_gettop(L) == base) {
        lead = "";
    } else if (!lua_isstring(L, base + 1)) {
        return 1;  // a message that is not a string passes through
    } else {
        lead = "\n";
    }
    lua_Debug ar;
    int last = level;  // one past the deepest level
    while (lua_getstack(L1, last, &ar)) last++;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (lua_gettop(L) > base) {  // the message
        lua_pushvalue(L, base + 1);
        luaL_addvalue(&b);
    }
    luaL_addstring(&b, lead);
    luaL_addstring(&b, "stack traceback:");
    for (int i = level; i < last; i++) {
        if (i == level + kHead && last - i > kTail + 1) {
            luaL_addstring(&b, "\n\t...");
            i = last - kTail - 1;
            continue;
        }
        lua_getstack(L1, i, &ar);
        add_frame(L, L1, &b, &ar);
    }
    luaL_pushresult(&b);
    return 1;
}

}  // namespace

LUA_ROTABLE(dblib) = {
    LRO_FUNC("debug", db_debug),
    LRO_FUNC("getfenv", db_getfenv),
    LRO_FUNC("gethook", db_gethook),
    LRO_FUNC("getinfo", db_getinfo),
    LRO_FUNC("getlocal", db_getlocal),
    LRO_FUNC("getregistry", db_getregistry),
    LRO_FUNC("getmetatable", db_getmetatable),
    LRO_FUNC("getupvalue", db_getupvalue),
    LRO_FUNC("setfenv", db_setfenv),
    LRO_FUNC("sethook", db_sethook),
    LRO_FUNC("setlocal", db_setlocal),
    LRO_FUNC("setmetatable", db_setmetatable),
    LRO_FUNC("setupvalue", db_setupvalue),
    LRO_FUNC("traceback", db_traceback),
    LRO_END,
};
