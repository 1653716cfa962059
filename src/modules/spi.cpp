// spi: master set-up of an SPI interface and word exchanges with a device
// (its chip select is a pin the program drives through pio).
#include "lauxlib.h"
#include "modules.h"
#include "platform.h"

namespace {

enum { SPI_SLAVE = 0, SPI_MASTER = 1 };

unsigned check_spi(lua_State* L) {
    const lua_Integer id = luaL_checkinteger(L, 1);
    if (!platform_spi_exists(unsigned(id))) luaL_error(L, "spi %d does not exist", int(id));
    return unsigned(id);
}

// Each value is read only once the ones before it passed.
int spi_setup(lua_State* L) {
    const unsigned id = check_spi(L);
    const lua_Integer mode = luaL_checkinteger(L, 2);
    if (mode != SPI_MASTER) return luaL_error(L, "invalid type (only spi.MASTER is supported)");
    const lua_Integer clock = luaL_checkinteger(L, 3);
    luaL_argcheck(L, clock > 0, 3, "clock must be positive");
    const lua_Integer cpol = luaL_checkinteger(L, 4);
    if (cpol != 0 && cpol != 1) return luaL_error(L, "invalid clock polarity.");
    const lua_Integer cpha = luaL_checkinteger(L, 5);
    if (cpha != 0 && cpha != 1) return luaL_error(L, "invalid clock phase.");
    const unsigned databits = unsigned(luaL_checkinteger(L, 6));
    lua_pushinteger(
        L,
        lua_Integer(platform_spi_setup(id, int(mode), u32(clock), unsigned(cpol), unsigned(cpha), databits)));
    return 1;
}

int spi_sson(lua_State* L) {
    platform_spi_select(check_spi(L), 1);
    return 0;
}

int spi_ssoff(lua_State* L) {
    platform_spi_select(check_spi(L), 0);
    return 0;
}

// One word out and one in; an interface that never completes the exchange
// is an error rather than a word.
spi_data_type exchange(lua_State* L, unsigned id, spi_data_type out) {
    const spi_data_type in = platform_spi_send_recv(id, out);
    if (in == PLATFORM_SPI_NO_ANSWER) luaL_error(L, "spi %d does not answer", int(id));
    return in;
}

// Numbers (numeric strings included) go out as one word each, other
// strings byte by byte; values of any other type are skipped.
int spi_rw_helper(lua_State* L, bool withread) {
    const unsigned id = check_spi(L);
    const int top = lua_gettop(L);
    if (withread) lua_newtable(L);
    int n = 0;
    for (int i = 2; i <= top; i++) {
        if (lua_isnumber(L, i)) {
            const spi_data_type in = exchange(L, id, spi_data_type(lua_tointeger(L, i)));
            if (withread) {
                lua_pushinteger(L, lua_Integer(in));
                lua_rawseti(L, -2, ++n);
            }
        } else if (lua_isstring(L, i)) {
            size_t len;
            const char* s = lua_tolstring(L, i, &len);
            for (size_t k = 0; k < len; k++) {
                const spi_data_type in = exchange(L, id, spi_data_type(u8(s[k])));
                if (withread) {
                    lua_pushinteger(L, lua_Integer(in));
                    lua_rawseti(L, -2, ++n);
                }
            }
        }
    }
    return withread ? 1 : 0;
}

int spi_write(lua_State* L) { return spi_rw_helper(L, false); }
int spi_readwrite(lua_State* L) { return spi_rw_helper(L, true); }

}  // namespace

LUA_ROTABLE(spi_map) = {
    LRO_FUNC("setup", spi_setup),
    LRO_FUNC("sson", spi_sson),
    LRO_FUNC("ssoff", spi_ssoff),
    LRO_FUNC("write", spi_write),
    LRO_FUNC("readwrite", spi_readwrite),
    LRO_NUM("MASTER", SPI_MASTER),
    LRO_NUM("SLAVE", SPI_SLAVE),
    LRO_END,
};

extern "C" int luaopen_spi(lua_State*) { return 0; }
