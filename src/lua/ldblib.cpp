// Debug library (rotable dblib).
#include <stdio.h>
#include <string.h>
#include "lua.h"
#include "lauxlib.h"
#include "lrotable.h"

namespace {

// Exposes the interpreter's debug interface to scripts, reading arguments from one stack and often
// inspecting another. Functions with an optional thread argument first call getthread, which gives
// the target thread and an offset to add to later argument indexes. Hooks need a bridge:
// db_sethook installs the C function hookf and stores the script's function in a registry table
// keyed by thread, where hookf and db_gethook look it up. Values that the core leaves on the
// inspected thread are moved to the caller's stack before they are returned.
int db_getregistry(lua_State* L) {
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    return 1;
}

int db_getmetatable(lua_State* L) {
    luaL_checkany(L, 1);
    if (!lua_getmetatable(L, 1)) lua_pushnil(L);
    return 1;
}

int db_setmetatable(lua_State* L) {
    int t = lua_type(L, 2);
    luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
    // lua_setmetatable takes the metatable from the top, so extra arguments are cut first.
    lua_settop(L, 2);
    lua_pushboolean(L, lua_setmetatable(L, 1));
    return 1;
}

int db_getfenv(lua_State* L) {
    lua_getfenv(L, 1);
    return 1;
}

int db_setfenv(lua_State* L) {
    luaL_checktype(L, 2, LUA_TTABLE);
    lua_settop(L, 2);
    if (lua_setfenv(L, 1) == 0) luaL_error(L, "'setfenv' cannot change environment of given object");
    // lua_setfenv has popped the table, which leaves the object itself as the result.
    return 1;
}

void settabss(lua_State* L, const char* i, const char* v) {
    lua_pushstring(L, v);
    // The table was on top before the push, so it is now at -2.
    lua_setfield(L, -2, i);
}

void settabsi(lua_State* L, const char* i, int v) {
    lua_pushinteger(L, v);
    lua_setfield(L, -2, i);
}

// With a thread at index 1 the offset is 1 and the next argument is at index 2; without one, L
// inspects itself and the offset is 0.
lua_State* getthread(lua_State* L, int* arg) {
    if (lua_isthread(L, 1)) {
        *arg = 1;
        return lua_tothread(L, 1);
    }
    *arg = 0;
    return L;
}

// Moves a value that lua_getinfo pushed into the result table. On the same thread that value lies
// just below the table, so it is copied up and its old slot removed; on another thread it is on
// top of L1 and is simply moved across.
void treatstackoption(lua_State* L, lua_State* L1, const char* fname) {
    if (L == L1) {
        lua_pushvalue(L, -2);
        lua_remove(L, -3);
    } else {
        lua_xmove(L1, L, 1);
    }
    lua_setfield(L, -2, fname);
}

int db_getinfo(lua_State* L) {
    lua_Debug ar;
    int arg;
    lua_State* L1 = getthread(L, &arg);
    const char* options = luaL_optstring(L, arg + 2, "flnSu");
    if (lua_isnumber(L, arg + 1)) {
        if (!lua_getstack(L1, int(lua_tointeger(L, arg + 1)), &ar)) {
            lua_pushnil(L);
            return 1;
        }
    } else if (lua_isfunction(L, arg + 1) || lua_islightfunction(L, arg + 1)) {
        // The leading '>' makes lua_getinfo take the function from the top of L1 instead of from a
        // frame. The built string stays on L's stack, which keeps options valid.
        lua_pushfstring(L, ">%s", options);
        options = lua_tostring(L, -1);
        lua_pushvalue(L, arg + 1);
        lua_xmove(L, L1, 1);
    } else {
        return luaL_argerror(L, arg + 1, "function or level expected");
    }
    if (!lua_getinfo(L1, options, &ar)) return luaL_argerror(L, arg + 2, "invalid option");
    lua_createtable(L, 0, 2);
    if (strchr(options, 'S')) {
        settabss(L, "source", ar.source);
        settabss(L, "short_src", ar.short_src);
        settabsi(L, "linedefined", ar.linedefined);
        settabsi(L, "lastlinedefined", ar.lastlinedefined);
        settabss(L, "what", ar.what);
    }
    if (strchr(options, 'l')) settabsi(L, "currentline", ar.currentline);
    if (strchr(options, 'u')) settabsi(L, "nups", ar.nups);
    if (strchr(options, 'n')) {
        settabss(L, "name", ar.name);
        settabss(L, "namewhat", ar.namewhat);
    }
    // lua_getinfo pushes the function first and the lines after it, so the lines must be taken
    // first. In the other order each field would receive the other's value.
    if (strchr(options, 'L')) treatstackoption(L, L1, "activelines");
    if (strchr(options, 'f')) treatstackoption(L, L1, "func");
    return 1;
}

int db_getlocal(lua_State* L) {
    int arg;
    lua_State* L1 = getthread(L, &arg);
    lua_Debug ar;
    if (!lua_getstack(L1, luaL_checkint(L, arg + 1), &ar)) return luaL_argerror(L, arg + 1, "level out of range");
    const char* name = lua_getlocal(L1, &ar, luaL_checkint(L, arg + 2));
    if (name) {
        // The value is moved before the name is pushed; copying it again puts name and value on
        // top in the order they are returned.
        lua_xmove(L1, L, 1);
        lua_pushstring(L, name);
        lua_pushvalue(L, -2);
        return 2;
    }
    lua_pushnil(L);
    return 1;
}

int db_setlocal(lua_State* L) {
    int arg;
    lua_State* L1 = getthread(L, &arg);
    lua_Debug ar;
    if (!lua_getstack(L1, luaL_checkint(L, arg + 1), &ar)) return luaL_argerror(L, arg + 1, "level out of range");
    luaL_checkany(L, arg + 3);
    // Makes the new value the top one, as that is what lua_xmove takes.
    lua_settop(L, arg + 3);
    lua_xmove(L, L1, 1);
    // With no such variable the name is null, which lua_pushstring turns into nil.
    lua_pushstring(L, lua_setlocal(L1, &ar, luaL_checkint(L, arg + 2)));
    return 1;
}

// The get flag also sets the result count: reading returns name and value, writing returns the
// name alone. For a read, inserting at -2 puts the name below the value; for a write, -1 leaves it
// in place.
int auxupvalue(lua_State* L, int get) {
    int n = luaL_checkint(L, 2);
    luaL_checkanyfunction(L, 1);
    if (lua_iscfunction(L, 1)) return 0;
    const char* name = get ? lua_getupvalue(L, 1, n) : lua_setupvalue(L, 1, n);
    if (name == nullptr) return 0;
    lua_pushstring(L, name);
    lua_insert(L, -(get + 1));
    return get + 1;
}

int db_getupvalue(lua_State* L) { return auxupvalue(L, 1); }
int db_setupvalue(lua_State* L) {
    luaL_checkany(L, 3);
    return auxupvalue(L, 0);
}

// Only the address matters, as a unique registry key; the character itself is not used.
const char KEY_HOOK = 'h';

void hookf(lua_State* L, lua_Debug* ar) {
    static const char* const hooknames[] = {"call", "return", "line", "count", "tail return"};
    lua_pushlightuserdata(L, const_cast<char*>(&KEY_HOOK));
    lua_rawget(L, LUA_REGISTRYINDEX);
    // Hooks are stored per thread, so the running thread's address selects the function; if there
    // is no entry, nothing is called.
    lua_pushlightuserdata(L, L);
    lua_rawget(L, -2);
    if (lua_isfunction(L, -1) || lua_islightfunction(L, -1)) {
        lua_pushstring(L, hooknames[ar->event]);
        // luaD_callhook passes -1 for call and return events, so the script sees nil as the line.
        if (ar->currentline >= 0) lua_pushinteger(L, ar->currentline);
        else lua_pushnil(L);
        lua_call(L, 2, 0);
    }
}

int makemask(const char* smask, int count) {
    int mask = 0;
    if (strchr(smask, 'c')) mask |= LUA_MASKCALL;
    if (strchr(smask, 'r')) mask |= LUA_MASKRET;
    if (strchr(smask, 'l')) mask |= LUA_MASKLINE;
    // Counting has no letter: a positive count switches it on even with an empty mask string.
    if (count > 0) mask |= LUA_MASKCOUNT;
    return mask;
}

// Needs room for four characters, three letters and the terminator. The count bit is left out, as
// db_gethook returns the count separately.
char* unmakemask(int mask, char* smask) {
    int i = 0;
    if (mask & LUA_MASKCALL) smask[i++] = 'c';
    if (mask & LUA_MASKRET) smask[i++] = 'r';
    if (mask & LUA_MASKLINE) smask[i++] = 'l';
    smask[i] = '\0';
    return smask;
}

// Leaves the hook table on top of the stack, creating and registering it on first use.
void gethooktable(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&KEY_HOOK));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_createtable(L, 0, 1);
        lua_pushlightuserdata(L, const_cast<char*>(&KEY_HOOK));
        // lua_rawset pops its value, so a copy is stored and the table stays for the caller.
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
}

