// Reports the heap a bare state takes on the 32-bit target (bench/heap_qemu.sh).
#include <stdio.h>
#include "boot.h"
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"
#include "lstate.h"
int main() {
    kivo_boot_devices();
    lua_State* L = lua_open();
    printf("lua_open heap: %u bytes\n", (unsigned)G(L)->totalbytes);
    printf("sizeof TValue %u, lua_State %u, global_State %u, Table %u, TString %u, Closure(L,0) %u, Proto %u, UpVal %u, Udata %u, CallInfo %u\n",
           (unsigned)sizeof(TValue), (unsigned)sizeof(lua_State), (unsigned)sizeof(global_State), (unsigned)sizeof(Table),
           (unsigned)sizeof(TString), (unsigned)sizeLclosure(0), (unsigned)sizeof(Proto), (unsigned)sizeof(UpVal), (unsigned)sizeof(Udata), (unsigned)sizeof(CallInfo));
    luaL_openlibs(L);
    printf("after luaL_openlibs: %u bytes\n", (unsigned)G(L)->totalbytes);
    lua_gc(L, LUA_GCCOLLECT, 0);
    printf("after a full collection: %u bytes\n", (unsigned)G(L)->totalbytes);
    lua_close(L);
    printf("done\n");
    for (;;) {}
}
