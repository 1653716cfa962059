// crc: CRC-16 over a string, polynomial 0x1021, most significant bit first,
// no reflection. With the defaults (init 0xFFFF, xorout 0xFFFF) this is the
// CRC-16/GENIBUS parameter set: "123456789" gives 0xD64E.
#include "lauxlib.h"
#include "../modules/modules.h"

namespace {

constexpr u16 CRC_POLY = 0x1021;

struct CrcTable {
    u16 v[256];
};

// Entry i is the register after shifting byte i through eight steps from 0.
constexpr CrcTable make_table() {
    CrcTable t{};
    for (unsigned i = 0; i < 256; i++) {
        u16 r = u16(i << 8);
        for (int k = 0; k < 8; k++) r = (r & 0x8000) ? u16((r << 1) ^ CRC_POLY) : u16(r << 1);
        t.v[i] = r;
    }
    return t;
}

constexpr CrcTable crctable = make_table();
static_assert(crctable.v[1] == 0x1021 && crctable.v[255] == 0x1EF0);

// crc.calc(data [, init [, xorout]]): init and xorout default to 0xFFFF and
// are read before data, which may be a string or a number (as its text).
int crc_calc(lua_State* L) {
    u32 init = u32(luaL_optinteger(L, 2, 0xFFFF));
    u32 xorout = u32(luaL_optinteger(L, 3, 0xFFFF));
    int t = lua_type(L, 1);
    if (t != LUA_TSTRING && t != LUA_TNUMBER) return luaL_error(L, "expecting string");
    size_t len;
    const char* s = lua_tolstring(L, 1, &len);
    lua_pushinteger(L, lua_Integer(calcCrc(reinterpret_cast<const u8*>(s), u32(len), init, xorout)));
    return 1;
}

}  // namespace

extern "C" u32 calcCrc(const u8* pblk, u32 blk_len, u32 init, u32 xorout) {
    u16 r = u16(init);
    for (u32 i = 0; i < blk_len; i++) r = u16(crctable.v[(pblk[i] ^ (r >> 8)) & 0xFF] ^ (r << 8));
    return r ^ xorout;
}

LUA_ROTABLE(crc_map) = {
    LRO_FUNC("calc", crc_calc),
    LRO_END,
};

extern "C" int luaopen_crc(lua_State*) { return 0; }
