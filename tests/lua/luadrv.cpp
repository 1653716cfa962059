// Test-only driver: runs one Lua script file with the engine alone.
//   luadrv [-egc] [-step] [-m KB] [-peak] script.lua [args...]
// -egc runs a full collection before every allocation (EGC_ALWAYS); -step
// runs a small incremental collector step before every growing request, so
// marking and sweeping interleave with every operation of the engine; -peak
// reports the largest heap the state held, on stderr, as "peak BYTES".
// Exit code 0 when the script ran to its end, 1 on any error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"
#include "core/gc.h"  // luaC_step, for -step

extern "C" void* l_alloc(void* ud, void* ptr, size_t osize, size_t nsize);

// Keeps the heap's high-water mark; the state's own allocator does the work.
struct Tracker {
    lua_State* L;
    size_t now, peak;
    bool step;
};

static void* track_alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    Tracker* t = static_cast<Tracker*>(ud);
    if (t->step && t->L && nsize > osize) luaC_step(t->L);
    void* p = l_alloc(t->L, ptr, osize, nsize);
    if (p || nsize == 0) {
        t->now = t->now - (ptr ? osize : 0) + nsize;
        if (t->now > t->peak) t->peak = t->now;
    }
    return p;
}

static int panic(lua_State* L) {
    fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", lua_tostring(L, -1));
    return 0;
}

static int traceback(lua_State* L) {
    if (!lua_isstring(L, 1)) return 1;
    lua_getglobal(L, "debug");
    if (!lua_isanytable(L, -1)) {
        lua_pop(L, 1);
        return 1;
    }
    lua_getfield(L, -1, "traceback");
    if (!lua_isanyfunction(L, -1)) {
        lua_pop(L, 2);
        return 1;
    }
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

int main(int argc, char** argv) {
    int mode = -1;
    int limit_kb = 0;
    bool peak = false;
    Tracker tracker = {NULL, 0, 0, false};
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (strcmp(argv[i], "-egc") == 0)
            mode = EGC_ALWAYS | EGC_ON_ALLOC_FAILURE;
        else if (strcmp(argv[i], "-m") == 0 && i + 1 < argc)
            limit_kb = atoi(argv[++i]);
        else if (strcmp(argv[i], "-peak") == 0)
            peak = true;
        else if (strcmp(argv[i], "-step") == 0)
            tracker.step = true;
    }
    if (i >= argc) {
        fprintf(stderr, "usage: luadrv [-egc] [-step] [-m KB] [-peak] script.lua [args]\n");
        return 1;
    }
    lua_State* L;
    if (peak || tracker.step) {
        L = lua_newstate(track_alloc, &tracker);
        if (L) {
            tracker.L = L;
            lua_atpanic(L, panic);
            if (tracker.step) lua_gc(L, LUA_GCSETSTEPMUL, 10);  // small steps, so many of them
        }
    } else {
        L = lua_open();
    }
    if (L == NULL) {
        fprintf(stderr, "cannot create state: not enough memory\n");
        return 1;
    }
    lua_gc(L, LUA_GCSTOP, 0);
    luaL_openlibs(L);
    lua_gc(L, LUA_GCRESTART, 0);
    if (mode >= 0) legc_set_mode(L, mode, 0);
    if (limit_kb) lua_gc(L, LUA_GCSETMEMLIMIT, limit_kb);
    lua_createtable(L, argc - i, 0);
    for (int k = i; k < argc; k++) {
        lua_pushstring(L, argv[k]);
        lua_rawseti(L, -2, k - i);
    }
    lua_setglobal(L, "arg");
    int status = luaL_loadfile(L, argv[i]);
    if (status == 0) {
        lua_pushcfunction(L, traceback);
        lua_insert(L, -2);
        status = lua_pcall(L, 0, 0, -2);
    }
    if (status != 0) {
        const char* msg = lua_tostring(L, -1);
        fprintf(stderr, "%s\n", msg ? msg : "(error object is not a string)");
    }
    fflush(stdout);
    lua_close(L);
    if (peak) fprintf(stderr, "peak %zu\n", tracker.peak);
    return status == 0 ? 0 : 1;
}
