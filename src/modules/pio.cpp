// pio: digital I/O on pins and whole ports, named by codes that the
// module's name lookup makes from keys such as PA_5 (pin) and PB (port).
//
// Pin code: port x 32 + pin (bits 0-4 pin, 5-8 port). Port code: 0x4000 +
// port x 32 (bit 14 the port flag). A code with any other bit set names
// nothing. Setting functions validate every argument before touching a
// port, then act port by port in ascending order, one platform call per port.
#include "lauxlib.h"
#include "modules.h"
#include "platform.h"

namespace {

constexpr u32 PORT_FLAG = 0x4000;
constexpr u32 CODE_BITS = PORT_FLAG | 0x1FF;  // every bit a code may carry
constexpr unsigned MAX_PORTS = 16;            // ports a code can name (bits 5-8)
constexpr pio_type ALL_PINS = 0xFFFFFFFF;

enum { OPTYPE_PORT = 0, OPTYPE_PIN = 1 };
enum { PIO_INPUT = 1, PIO_OUTPUT = 0 };

// One mask per port number for the grouped pin operations; cleared at the
// start of each (the interpreter is single-threaded).
pio_type pio_masks[MAX_PORTS];

inline unsigned code_port(u32 code) { return (code >> 5) & 15; }
inline unsigned code_pin(u32 code) { return code & 31; }

bool is_pin_code(lua_Integer v) {
    const u32 code = u32(v);
    return (code & ~CODE_BITS) == 0 && !(code & PORT_FLAG) && platform_pio_has_port(code_port(code)) &&
           platform_pio_has_pin(code_port(code), code_pin(code));
}

bool is_port_code(lua_Integer v) {
    const u32 code = u32(v);
    return (code & ~CODE_BITS) == 0 && (code & PORT_FLAG) && code_pin(code) == 0 &&
           platform_pio_has_port(code_port(code));
}

void pioh_set_pins(lua_State* L, int stackidx, int op) {
    const int top = lua_gettop(L);
    for (unsigned p = 0; p < MAX_PORTS; p++) pio_masks[p] = 0;
    for (int i = stackidx; i <= top; i++) {
        const lua_Integer v = luaL_checkinteger(L, i);
        if (!is_pin_code(v)) luaL_error(L, "invalid pin");
        pio_masks[code_port(u32(v))] |= pio_type(1) << code_pin(u32(v));
    }
    for (unsigned p = 0; p < MAX_PORTS; p++)
        if (pio_masks[p] && !platform_pio_op(p, pio_masks[p], op)) luaL_error(L, "invalid PIO operation");
}

void pioh_set_ports(lua_State* L, int stackidx, int op, pio_type mask) {
    const int top = lua_gettop(L);
    u32 ports = 0;
    for (int i = stackidx; i <= top; i++) {
        const lua_Integer v = luaL_checkinteger(L, i);
        if (!is_port_code(v)) luaL_error(L, "invalid port");
        ports |= 1u << code_port(u32(v));
    }
    for (unsigned p = 0; p < MAX_PORTS; p++)
        if ((ports >> p) & 1 && !platform_pio_op(p, mask, op)) luaL_error(L, "invalid PIO operation");
}

int pio_gen_setval(lua_State* L, int optype, pio_type val, int stackidx) {
    if (optype == OPTYPE_PIN) {
        if (val != 0 && val != 1) return luaL_error(L, "invalid pin value");
        pioh_set_pins(L, stackidx, val ? PLATFORM_IO_PIN_SET : PLATFORM_IO_PIN_CLEAR);
    } else {
        pioh_set_ports(L, stackidx, PLATFORM_IO_PORT_SET_VALUE, val);
    }
    return 0;
}

int pio_gen_setdir(lua_State* L, int optype) {
    const lua_Integer dir = luaL_checkinteger(L, 1);
    if (dir != PIO_INPUT && dir != PIO_OUTPUT) return luaL_error(L, "invalid direction");
    if (optype == OPTYPE_PIN)
        pioh_set_pins(L, 2, dir == PIO_INPUT ? PLATFORM_IO_PIN_DIR_INPUT : PLATFORM_IO_PIN_DIR_OUTPUT);
    else
        pioh_set_ports(L, 2, dir == PIO_INPUT ? PLATFORM_IO_PORT_DIR_INPUT : PLATFORM_IO_PORT_DIR_OUTPUT, ALL_PINS);
    return 0;
}

int pio_gen_setpull(lua_State* L, int optype) {
    const lua_Integer pull = luaL_checkinteger(L, 1);
    if (pull != PLATFORM_IO_PIN_PULLUP && pull != PLATFORM_IO_PIN_PULLDOWN && pull != PLATFORM_IO_PIN_NOPULL)
        return luaL_error(L, "invalid pull type");
    if (optype == OPTYPE_PIN)
        pioh_set_pins(L, 2, int(pull));
    else
        pioh_set_ports(L, 2, int(pull), ALL_PINS);
    return 0;
}

int pin_setdir(lua_State* L) { return pio_gen_setdir(L, OPTYPE_PIN); }
int pin_setpull(lua_State* L) { return pio_gen_setpull(L, OPTYPE_PIN); }
int pin_sethigh(lua_State* L) { return pio_gen_setval(L, OPTYPE_PIN, 1, 1); }
int pin_setlow(lua_State* L) { return pio_gen_setval(L, OPTYPE_PIN, 0, 1); }

int port_setdir(lua_State* L) { return pio_gen_setdir(L, OPTYPE_PORT); }
int port_setpull(lua_State* L) { return pio_gen_setpull(L, OPTYPE_PORT); }
int port_setval(lua_State* L) { return pio_gen_setval(L, OPTYPE_PORT, pio_type(luaL_checkinteger(L, 1)), 2); }
int port_sethigh(lua_State* L) { return pio_gen_setval(L, OPTYPE_PORT, ALL_PINS, 1); }
int port_setlow(lua_State* L) { return pio_gen_setval(L, OPTYPE_PORT, 0, 1); }

// The value is checked before any code is read.
int pin_setval(lua_State* L) {
    const lua_Integer v = luaL_checkinteger(L, 1);
    if (v != 0 && v != 1) return luaL_error(L, "invalid pin value");
    return pio_gen_setval(L, OPTYPE_PIN, pio_type(v), 2);
}

// Reads are not grouped: one value per argument, in order, so the stack
// must hold twice the arguments.
int pin_getval(lua_State* L) {
    const int top = lua_gettop(L);
    luaL_checkstack(L, top, "too many results");
    for (int i = 1; i <= top; i++) {
        const lua_Integer v = luaL_checkinteger(L, i);
        if (!is_pin_code(v)) return luaL_error(L, "invalid pin");
        const u32 code = u32(v);
        lua_pushinteger(L,
                        platform_pio_op(code_port(code), pio_type(1) << code_pin(code), PLATFORM_IO_PIN_GET) ? 1 : 0);
    }
    return top;
}

int port_getval(lua_State* L) {
    const int top = lua_gettop(L);
    luaL_checkstack(L, top, "too many results");
    for (int i = 1; i <= top; i++) {
        const lua_Integer v = luaL_checkinteger(L, i);
        if (!is_port_code(v)) return luaL_error(L, "invalid port");
        lua_pushinteger(L, lua_Integer(platform_pio_op(code_port(u32(v)), ALL_PINS, PLATFORM_IO_PORT_GET_VALUE)));
    }
    return top;
}

int pio_decode(lua_State* L) {
    const u32 code = u32(luaL_checkinteger(L, 1));
    lua_pushinteger(L, lua_Integer(code_port(code)));
    lua_pushinteger(L, lua_Integer(code_pin(code)));
    return 2;
}

// The pin number after "P<letter>_": optional blanks and sign, then
// decimal digits up to the end of the key (what a "%d%n" scan that must use
// the whole rest accepts). An overlong number is no pin; the value is
// bounded while it is read, so nothing overflows.
bool parse_pin_number(const char* s, const char* end, unsigned* pin) {
    while (s < end && (*s == ' ' || (*s >= '\t' && *s <= '\r'))) s++;
    bool negative = false;
    if (s < end && (*s == '+' || *s == '-')) negative = *s++ == '-';
    if (s == end) return false;
    u32 v = 0;
    for (; s < end; s++) {
        if (*s < '0' || *s > '9') return false;
        v = v * 10 + u32(*s - '0');
        if (v > 0xFFFF) v = 0xFFFF;  // far past any pin; stays "no such pin"
    }
    if (negative && v != 0) return false;
    *pin = v;
    return true;
}

int pio_mt_index(lua_State* L) {
    size_t len;
    const char* key = luaL_checklstring(L, 2, &len);
    if (len < 2 || key[0] != 'P' || key[1] < 'A' || key[1] > 'Z') return 0;
    const unsigned port = unsigned(key[1] - 'A');
    if (len == 2) {
        if (!platform_pio_has_port(port)) return 0;
        lua_pushinteger(L, lua_Integer(PORT_FLAG + port * 32));
        return 1;
    }
    unsigned pin;
    if (key[2] != '_' || !parse_pin_number(key + 3, key + len, &pin)) return 0;
    if (!platform_pio_has_port(port) || !platform_pio_has_pin(port, pin)) return 0;
    lua_pushinteger(L, lua_Integer(port * 32 + pin));
    return 1;
}

}  // namespace

