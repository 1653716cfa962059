// Stand-ins for the native modules, so that the engine and its libraries
// link on their own for the script driver and the fuzz target: the library
// lists name the modules' rotables and opening functions, and the modules
// themselves need the board (terminal, line editor, platform). Here each
// module of module_list.h is an empty rotable; the real ones are tested
// through kivo --lua.
#include "lrotable.h"
#include "../../src/modules/modules.h"

// Weak, so that a target which links a real module (the rpc fuzz target
// does) takes it in place of its stand-in.
#define STAND_IN(name, map) \
    LUA_ROTABLE(map) __attribute__((weak)) = {LRO_END}; \
    extern "C" __attribute__((weak)) int luaopen_##name(lua_State*) { return 0; }
#define NO_STAND_IN(name, map)

KIVO_LIBRARY_ROWS(STAND_IN, NO_STAND_IN)

// ram() asks the platform for the free RAM of a region; alone, the engine
// has one region, a static block.
static char ram_region[1024];
extern "C" void* platform_get_first_free_ram(unsigned) { return ram_region; }
extern "C" void* platform_get_last_free_ram(unsigned) { return ram_region + sizeof ram_region - 1; }
