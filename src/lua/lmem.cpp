// The core's memory function: every request of the engine passes here.
#include "lmem.h"
#include "lstate.h"
#include "ldo.h"
#include "ldebug.h"

void* luaM_toobig(lua_State* L) {
    luaG_runerror(L, "memory allocation error: block too big");
}

void* luaM_growaux_(lua_State* L, void* block, int* size, size_t size_elem, int limit, const char* errormsg) {
    int newsize;
    if (*size >= limit / 2) {
        if (*size >= limit) luaG_runerror(L, errormsg);
        newsize = limit;
    } else {
        newsize = *size * 2;
        if (newsize < 4) newsize = 4;
    }
    if (size_t(newsize) + 1 > MAX_SIZET_ / size_elem) luaM_toobig(L);
    void* nb = luaM_realloc_(L, block, size_t(*size) * size_elem, size_t(newsize) * size_elem);
    *size = newsize;
    return nb;
}

// A refused or failed request raises the memory error; its message is the
// fixed string made at state creation, so raising allocates nothing.
void* luaM_realloc_(lua_State* L, void* block, size_t osize, size_t nsize) {
    global_State* g = G(L);
    void* nb = g->frealloc(g->ud, block, osize, nsize);
    if (nb == nullptr && nsize > 0) luaD_throw(L, LUA_ERRMEM);
    g->totalbytes = lu_mem(g->totalbytes - osize + nsize);
    return nb;
}
