// Coroutine library (rotable co_funcs).
#include "lua.h"
#include "lauxlib.h"
#include "lrotable.h"
#include "lstate.h"

namespace {

// Gives scripts coroutine objects by moving values between two Lua stacks. Resume and wrap both go
// through auxresume, which asks costatus whether the target can run, hands over the arguments,
// runs it and brings back the results or a single error value. The codes 0 to 3 from costatus
// index statnames, so the two must keep the same order. Resume reports a failure as return values,
// while wrap raises it again.
int costatus(lua_State* L, lua_State* co) {
    if (L == co) return 0;   // running
    switch (lua_status(co)) {
        case LUA_YIELD: return 1;   // suspended
        case 0: {
            lua_Debug ar;
            if (lua_getstack(co, 0, &ar) > 0) return 2;   // normal: it resumed another
            if (lua_gettop(co) == 0) return 3;            // dead
            return 1;                                     // not started yet
        }
        default: return 3;   // ended by an error
    }
}

const char* const statnames[] = {"running", "suspended", "normal", "dead"};

lua_State* getco(lua_State* L) {
    lua_State* co = lua_tothread(L, 1);
    luaL_argcheck(L, co, 1, "coroutine expected");
    return co;
}

// Leaves the results on top of L and returns their count, or returns -1 with one error value
// there.
int auxresume(lua_State* L, lua_State* co, int narg) {
    int status = costatus(L, co);
    if (!lua_checkstack(co, narg)) luaL_error(L, "too many arguments to resume");
    if (status != 1) {
        lua_pushfstring(L, "cannot resume %s coroutine", statnames[status]);
        return -1;
    }
    lua_xmove(L, co, narg);
    // the coroutine's native depth continues from its resumer's
    co->nCcalls = L->nCcalls;
    status = lua_resume(co, narg);
    if (status == 0 || status == LUA_YIELD) {
        int nres = lua_gettop(co);
        if (!lua_checkstack(L, nres + 1)) luaL_error(L, "too many results to resume");
        lua_xmove(co, L, nres);
        return nres;
    }
    lua_xmove(co, L, 1);
    return -1;
}

int luaB_coresume(lua_State* L) {
    lua_State* co = getco(L);
    int r = auxresume(L, co, lua_gettop(L) - 1);
    if (r < 0) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    lua_pushboolean(L, 1);
    // Slides the flag below the results: with r = 2, index -3 turns a, b, true into true, a, b.
    lua_insert(L, -(r + 1));
    return r + 1;
}

int luaB_auxwrap(lua_State* L) {
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    // The coroutine sits in the upvalue, so everything on the stack is an argument.
    int r = auxresume(L, co, lua_gettop(L));
    if (r < 0) {
        // Only strings and numbers get a position prefix; other error values go up unchanged.
        if (lua_isstring(L, -1)) {
            luaL_where(L, 1);
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
        lua_error(L);
    }
    return r;
}

int luaB_cocreate(lua_State* L) {
    luaL_argcheck(L, lua_isfunction(L, 1) && !lua_iscfunction(L, 1), 1, "Lua function expected");
    lua_State* NL = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, NL, 1);
    return 1;
}

int luaB_cowrap(lua_State* L) {
    luaB_cocreate(L);
    lua_pushcclosure(L, luaB_auxwrap, 1);
    return 1;
}

int luaB_yield(lua_State* L) { return lua_yield(L, lua_gettop(L)); }

int luaB_costatus(lua_State* L) {
    lua_State* co = getco(L);
    lua_pushstring(L, statnames[costatus(L, co)]);
    return 1;
}

int luaB_corunning(lua_State* L) {
    // lua_pushthread returns nonzero for the main thread, and the nil on top then becomes the
    // result.
    if (lua_pushthread(L)) lua_pushnil(L);
    return 1;
}

}  // namespace

LUA_ROTABLE(co_funcs) = {
    LRO_FUNC("create", luaB_cocreate),
    LRO_FUNC("resume", luaB_coresume),
    LRO_FUNC("running", luaB_corunning),
    LRO_FUNC("status", luaB_costatus),
    LRO_FUNC("wrap", luaB_cowrap),
    LRO_FUNC("yield", luaB_yield),
    LRO_END};
