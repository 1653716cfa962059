// Heap accounting: every engine allocation goes through mem_realloc, which
// calls the state's allocator (l_alloc applies the emergency collector and
// the memory limit; where l_alloc would only call the runtime library, the
// call is made here) and keeps global_State::totalbytes exact.
#pragma once
#include <stddef.h>
#include <stdlib.h>
#include "state.h"
#if KV_POOL_POISON
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

// The allocator of every state (ud is the state, null while it is created).
extern "C" void* l_alloc(void* ud, void* ptr, size_t osize, size_t nsize);

namespace kv {

// Freed small blocks kept for reuse with KV_BLOCK_POOL (engine_config.h
// says which builds; legc.cpp how the memory limit and the emergency
// collector see them).
constexpr bool BLOCK_POOL = KV_BLOCK_POOL;
constexpr size_t POOL_GRAIN = 8;
#if KV_WIDE_POOL
// Class c holds blocks of 8 * (c + 1) bytes.
constexpr size_t POOL_CLASSES = 32;  // blocks up to 256 bytes
constexpr int POOL_BIAS = -1;
#else
// Class c holds blocks of 8 * c + 4 bytes: a 32-bit runtime library gives a
// request one word of header and rounds the chunk to 8 bytes, so these are
// the sizes its chunks hold, and asking for the class's size costs no RAM
// beyond the request's own.
constexpr size_t POOL_CLASSES = 12;  // blocks up to 92 bytes
constexpr int POOL_BIAS = 3;
#endif
// The class of a request of size > 0 bytes, and the size of its blocks.
constexpr size_t pool_class(size_t size) { return (size + static_cast<size_t>(POOL_BIAS)) / POOL_GRAIN; }
constexpr size_t pool_class_bytes(size_t c) { return POOL_GRAIN * (c + 1) - 1 - POOL_BIAS; }
static_assert(pool_class_bytes(pool_class(1)) >= 1 && pool_class_bytes(pool_class(POOL_GRAIN)) >= POOL_GRAIN);
static_assert(pool_class(pool_class_bytes(3)) == 3 && pool_class(pool_class_bytes(3) + 1) == 4);
// A pooled block holds its link: a class too small for one (the board's
// 4-byte class on a 64-bit build) is never pooled.
constexpr size_t POOL_FIRST_CLASS = pool_class_bytes(0) >= sizeof(void*) ? 0 : 1;
// The most the pool holds: on the host 4 MB; on the board a quarter of the
// bytes the freeing state counts and 1 KB (so what it keeps back from other
// sizes stays in proportion to the program's own memory: the 1 KB serves a
// small program's strings, which the quarter alone starved), and a closing
// state gives it back whole (legc.cpp).
constexpr size_t POOL_LIMIT = size_t(1) << 22;
inline size_t pool_limit(const global_State* g) {
    if constexpr (KV_WIDE_POOL) return POOL_LIMIT;
    return g->totalbytes / 4 + 1024;
}
// One pool serves every state of the process (a block of the runtime
// library is any state's to reuse; the accounting is per request); the
// engine runs on one thread, and no interrupt handler allocates.
struct BlockPool {
    void* heads[POOL_CLASSES];  // each block's first word links to the next
    size_t bytes;
};
extern BlockPool block_pool;

// A pooled block is poisoned under AddressSanitizer past its link word
// (the leak checker follows the links, so pooled blocks are not leaks), so
// an access to a freed block is still reported.
inline void pool_poison(void* block, size_t c) {
#if KV_POOL_POISON
    // A block whose words past the link are poisoned already is in the pool
    // (or back in the runtime library): freeing it again is a double free.
    if (pool_class_bytes(c) > sizeof(void*) && __asan_address_is_poisoned(static_cast<char*>(block) + sizeof(void*))) {
        __sanitizer_print_stack_trace();
        abort();
    }
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + sizeof(void*), pool_class_bytes(c) - sizeof(void*));
#else
    (void)block, (void)c;
#endif
}
inline void pool_unpoison(void* block, size_t c) {
#if KV_POOL_POISON
    ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(block) + sizeof(void*), pool_class_bytes(c) - sizeof(void*));
#else
    (void)block, (void)c;
#endif
}

// A pooled block of class c (c < POOL_CLASSES), or null when it has none.
inline void* pool_take(size_t c) {
    BlockPool& p = block_pool;
    void* b = p.heads[c];
    if (b == nullptr) return nullptr;
    pool_unpoison(b, c);
    p.heads[c] = *static_cast<void**>(b);
    p.bytes -= pool_class_bytes(c);
    return b;
}

// Keeps a freed block of `size` bytes (its capacity is its class's size:
// l_alloc asks the runtime library for that size for every small request)
// unless the pool holds `limit` bytes already.
// On the board a full pool first gives every block back (pool_flush): blocks
// of a class the program no longer asks for would otherwise fill it for
// good and keep RAM from every other size.
void pool_flush();
inline bool pool_keep(void* block, size_t size, size_t limit) {
    size_t c = pool_class(size);
    BlockPool& p = block_pool;
    if (c >= POOL_CLASSES || c < POOL_FIRST_CLASS || block == nullptr) return false;
    if (p.bytes >= limit) {
        if constexpr (KV_WIDE_POOL) return false;
        pool_flush();
    }
    *static_cast<void**>(block) = p.heads[c];
    pool_poison(block, c);
    p.heads[c] = block;
    p.bytes += pool_class_bytes(c);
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
            if (pool_keep(block, size, pool_limit(g))) return;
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
inline void mem_free_array(lua_State* L, T* v, size_t n) {
    mem_realloc(L, v, n * sizeof(T), 0);
}

}  // namespace kv
