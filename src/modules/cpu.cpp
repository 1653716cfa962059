// cpu: raw memory and register access, global interrupt masking, CPU clock.
//
// Addresses are the 32-bit pattern of the integer argument. The port makes
// the access (exactly one load or store of the width, so registers see one
// access per call); on the chip every address is reached, and a port that
// maps only a model of the board's memory refuses the rest with an error.
#include <stdint.h>
#include "lauxlib.h"
#include "modules.h"
#include "platform.h"

namespace {

[[noreturn]] void unmapped(lua_State* L, u32 addr) {
    char hex[9];
    for (int i = 7; i >= 0; i--, addr >>= 4) hex[i] = "0123456789ABCDEF"[addr & 15];
    hex[8] = 0;
    luaL_error(L, "no memory at address 0x%s on this board", hex);
    __builtin_unreachable();
}

template <typename T>
int write_mem(lua_State* L) {
    const u32 addr = u32(luaL_checkinteger(L, 1));
    const u32 value = u32(luaL_checkinteger(L, 2));
    if (!platform_cpu_mem_write(addr, sizeof(T), u32(T(value)))) unmapped(L, addr);
    return 0;
}

template <typename T>
int read_mem(lua_State* L) {
    const u32 addr = u32(luaL_checkinteger(L, 1));
    u32 value;
    if (!platform_cpu_mem_read(addr, sizeof(T), &value)) unmapped(L, addr);
    // 32 bits come back as the signed integer; narrower reads are unsigned.
    lua_pushinteger(L, lua_Integer(T(value)));
    return 1;
}

int cpu_w32(lua_State* L) { return write_mem<u32>(L); }
int cpu_r32(lua_State* L) { return read_mem<u32>(L); }
int cpu_w16(lua_State* L) { return write_mem<u16>(L); }
int cpu_r16(lua_State* L) { return read_mem<u16>(L); }
int cpu_w8(lua_State* L) { return write_mem<u8>(L); }
int cpu_r8(lua_State* L) { return read_mem<u8>(L); }

// An argument would name one interrupt source, which needs the Lua interrupt
// support this build leaves out; without one the switch is global. The
// hardware and plain variants are the same here.
void no_source_args(lua_State* L) {
    if (lua_gettop(L) > 0) luaL_error(L, "Lua interrupt support not available.");
}

int cpuh_cli(lua_State* L, int /*hwmode*/) {
    no_source_args(L);
    platform_cpu_set_global_interrupts(0);
    return 0;
}

int cpuh_sei(lua_State* L, int /*hwmode*/) {
    no_source_args(L);
    platform_cpu_set_global_interrupts(1);
    return 0;
}

int cpu_cli(lua_State* L) { return cpuh_cli(L, 0); }
int cpu_hw_cli(lua_State* L) { return cpuh_cli(L, 1); }
int cpu_sei(lua_State* L) { return cpuh_sei(L, 0); }
int cpu_hw_sei(lua_State* L) { return cpuh_sei(L, 1); }

int cpu_clock(lua_State* L) {
    lua_pushinteger(L, lua_Integer(platform_cpu_get_frequency()));
    return 1;
}

}  // namespace

LUA_ROTABLE(cpu_map) = {
    LRO_FUNC("w32", cpu_w32),
    LRO_FUNC("r32", cpu_r32),
    LRO_FUNC("w16", cpu_w16),
    LRO_FUNC("r16", cpu_r16),
    LRO_FUNC("w8", cpu_w8),
    LRO_FUNC("r8", cpu_r8),
    LRO_FUNC("cli", cpu_cli),
    LRO_FUNC("hw_cli", cpu_hw_cli),
    LRO_FUNC("sei", cpu_sei),
    LRO_FUNC("hw_sei", cpu_hw_sei),
    LRO_FUNC("clock", cpu_clock),
    LRO_END,
};

extern "C" int luaopen_cpu(lua_State*) { return 0; }
