// The allocator of every state with the emergency collector modes, and the
// mode setting.
//
// The common request (default mode, memory available) takes the short path
// of l_alloc; the modes that collect or refuse before a request, and the
// retry after a failed one, live in out-of-line functions so that the short
// path saves no registers for them.
#include <stdlib.h>
#include "core/heap.h"
#include "core/gc.h"

namespace {

// The runtime library refused a request: collect everything and try once more.
[[gnu::noinline]] void* alloc_after_collect(lua_State* L, void* ptr, size_t nsize) {
    kv::gc_full(L);
    return realloc(ptr, nsize);
}

// A request under EGC_ALWAYS or EGC_ON_MEM_LIMIT (L is never null here).
[[gnu::noinline]] void* alloc_by_mode(lua_State* L, void* ptr, size_t osize, size_t nsize) {
    global_State* g = L->g;
    int mode = g->egcmode;
    if (mode & EGC_ALWAYS) kv::gc_full(L);
    if (nsize > osize && g->memlimit != 0 && (mode & EGC_ON_MEM_LIMIT)) {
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
    if (p == nullptr && (mode & EGC_ON_ALLOC_FAILURE)) return alloc_after_collect(L, ptr, nsize);
    return p;
}

// A request of a non-zero size.
[[gnu::noinline]] void* alloc_request(lua_State* L, void* ptr, size_t osize, size_t nsize) {
    // While the state is created there is no mode and no collection.
    if (L == nullptr) return realloc(ptr, nsize);
    int mode = L->g->egcmode;
    if (mode & (EGC_ALWAYS | EGC_ON_MEM_LIMIT)) return alloc_by_mode(L, ptr, osize, nsize);
    // realloc of a null block is malloc; calling malloc spares its dispatch.
    void* p = ptr ? realloc(ptr, nsize) : malloc(nsize);
    if (p == nullptr && (mode & EGC_ON_ALLOC_FAILURE)) return alloc_after_collect(L, ptr, nsize);
    return p;
}

} // namespace

extern "C" void* l_alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    if (nsize == 0) {
        free(ptr);
        return nullptr;
    }
    return alloc_request(static_cast<lua_State*>(ud), ptr, osize, nsize);
}

extern "C" void legc_set_mode(lua_State* L, int mode, unsigned limit) {
    L->g->egcmode = mode;
    L->g->memlimit = limit;
}

extern "C" int legc_get_mode(lua_State* L, unsigned* limit) {
    if (limit) *limit = L->g->memlimit;
    return L->g->egcmode;
}
