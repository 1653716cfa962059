// The allocator of every state with the emergency collector modes, the mode
// setting, and the engine's own entry to it (mem_request, mem_free).
//
// The common request (a mode without EGC_ALWAYS and EGC_ON_MEM_LIMIT) is one
// call of the runtime library. The engine's requests reach it without going
// through the state's allocator pointer when that pointer is l_alloc; with
// any other allocator (a program's own, or one wrapped around l_alloc) every
// request goes through the pointer. The modes that collect or refuse before
// a request, and the retry after a failed one, live in out-of-line functions
// so that the short paths save no registers for them.
//
// The block pool (heap.h): the engine frees most small blocks in bulk
// while it sweeps and asks for blocks of the same few sizes right after,
// which the runtime library serves at a cost of a hundred instructions or
// more per request and per free (on the board, newlib's free was a fifth of
// string building). A block that the engine frees through mem_free is kept
// instead, on a list for its size class, and a new block of that class is
// taken from the list. The pool holds at most pool_limit bytes: 4 MB on a
// host; on the board a quarter of the state's counted bytes and 1 KB, and
// a board pool that is full is given back whole before it keeps the next
// block, so blocks of a size no longer asked for do not hold RAM for good.
// The memory limit and the emergency collector see pooled bytes as free:
// totalbytes dropped when the block was freed, and before any request is
// reported as failed (and before and after the full collection of
// EGC_ON_ALLOC_FAILURE) the pool gives every block back to the runtime
// library, so the retry can use them. On the board a closing state gives
// the pool back too. For any block of a class to serve every request of
// that class, every small request that reaches the runtime library asks
// for its class's whole size (on the board that is the size its chunk
// holds anyway, so the rounding costs no RAM).
#include <stdlib.h>
#include "core/heap.h"
#include "core/gc.h"
#include "core/raise.h"

namespace kv {
BlockPool block_pool;
}

namespace {

using kv::BLOCK_POOL;
using kv::block_pool;
using kv::pool_class;
using kv::POOL_CLASSES;

// The size asked of the runtime library for a request of n bytes.
inline size_t library_size(size_t n) {
    if constexpr (BLOCK_POOL) {
        size_t c = pool_class(n);
        if (c < POOL_CLASSES) return kv::pool_class_bytes(c);
    }
    return n;
}

// A new block of n > 0 bytes: a pooled one of its class, or the runtime
// library's (null when that fails).
inline void* new_block(size_t n) {
    if constexpr (BLOCK_POOL) {
        size_t c = pool_class(n);
        if (c < POOL_CLASSES) {
            if (void* b = kv::pool_take(c)) return b;
            return malloc(kv::pool_class_bytes(c));
        }
    }
    return malloc(n);
}

// Gives every pooled block back to the runtime library; false when the
// pool held none.
bool pool_release() {
    if constexpr (BLOCK_POOL) {
        if (block_pool.bytes == 0) return false;
        for (size_t c = 0; c < POOL_CLASSES; c++) {
            while (void* b = block_pool.heads[c]) {
                kv::pool_unpoison(b, c);
                block_pool.heads[c] = *static_cast<void**>(b);
                free(b);
            }
        }
        block_pool.bytes = 0;
        return true;
    }
    return false;
}

}  // namespace

namespace kv {
void pool_flush() { pool_release(); }
}

