// The coroutine library (rotable co_funcs). Only Lua functions become
// coroutines: a light function or native closure has no frame to suspend.
#include "lauxlib.h"
#include "lrotable.h"

namespace {

enum class CoStatus { running, suspended, normal, dead };
const char* const status_names[] = {"running", "suspended", "normal", "dead"};

CoStatus status_of(lua_State* L, lua_State* co) {
    if (L == co) return CoStatus::running;
    switch (lua_status(co)) {
    case LUA_YIELD: return CoStatus::suspended;
    case 0: {
        lua_Debug ar;
        if (lua_getstack(co, 0, &ar) > 0) return CoStatus::normal;          // it resumed another one
        return lua_gettop(co) == 0 ? CoStatus::dead : CoStatus::suspended;  // not started yet
    }
    default: return CoStatus::dead;  // ended by an error
    }
}

lua_State* check_coroutine(lua_State* L, int narg) {
    lua_State* co = lua_tothread(L, narg);
    luaL_argcheck(L, co, narg, "coroutine expected");
    return co;
}

// Moves narg values from L into co and resumes it. Returns the number of
// values co yielded or returned, now on L's stack, or -1 with the error
// value on L's stack.
int transfer_and_resume(lua_State* L, lua_State* co, int narg) {
    CoStatus st = status_of(L, co);
    if (st != CoStatus::suspended) {
        lua_pushfstring(L, "cannot resume %s coroutine", status_names[int(st)]);
        return -1;
    }
    if (!lua_checkstack(co, narg)) {
        lua_pushliteral(L, "too many arguments to resume");
        return -1;
    }
    lua_xmove(L, co, narg);
    lua_setlevel(L, co);
    int status = lua_resume(co, narg);
    if (status == 0 || status == LUA_YIELD) {
        int nres = lua_gettop(co);
        if (!lua_checkstack(L, nres + 1)) {
            lua_pop(co, nres);
            lua_pushliteral(L, "too many results to resume");
            return -1;
        }
        lua_xmove(co, L, nres);
        return nres;
    }
    lua_xmove(co, L, 1);
    return -1;
}

int coro_wrapped(lua_State* L);
int coro_resume(lua_State* L);

int coro_create(lua_State* L) {
    // Every coroutine starts here, before any resume of it.
    lua_setloopresume(coro_resume, coro_wrapped);
    luaL_argcheck(L, lua_isfunction(L, 1) && !lua_iscfunction(L, 1), 1, "Lua function expected");
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    return 1;
}

int coro_resume(lua_State* L) {
    lua_State* co = check_coroutine(L, 1);
    int n = transfer_and_resume(L, co, lua_gettop(L) - 1);
    if (n < 0) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    lua_pushboolean(L, 1);
    lua_insert(L, -(n + 1));
    return n + 1;
}

int coro_running(lua_State* L) {
    if (lua_pushthread(L)) {  // the main thread is not a coroutine
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    return 1;
}

int coro_status(lua_State* L) {
    lua_State* co = check_coroutine(L, 1);
    lua_pushstring(L, status_names[int(status_of(L, co))]);
    return 1;
}

// The function wrap returns: resumes its coroutine (upvalue 1) and passes
// results through, errors on; a string error gets the caller's position.
int coro_wrapped(lua_State* L) {
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    int n = transfer_and_resume(L, co, lua_gettop(L));
    if (n < 0) {
        if (lua_isstring(L, -1)) {
            luaL_where(L, 1);
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
        lua_error(L);
    }
    return n;
}

int coro_wrap(lua_State* L) {
    coro_create(L);
    lua_pushcclosure(L, coro_wrapped, 1);
    return 1;
}

int coro_yield(lua_State* L) { return lua_yield(L, lua_gettop(L)); }

}  // namespace

LUA_ROTABLE(co_funcs) = {
    LRO_FUNC("create", coro_create),
    LRO_FUNC("resume", coro_resume),
    LRO_FUNC("running", coro_running),
    LRO_FUNC("status", coro_status),
    LRO_FUNC("wrap", coro_wrap),
    LRO_FUNC("yield", coro_yield),
    LRO_END,
};
