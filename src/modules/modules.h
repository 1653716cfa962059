// Native Lua modules of the system: each one is a rotable in the read-only
// image plus an opening function that does nothing (the module is its
// rotable). Both are declared here for every module of module_list.h.
#pragma once
#include "lua.h"
#include "lrotable.h"
#include "type.h"
#include "module_list.h"

// Declared in the section the definitions (LUA_ROTABLE) place them in, so
// compilers that compare the two agree.
#define KIVO_MODULE_ROTABLE(name) extern "C" const luaR_entry name[] __attribute__((section("kivo_rotable")))

// The rotable and the opening function of every native module of the list.
#define KIVO_DECLARE_MODULE(name, map) \
    KIVO_MODULE_ROTABLE(map); \
    extern "C" int luaopen_##name(lua_State* L);
#define KIVO_DECLARE_NOTHING(name, map)
KIVO_LIBRARY_ROWS(KIVO_DECLARE_MODULE, KIVO_DECLARE_NOTHING)
#undef KIVO_DECLARE_MODULE
#undef KIVO_DECLARE_NOTHING

#ifdef __cplusplus
extern "C" {
#endif

// The led module's pin switch: byStatus non-zero sets, else clears, the LED
// pins of the mask byLED (bit 0 = PB8), made outputs first.
void SetLED(u8 byLED, u8 byStatus);

// CRC-16 (polynomial 0x1021, most significant bit first) over blk_len bytes:
// the register starts at the low 16 bits of init; the result is the final
// register XOR xorout, with every bit of xorout applied.
u32 calcCrc(const u8* pblk, u32 blk_len, u32 init, u32 xorout);

#ifdef __cplusplus
}
#endif
