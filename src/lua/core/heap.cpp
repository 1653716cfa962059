// Heap accounting over the state's allocator. totalbytes is kept exact: it
// changes here (after the allocator returned) and in mem_free (heap.h).
#include "heap.h"
#include "raise.h"

namespace kv {

void* mem_request(lua_State* L, void* block, size_t old_size, size_t new_size) {
    global_State* g = shared_state(L);
    void* p = g->frealloc(g->ud, block, old_size, new_size);
    if (p == nullptr) throw_error(L, LUA_ERRMEM);
    g->totalbytes = static_cast<uint32_t>(g->totalbytes - old_size + new_size);
    return p;
}

void mem_too_big(lua_State* L) {
    runtime_error(L, "memory allocation error: block too big");
}

} // namespace kv
