// can: set-up of the CAN interface, sending data frames with standard or
// extended identifiers, and receiving them.
#include "lauxlib.h"
#include "modules.h"
#include "platform.h"

namespace {

enum { CAN_ID_STD = 0, CAN_ID_EXT = 1, CAN_MAX_LEN = 8 };
constexpr u32 STD_ID_MAX = 0x7FF;       // 11 bits
constexpr u32 EXT_ID_MAX = 0x1FFFFFFF;  // 29 bits

unsigned check_can(lua_State* L) {
    const lua_Integer id = luaL_checkinteger(L, 1);
    if (!platform_can_exists(unsigned(id))) luaL_error(L, "can %d does not exist", int(id));
    return unsigned(id);
}

int can_setup(lua_State* L) {
    const unsigned id = check_can(L);
    const u32 clock = u32(luaL_checkinteger(L, 2));
    lua_pushinteger(L, lua_Integer(platform_can_setup(id, clock)));
    return 1;
}

// Returns true once the frame is queued; nil and a message when every
// transmit mailbox still holds a frame that no node acknowledged yet (the
// frame is not sent). An identifier type other than ID_STD and ID_EXT, or an
// identifier that does not fit its type, is refused: the controller would
// send a different identifier.
int can_send(lua_State* L) {
    const unsigned id = check_can(L);
    const u32 canid = u32(luaL_checkinteger(L, 2));
    const u8 idtype = u8(luaL_checkinteger(L, 3));
    size_t len;
    const char* data = luaL_checklstring(L, 4, &len);
    if (idtype != CAN_ID_STD && idtype != CAN_ID_EXT) return luaL_error(L, "invalid identifier type");
    if (canid > (idtype == CAN_ID_EXT ? EXT_ID_MAX : STD_ID_MAX)) return luaL_error(L, "invalid identifier");
    if (len > CAN_MAX_LEN) return luaL_error(L, "message exceeds max length");
    if (platform_can_send(id, canid, idtype, u8(len), reinterpret_cast<const u8*>(data)) != PLATFORM_OK) {
        lua_pushnil(L);
        lua_pushliteral(L, "no free transmit mailbox");
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

// Identifier, identifier type and data of the oldest received frame, or
// nothing when no frame is waiting.
int can_recv(lua_State* L) {
    const unsigned id = check_can(L);
    u32 canid = 0;
    u8 idtype = 0, len = 0;
    u8 data[CAN_MAX_LEN];
    if (platform_can_recv(id, &canid, &idtype, &len, data) != PLATFORM_OK) return 0;
    if (len > CAN_MAX_LEN) len = CAN_MAX_LEN;
    lua_pushinteger(L, lua_Integer(canid));
    lua_pushinteger(L, lua_Integer(idtype));
    lua_pushlstring(L, reinterpret_cast<const char*>(data), len);
    return 3;
}

}  // namespace

LUA_ROTABLE(can_map) = {
    LRO_FUNC("setup", can_setup),
    LRO_FUNC("send", can_send),
    LRO_FUNC("recv", can_recv),
    LRO_NUM("ID_STD", CAN_ID_STD),
    LRO_NUM("ID_EXT", CAN_ID_EXT),
    LRO_END,
};

extern "C" int luaopen_can(lua_State*) { return 0; }
