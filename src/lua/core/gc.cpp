// The incremental collector.
#include <string.h>
#include "gc.h"
#include "heap.h"

namespace kv {

void gc_link(lua_State* L, GCObject* o, uint8_t tt) {
    global_State* g = G(L);
    o->tt = tt;
    o->marked = g->currentwhite;
    o->next = g->rootgc;
    g->rootgc = o;
}

Proto* proto_new(lua_State* L) {
    Proto* p = static_cast<Proto*>(mem_realloc(L, nullptr, 0, sizeof(Proto)));
    memset(static_cast<void*>(p), 0, sizeof(Proto));
    gc_link(L, p, TAG_PROTO);
    return p;
}

} // namespace kv
