// Stand-ins for the native modules, so that the engine and its libraries
// link on their own for the script driver and the fuzz target: the library
// lists name the modules' rotables and opening functions, and the modules
// themselves need the board (terminal, line editor, platform). Here each
// module is an empty rotable; the real ones are tested through kivo --lua.
#include "lrotable.h"
#include "../../src/modules/modules.h"

#define STAND_IN(name, map) \
    LUA_ROTABLE(map) = {LRO_END}; \
    extern "C" int luaopen_##name(lua_State*) { return 0; }

STAND_IN(bit, bit_map)
STAND_IN(pack, pack_map)
STAND_IN(cpu, cpu_map)
STAND_IN(term, term_map)
STAND_IN(pd, pd_map)
STAND_IN(kivo, kivo_map)
STAND_IN(crc, crc_map)
STAND_IN(pio, pio_map)
STAND_IN(uart, uart_map)
STAND_IN(tmr, tmr_map)
STAND_IN(pwm, pwm_map)
STAND_IN(adc, adc_map)
STAND_IN(can, can_map)
STAND_IN(led, setLED_map)
STAND_IN(spi, spi_map)
STAND_IN(fs, fs_map)
#ifndef KIVO_WITH_RPC  // the rpc fuzz target links the real module
STAND_IN(rpc, rpc_map)
#endif

// ram() asks the platform for the free RAM of a region; alone, the engine
// has one region, a static block.
static char ram_region[1024];
extern "C" void* platform_get_first_free_ram(unsigned) { return ram_region; }
extern "C" void* platform_get_last_free_ram(unsigned) { return ram_region + sizeof ram_region - 1; }
