// Native Lua modules of the system: each one is a rotable in the read-only
// image plus an opening function that does nothing (the module is its
// rotable). The library lists name these.
#pragma once
#include "lua.h"
#include "lrotable.h"
#include "type.h"

// Declared in the section the definitions (LUA_ROTABLE) place them in, so
// compilers that compare the two agree.
#define KIVO_MODULE_ROTABLE(name) extern "C" const luaR_entry name[] __attribute__((section("kivo_rotable")))

KIVO_MODULE_ROTABLE(bit_map);
KIVO_MODULE_ROTABLE(pack_map);
KIVO_MODULE_ROTABLE(cpu_map);
KIVO_MODULE_ROTABLE(term_map);
KIVO_MODULE_ROTABLE(pd_map);
KIVO_MODULE_ROTABLE(kivo_map);
KIVO_MODULE_ROTABLE(crc_map);
KIVO_MODULE_ROTABLE(pio_map);
KIVO_MODULE_ROTABLE(uart_map);
KIVO_MODULE_ROTABLE(tmr_map);
KIVO_MODULE_ROTABLE(pwm_map);
KIVO_MODULE_ROTABLE(adc_map);
KIVO_MODULE_ROTABLE(can_map);
KIVO_MODULE_ROTABLE(setLED_map);
KIVO_MODULE_ROTABLE(spi_map);
KIVO_MODULE_ROTABLE(rpc_map);
KIVO_MODULE_ROTABLE(fs_map);

#ifdef __cplusplus
extern "C" {
#endif

int luaopen_bit(lua_State* L);
int luaopen_pack(lua_State* L);
int luaopen_cpu(lua_State* L);
int luaopen_term(lua_State* L);
int luaopen_pd(lua_State* L);
int luaopen_kivo(lua_State* L);
int luaopen_crc(lua_State* L);
int luaopen_pio(lua_State* L);
int luaopen_uart(lua_State* L);
int luaopen_tmr(lua_State* L);
int luaopen_pwm(lua_State* L);
int luaopen_adc(lua_State* L);
int luaopen_can(lua_State* L);
int luaopen_led(lua_State* L);
int luaopen_spi(lua_State* L);
int luaopen_rpc(lua_State* L);
int luaopen_fs(lua_State* L);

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
