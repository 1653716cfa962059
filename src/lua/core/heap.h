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

// Gives a block back. A free never fails and never collects (the allocator
// runs no collection for a zero-size request), so the count drops first and
// the allocator's call is the last thing done; with the state's own
// allocator that call is the runtime library's free.
inline void mem_free(lua_State* L, void* block, size_t size) {
    global_State* g = L->g;
    g->totalbytes = static_cast<uint32_t>(g->totalbytes - size);
    if (g->frealloc == l_alloc) free(block);
    else g->frealloc(g->ud, block, size, 0);
}

// A request of a non-zero size: raises the memory error when refused or
// failed, so it never returns null. With the state's own allocator in a mode
// that neither collects nor refuses before a request, this goes to the
// runtime library at once (legc.cpp owns both paths).
void* mem_request(lua_State* L, void* block, size_t old_size, size_t new_size);

// new_size 0 frees and returns null. A refused or failed request raises the
// memory error; a non-zero request never returns null.
inline void* mem_realloc(lua_State* L, void* block, size_t old_size, size_t new_size) {
    if (new_size == 0) {
        mem_free(L, block, old_size);
        return nullptr;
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

