// The allocator of every state with the emergency collector modes, and the
// mode setting.
#include <stdlib.h>
#include "core/heap.h"
#include "core/gc.h"

extern "C" void* l_alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    lua_State* L = static_cast<lua_State*>(ud);
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    global_State* g = L ? L->g : nullptr;
    int mode = g ? g->egcmode : 0;
    if (g && (mode & EGC_ALWAYS)) kv::gc_full(L);
    if (g && nsize > osize && g->memlimit != 0 && (mode & EGC_ON_MEM_LIMIT)) {
        size_t need = nsize - osize;
        if (need > g->memlimit) return nullptr;
        uint32_t limit = static_cast<uint32_t>(g->memlimit - need);
        if (!kv::gc_blocked(g)) {
            int pauses = 0;
            while (g->totalbytes >= limit) {
                if (g->gcstate == static_cast<uint8_t>(kv::GCPhase::PAUSE) && ++pauses == 2) break;
                kv::gc_step(L);
            }
        }
        if (g->totalbytes >= limit) return nullptr;
    }
    void* p = realloc(ptr, nsize);
    if (p == nullptr && g && (mode & EGC_ON_ALLOC_FAILURE)) {
        kv::gc_full(L);
        p = realloc(ptr, nsize);
    }
    return p;
}

extern "C" void legc_set_mode(lua_State* L, int mode, unsigned limit) {
    L->g->egcmode = mode;
    L->g->memlimit = limit;
}

extern "C" int legc_get_mode(lua_State* L, unsigned* limit) {
    if (limit) *limit = L->g->memlimit;
    return L->g->egcmode;
}
