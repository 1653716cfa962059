// Reports the heap a bare state takes on the 32-bit target (bench/heap_qemu.sh),
// and the sizes of the engine's records behind those figures (which only the
// core's headers know).
#include <stdio.h>
#include "boot.h"
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"
#include "core/state.h"

static unsigned heap_bytes(lua_State* L) {
    return unsigned(lua_gc(L, LUA_GCCOUNT, 0)) * 1024u + unsigned(lua_gc(L, LUA_GCCOUNTB, 0));
}

int main() {
    kivo_boot_devices();
    lua_State* L = lua_open();
    printf("lua_open heap: %u bytes\n", heap_bytes(L));
    printf("sizeof TValue %u, lua_State %u, global_State %u, Table %u, String %u, Closure(0) %u, Proto %u, UpVal %u, Userdata %u, CallRecord %u, HashNode %u\n",
           (unsigned)sizeof(TValue), (unsigned)sizeof(lua_State), (unsigned)sizeof(global_State), (unsigned)sizeof(kv::Table),
           (unsigned)sizeof(kv::String), (unsigned)sizeof(kv::Closure), (unsigned)sizeof(kv::Proto), (unsigned)sizeof(kv::UpVal),
           (unsigned)sizeof(kv::Userdata), (unsigned)sizeof(kv::CallRecord), (unsigned)sizeof(kv::HashNode));
    luaL_openlibs(L);
    printf("after luaL_openlibs: %u bytes\n", heap_bytes(L));
    lua_gc(L, LUA_GCCOLLECT, 0);
    printf("after a full collection: %u bytes\n", heap_bytes(L));
    lua_close(L);
    printf("done\n");
    for (;;) {}
}
