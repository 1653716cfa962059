// Heap accounting: every engine allocation goes through mem_realloc, which
// calls the state's allocator (l_alloc applies the emergency collector and
// the memory limit; where l_alloc would only call the runtime library, the
// call is made here) and keeps global_State::totalbytes exact.
#pragma once
#include <stddef.h>
#include <stdlib.h>
#include "state.h"

// The allocator of every state (ud is the state, null while it is created).
extern "C" void* l_alloc(void* ud, void* ptr, size_t osize, size_t nsize);

namespace kv {

// Freed small blocks kept for reuse with KV_BLOCK_POOL (engine_config.h
// says which builds; legc.cpp how the memory limit and the emergency
// collector see them).
constexpr bool BLOCK_POOL = KV_BLOCK_POOL;
// Class c holds blocks of at least POOL_GRAIN * (c + 1) bytes.
constexpr size_t POOL_GRAIN = 8;
constexpr size_t POOL_CLASSES = 32;                    // blocks up to 256 bytes
constexpr size_t POOL_LIMIT = size_t(1) << 22;         // bytes the pool holds at most
// One pool serves every state of the process (a block of the runtime
// library is any state's to reuse; the accounting is per request); the
// engine runs on one thread, and no interrupt handler allocates.
struct BlockPool {
    void* heads[POOL_CLASSES];   // each block's first word links to the next
    size_t bytes;
};
extern BlockPool block_pool;
inline size_t pool_class(size_t size) { return (size - 1) / POOL_GRAIN; }

// A pooled block of class c (c < POOL_CLASSES), or null when it has none.
inline void* pool_take(size_t c) {
    BlockPool& p = block_pool;
    void* b = p.heads[c];
    if (b == nullptr) return nullptr;
    p.heads[c] = *static_cast<void**>(b);
    p.bytes -= (c + 1) * POOL_GRAIN;
    return b;
}

// Keeps a freed block of `size` bytes (its capacity is at least its class's
// size: l_alloc rounds every small request up) unless the pool is full.
inline bool pool_keep(void* block, size_t size) {
    size_t c = pool_class(size);
    BlockPool& p = block_pool;
    if (c >= POOL_CLASSES || p.bytes >= POOL_LIMIT || block == nullptr) return false;
    *static_cast<void**>(block) = p.heads[c];
    p.heads[c] = block;
    p.bytes += (c + 1) * POOL_GRAIN;
    return true;
}

// Gives a block back. A free never fails and never collects (the allocator
// runs no collection for a zero-size request), so the count drops first and
// the allocator's call is the last thing done; with the state's own
// allocator that call is the runtime library's free.
inline void mem_free(lua_State* L, void* block, size_t size) {
    global_State* g = L->g;
    g->totalbytes = static_cast<uint32_t>(g->totalbytes - size);
    if (g->frealloc == l_alloc) {
        if constexpr (BLOCK_POOL) {
            if (pool_keep(block, size)) return;
        }
        free(block);
    } else {
        g->frealloc(g->ud, block, size, 0);
    }
}

// A request of a non-zero size: raises the memory error when refused or
// failed, so it never returns null. With the state's own allocator in a mode
// that neither collects nor refuses before a request, this goes to the
// runtime library at once (legc.cpp owns both paths).
void* mem_request(lua_State* L, void* block, size_t old_size, size_t new_size);

// new_size 0 frees and returns null. A refused or failed request raises the
// memory error; a non-zero request never returns null.
// A new small block whose class has a pooled one, in a mode that neither
// collects nor refuses before a request, is taken here without a call.
inline void* mem_realloc(lua_State* L, void* block, size_t old_size, size_t new_size) {
    if (new_size == 0) {
        mem_free(L, block, old_size);
        return nullptr;
    }
    if constexpr (BLOCK_POOL) {
        global_State* g = L->g;
        size_t c = pool_class(new_size);
        if (block == nullptr && c < POOL_CLASSES && g->frealloc == l_alloc &&
            !(g->egcmode & (EGC_ALWAYS | EGC_ON_MEM_LIMIT))) {
            if (void* b = pool_take(c)) {
                g->totalbytes = static_cast<uint32_t>(g->totalbytes + new_size);
                return b;
            }
        }
    }
    return mem_request(L, block, old_size, new_size);
}
[[noreturn]] void mem_too_big(lua_State* L);

template <typename T>
inline T* mem_new_array(lua_State* L, size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) mem_too_big(L);
    return static_cast<T*>(mem_realloc(L, nullptr, 0, n * sizeof(T)));
}
template <typename T>
inline void mem_resize_array(lua_State* L, T*& v, size_t old_n, size_t new_n) {
    if (new_n > static_cast<size_t>(-1) / sizeof(T)) mem_too_big(L);
    v = static_cast<T*>(mem_realloc(L, v, old_n * sizeof(T), new_n * sizeof(T)));
}
template <typename T>
inline void mem_free_array(lua_State* L, T* v, size_t n) { mem_realloc(L, v, n * sizeof(T), 0); }

} // namespace kv

