// Emergency collector: the allocator of every state and the memory limit.
#include <stdlib.h>
#include "lua.h"
#include "lstate.h"
#include "lgc.h"

extern "C" void legc_set_mode(lua_State* L, int mode, unsigned limit) {
    global_State* g = G(L);
    g->memlimit = limit;
    g->egcmode = mode;
}

// ud is the state, or null while the state is being created (then no
// collection can run). A full collection may run here inside any request;
// the rest of the engine keeps every live object reachable at each request.
extern "C" void* l_alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    lua_State* L = static_cast<lua_State*>(ud);
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    int mode = L ? G(L)->egcmode : 0;
    if (L && (mode & EGC_ALWAYS)) luaC_fullgc(L);
    if (L && nsize > osize && (mode & EGC_ON_MEM_LIMIT) && G(L)->memlimit != 0) {
        global_State* g = G(L);
        size_t need = nsize - osize;
        if (need > g->memlimit) return nullptr;
        lu_mem limit = lu_mem(g->memlimit - need);
        if (!gc_blocked(L)) {
            // finish at most the current cycle and one complete further one
            int pauses = 0;
            while (g->totalbytes >= limit) {
                if (g->gcstate == 0 && ++pauses == 2) break;
                luaC_step(L);
            }
        }
        if (g->totalbytes >= limit) return nullptr;
    }
    void* nb = realloc(ptr, nsize);
    if (nb == nullptr && L && (mode & EGC_ON_ALLOC_FAILURE)) {
        luaC_fullgc(L);
        nb = realloc(ptr, nsize);
    }
    return nb;
}