namespace {

// The runtime library refused a request: first the pooled blocks go back
// to it and the request is tried again; then, in EGC_ON_ALLOC_FAILURE,
// everything is collected (what the collection frees goes back too) and
// the request tried once more (never while the state is being created:
// there is no state to collect yet).
[[gnu::noinline]] void* alloc_after_failure(lua_State* L, void* ptr, size_t nsize) {
    if (pool_release()) {
        if (void* p = realloc(ptr, library_size(nsize))) return p;
    }
    if (L == nullptr || !(L->g->egcmode & EGC_ON_ALLOC_FAILURE)) return nullptr;
    kv::gc_full(L);
    pool_release();
    return realloc(ptr, library_size(nsize));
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
    void* p = ptr ? realloc(ptr, library_size(nsize)) : new_block(nsize);
    if (p == nullptr) return alloc_after_failure(L, ptr, nsize);
    return p;
}

constexpr int MODES_BEFORE_REQUEST = EGC_ALWAYS | EGC_ON_MEM_LIMIT;

// A request of a non-zero size by the state's allocator (L is its ud); out
// of line, so that l_alloc's free is a jump and saves no registers.
[[gnu::noinline]] void* alloc_request(lua_State* L, void* ptr, size_t osize, size_t nsize) {
    if (L != nullptr && (L->g->egcmode & MODES_BEFORE_REQUEST)) return alloc_by_mode(L, ptr, osize, nsize);
    // realloc of a null block is malloc; calling malloc spares its dispatch.
    void* p = ptr ? realloc(ptr, library_size(nsize)) : new_block(nsize);
    if (p == nullptr) return alloc_after_failure(L, ptr, nsize);
    return p;
}

}  // namespace

extern "C" void* l_alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    if (nsize == 0) {
        free(ptr);
        // The last block a state frees is its own (the main thread, its ud;
        // ud is null only while it is created): on the board the pool goes
        // back with it, so that no block stays held for a state that is gone.
        if constexpr (BLOCK_POOL && !KV_WIDE_POOL) {
            if (ptr == ud || ud == nullptr) pool_release();
        }
        return nullptr;
    }
    return alloc_request(static_cast<lua_State*>(ud), ptr, osize, nsize);
}

namespace kv {

// Counts a request the allocator granted, or raises the memory error. The
// count changes after the allocator returned: a collection inside it saw the
// count as it was before this request.
inline void* counted(lua_State* L, void* p, size_t old_size, size_t new_size) {
    if (p == nullptr) throw_error(L, LUA_ERRMEM);
    global_State* g = L->g;
    g->totalbytes = static_cast<uint32_t>(g->totalbytes - old_size + new_size);
    return p;
}

// A request through the state's allocator, whatever it is (l_alloc in the
// modes that collect or refuse, a resized block, a program's own allocator).
[[gnu::noinline]] void* request_by_allocator(lua_State* L, void* block, size_t old_size, size_t new_size) {
    global_State* g = L->g;
    void* p = g->frealloc(g->ud, block, old_size, new_size);
    return counted(L, p, old_size, new_size);
}

// The runtime library refused a new block on the short path below. With
// l_alloc as the allocator its ud is the main thread (null while the state
// is created), which is what an emergency collection runs on.
[[gnu::noinline]] void* request_after_failure(lua_State* L, size_t new_size) {
    void* p = alloc_after_failure(static_cast<lua_State*>(L->g->ud), nullptr, new_size);
    return counted(L, p, 0, new_size);
}

// A new block in a mode that neither collects nor refuses before a request
// is one call of the runtime library; everything else is l_alloc's work.
void* mem_request(lua_State* L, void* block, size_t old_size, size_t new_size) {
    global_State* g = L->g;
    if (block == nullptr && g->frealloc == l_alloc && !(g->egcmode & MODES_BEFORE_REQUEST)) {
        void* p = new_block(new_size);
        if (p == nullptr) return request_after_failure(L, new_size);
        g->totalbytes = static_cast<uint32_t>(g->totalbytes + new_size);
        return p;
    }
    return request_by_allocator(L, block, old_size, new_size);
}

}  // namespace kv

extern "C" void legc_set_mode(lua_State* L, int mode, unsigned limit) {
    L->g->egcmode = mode;
    L->g->memlimit = limit;
}

extern "C" int legc_get_mode(lua_State* L, unsigned* limit) {
    if (limit) *limit = L->g->memlimit;
    return L->g->egcmode;
}