LUA_ROTABLE(pio_pin_map) = {
    LRO_FUNC("setdir", pin_setdir),
    LRO_FUNC("setpull", pin_setpull),
    LRO_FUNC("setval", pin_setval),
    LRO_FUNC("sethigh", pin_sethigh),
    LRO_FUNC("setlow", pin_setlow),
    LRO_FUNC("getval", pin_getval),
    LRO_END,
};

LUA_ROTABLE(pio_port_map) = {
    LRO_FUNC("setdir", port_setdir),
    LRO_FUNC("setpull", port_setpull),
    LRO_FUNC("setval", port_setval),
    LRO_FUNC("sethigh", port_sethigh),
    LRO_FUNC("setlow", port_setlow),
    LRO_FUNC("getval", port_getval),
    LRO_END,
};

LUA_ROTABLE(pio_map) = {
    LRO_ROT("pin", pio_pin_map),
    LRO_ROT("port", pio_port_map),
    LRO_FUNC("decode", pio_decode),
    LRO_NUM("INPUT", PIO_INPUT),
    LRO_NUM("OUTPUT", PIO_OUTPUT),
    LRO_NUM("PULLUP", PLATFORM_IO_PIN_PULLUP),
    LRO_NUM("PULLDOWN", PLATFORM_IO_PIN_PULLDOWN),
    LRO_NUM("NOPULL", PLATFORM_IO_PIN_NOPULL),
    LRO_ROT("__metatable", pio_map),
    LRO_FUNC("__index", pio_mt_index),
    LRO_END,
};

extern "C" int luaopen_pio(lua_State*) { return 0; }