int db_sethook(lua_State* L) {
    int arg, mask, count;
    lua_Hook func;
    lua_State* L1 = getthread(L, &arg);
    if (lua_isnoneornil(L, arg + 1)) {
        // Makes sure a slot exists at arg + 1; the nil in it erases the thread's table entry
        // below.
        lua_settop(L, arg + 1);
        func = nullptr;
        mask = 0;
        count = 0;
    } else {
        const char* smask = luaL_checkstring(L, arg + 2);
        luaL_checkanyfunction(L, arg + 1);
        count = luaL_optint(L, arg + 3, 0);
        func = hookf;
        mask = makemask(smask, count);
    }
    lua_sethook(L1, func, mask, count);
    gethooktable(L);
    lua_pushlightuserdata(L, L1);
    lua_pushvalue(L, arg + 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return 0;
}

int db_gethook(lua_State* L) {
    int arg;
    lua_State* L1 = getthread(L, &arg);
    char buff[5];
    int mask = lua_gethookmask(L1);
    lua_Hook hook = lua_gethook(L1);
    // A hook set from native code has no script function to return, so a fixed string stands for
    // it.
    if (hook != nullptr && hook != hookf) {
        lua_pushliteral(L, "external hook");
    } else {
        gethooktable(L);
        lua_pushlightuserdata(L, L1);
        lua_rawget(L, -2);
        // Drops the table from under the function, so that three results follow one another.
        lua_remove(L, -2);
    }
    lua_pushstring(L, unmakemask(mask, buff));
    lua_pushinteger(L, lua_gethookcount(L1));
    return 3;
}

int db_debug(lua_State* L) {
    for (;;) {
        char buffer[250];
        fputs("lua_debug> ", stderr);
        if (fgets(buffer, sizeof(buffer), stdin) == nullptr || strcmp(buffer, "cont\n") == 0) return 0;
        if (luaL_loadbuffer(L, buffer, strlen(buffer), "=(debug command)") || lua_pcall(L, 0, 0, 0)) {
            fputs(lua_tostring(L, -1), stderr);
            fputs("\n", stderr);
        }
        // Clears leftovers such as an error message before the next command.
        lua_settop(L, 0);
    }
}

constexpr int LEVELS1 = 12;   // levels shown at the top of a traceback
constexpr int LEVELS2 = 10;   // and at its bottom

int db_errorfb(lua_State* L) {
    int level;
    bool firstpart = true;
    int arg;
    lua_State* L1 = getthread(L, &arg);
    lua_Debug ar;
    if (lua_isnumber(L, arg + 2)) {
        level = int(lua_tointeger(L, arg + 2));
        lua_pop(L, 1);
    } else {
        // Level 0 of the running thread is this function itself, so it is left out; another thread
        // is shown from its level 0.
        level = L == L1 ? 1 : 0;
    }
    if (lua_gettop(L) == arg) lua_pushliteral(L, "");
    else if (!lua_isstring(L, arg + 1)) return 1;
    else lua_pushliteral(L, "\n");
    lua_pushliteral(L, "stack traceback:");
    while (lua_getstack(L1, level++, &ar)) {
        // From level 0, levels 0 to 11 are printed before this test holds with level at 13. If
        // level 23 does not exist, one step back continues without a gap. In a stack with levels 0
        // to 29, level advances to 20, so 12 to 19 become dots and the last ten are printed.
        if (level > LEVELS1 && firstpart) {
            if (!lua_getstack(L1, level + LEVELS2, &ar)) {
                level--;
            } else {
                lua_pushliteral(L, "\n\t...");
                while (lua_getstack(L1, level + LEVELS2, &ar)) level++;
            }
            firstpart = false;
            continue;
        }
        lua_pushliteral(L, "\n\t");
        lua_getinfo(L1, "Snl", &ar);
        lua_pushfstring(L, "%s:", ar.short_src);
        if (ar.currentline > 0) lua_pushfstring(L, "%d:", ar.currentline);
        if (*ar.namewhat != '\0') {
            lua_pushfstring(L, " in function '%s'", ar.name);
        } else {
            if (*ar.what == 'm') lua_pushliteral(L, " in main chunk");
            else if (*ar.what == 'C' || *ar.what == 't') lua_pushliteral(L, " ?");
            else lua_pushfstring(L, " in function <%s:%d>", ar.short_src, ar.linedefined);
        }
        // Joining after each level keeps the stack at one string however deep the traceback is.
        lua_concat(L, lua_gettop(L) - arg);
    }
    lua_concat(L, lua_gettop(L) - arg);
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
    LRO_FUNC("traceback", db_errorfb),
    LRO_END};
