// pd: the names of the platform, the CPU and the board this build is for.
#include "lauxlib.h"
#include "modules.h"
#include "platform_conf.h"

namespace {

int pd_platform(lua_State* L) {
    lua_pushstring(L, KIVO_PLATFORM_NAME);
    return 1;
}

int pd_cpu(lua_State* L) {
    lua_pushstring(L, KIVO_CPU_NAME);
    return 1;
}

int pd_board(lua_State* L) {
    lua_pushstring(L, KIVO_BOARD_NAME);
    return 1;
}

}  // namespace

LUA_ROTABLE(pd_map) = {
    LRO_FUNC("platform", pd_platform),
    LRO_FUNC("cpu", pd_cpu),
    LRO_FUNC("board", pd_board),
    LRO_END,
};

extern "C" int luaopen_pd(lua_State*) { return 0; }
