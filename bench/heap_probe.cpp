// Reports the heap a bare state takes on the 32-bit target (bench/heap_qemu.sh),
// the sizes of the engine's records behind those figures (which only the
// core's headers know), and what holds the bytes of an opened state after a
// full collection: the fixed vectors, then each object by kind.
#include <stdio.h>
#include "boot.h"
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"
#include "core/state.h"
#include "core/function.h"

static unsigned heap_bytes(lua_State* L) {
    return unsigned(lua_gc(L, LUA_GCCOUNT, 0)) * 1024u + unsigned(lua_gc(L, LUA_GCCOUNTB, 0));
}

// The heap of the state's own vectors and of each object on the object
// list, by kind (strings sit in the string table's chains).
static void census(lua_State* L) {
    global_State* g = L->g;
    unsigned stack = unsigned(L->stacksize * sizeof(TValue)),
             calls = unsigned(L->call_capacity * sizeof(kv::CallRecord));
    unsigned strtab = unsigned(g->string_table.size * sizeof(kv::String*));
    printf("  thread and shared state %u, stack %u (%d slots), call records %u (%d), string table %u (%d buckets)\n",
           unsigned(sizeof(lua_State) + sizeof(global_State)),
           stack,
           L->stacksize,
           calls,
           L->call_capacity,
           strtab,
           g->string_table.size);
    unsigned total[13] = {}, count[13] = {};
    for (kv::Collectable* o = g->all_objects; o; o = o->next) {
        unsigned bytes = 0;
        if (o->tt == LUA_TTABLE) {
            auto* t = static_cast<kv::Table*>(o);
            bytes =
                unsigned(sizeof(kv::Table) + t->inline_slots * sizeof(TValue) + t->inline_nodes * sizeof(kv::HashNode));
            if (!kv::array_is_inline(t)) bytes += unsigned(t->array_size * sizeof(TValue));
            if (kv::has_hash_part(t) && !kv::nodes_are_inline(t))
                bytes += unsigned(kv::node_count(t) * sizeof(kv::HashNode));
            printf("  table: %u bytes (array %d, nodes %d)\n",
                   bytes,
                   t->array_size,
                   kv::has_hash_part(t) ? kv::node_count(t) : 0);
        } else if (o->tt == LUA_TFUNCTION) {
            bytes = unsigned(kv::closure_bytes(static_cast<kv::Closure*>(o)));
        } else if (o->tt == LUA_TUSERDATA) {
            bytes = unsigned(kv::udata_bytes(static_cast<kv::Userdata*>(o)));
        }
        if (o->tt < 13) {
            total[o->tt] += bytes;
            count[o->tt]++;
        }
    }
    static const char* const names[] =
        {"", "", "", "", "", "", "strings", "tables", "closures", "userdata", "threads", "prototypes", "upvalues"};
    for (int tt = LUA_TTABLE; tt <= LUA_TUSERDATA; tt++)
        printf("  %s: %u (%u bytes)\n", names[tt], count[tt], total[tt]);
    printf("  strings in RAM: %u\n", g->string_table.count);
}

int main() {
    kivo_boot_devices();
    lua_State* L = lua_open();
    printf("lua_open heap: %u bytes\n", heap_bytes(L));
    printf(
        "sizeof TValue %u, lua_State %u, global_State %u, Table %u, String %u, Closure(0) %u, Proto %u, UpVal %u, Userdata %u, CallRecord %u, HashNode %u\n",
        (unsigned)sizeof(TValue),
        (unsigned)sizeof(lua_State),
        (unsigned)sizeof(global_State),
        (unsigned)sizeof(kv::Table),
        (unsigned)sizeof(kv::String),
        (unsigned)sizeof(kv::Closure),
        (unsigned)sizeof(kv::Proto),
        (unsigned)sizeof(kv::UpVal),
        (unsigned)sizeof(kv::Userdata),
        (unsigned)sizeof(kv::CallRecord),
        (unsigned)sizeof(kv::HashNode));
    luaL_openlibs(L);
    printf("after luaL_openlibs: %u bytes\n", heap_bytes(L));
    lua_gc(L, LUA_GCCOLLECT, 0);
    printf("after a full collection: %u bytes\n", heap_bytes(L));
    census(L);
    lua_close(L);
    printf("done\n");
    for (;;) {
    }
}
