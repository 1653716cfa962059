// uart: serial port set-up, sending, and reading characters or tokens with
// a per-character time-out measured on a timer the caller names.
#include "lauxlib.h"
#include "modules.h"
#include "platform.h"

namespace {

// Internal to uart_read, which picks one from its second argument: "*l", "*n" and "*s" give the
// first three, a number gives the last.
enum { UART_READ_MODE_LINE = 0, UART_READ_MODE_NUMBER = 1, UART_READ_MODE_SPACE = 2, UART_READ_MODE_MAXSIZE = 3 };
enum { UART_NO_TIMEOUT = 0, UART_INF_TIMEOUT = -1 };

// luaL_error does not return, so callers only ever get an id the platform accepts.
unsigned check_uart(lua_State* L) {
    const lua_Integer id = luaL_checkinteger(L, 1);
    if (!platform_uart_exists(unsigned(id))) luaL_error(L, "uart %d does not exist", int(id));
    return unsigned(id);
}

// The time-out at position narg and, for a positive one, the timer at
// narg + 1, which must exist (a timed receive reads its counter).
void check_timeout(lua_State* L, int narg, s32* timeout, unsigned* timer_id) {
    *timeout = UART_INF_TIMEOUT;
    *timer_id = 0;
    // A missing argument leaves the defaults, an endless wait with no timer. An explicit nil still
    // counts as an argument and fails the integer check.
    if (lua_gettop(L) < narg) return;
    const lua_Integer t = luaL_checkinteger(L, narg);
    if (t < UART_INF_TIMEOUT) luaL_error(L, "invalid timeout value");
    *timeout = s32(t);
    // These two values need no timer, so the caller may omit it, and one that is given is not
    // looked at.
    if (t == UART_NO_TIMEOUT || t == UART_INF_TIMEOUT) return;
    const lua_Integer timer = luaL_checkinteger(L, narg + 1);
    if (!platform_timer_exists(unsigned(timer))) luaL_error(L, "timer %d does not exist", int(timer));
    *timer_id = unsigned(timer);
}

// Only the interface and the baud rate are checked here. The other settings go to the platform as
// given, and its result goes back to the script.
int uart_setup(lua_State* L) {
    const unsigned id = check_uart(L);
    const lua_Integer baud = luaL_checkinteger(L, 2);
    luaL_argcheck(L, baud > 0, 2, "baud rate must be positive");
    const int databits = int(luaL_checkinteger(L, 3));
    const int parity = int(luaL_checkinteger(L, 4));
    const int stopbits = int(luaL_checkinteger(L, 5));
    lua_pushinteger(L, lua_Integer(platform_uart_setup(id, u32(baud), databits, parity, stopbits)));
    return 1;
}

// Each argument is checked just before it goes out, so those before a bad
// one have been sent.
int uart_write(lua_State* L) {
    const unsigned id = check_uart(L);
    const int top = lua_gettop(L);
    for (int i = 2; i <= top; i++) {
        // The test is on the type, not on convertibility: the number 65 goes out as one byte, the
        // string "65" as two characters.
        if (lua_type(L, i) == LUA_TNUMBER) {
            // The unsigned conversion lets one comparison refuse negatives too: -1 becomes
            // 4294967295.
            const u32 v = u32(lua_tointeger(L, i));
            if (v > 255) return luaL_error(L, "invalid number");
            platform_uart_send(id, u8(v));
        } else {
            size_t len;
            const char* s = luaL_checklstring(L, i, &len);
            for (size_t k = 0; k < len; k++) platform_uart_send(id, u8(s[k]));
        }
    }
    return 0;
}

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Collects characters until the mode's end condition or a time-out, then returns what has arrived
// so far. A character that ends a line, number or token has already been taken from the port and
// is dropped, so the next read starts after it.
int uart_read(lua_State* L) {
    const unsigned id = check_uart(L);
    int mode;
    lua_Integer maxsize = 0;
    // Numeric strings pass this test as well, so "16" is a size and not a format.
    if (lua_isnumber(L, 2)) {
        maxsize = lua_tointeger(L, 2);
        if (maxsize < 0) return luaL_error(L, "invalid max size");
        mode = UART_READ_MODE_MAXSIZE;
    } else {
        const char* fmt = luaL_checkstring(L, 2);
        if (fmt[0] == '*' && fmt[1] == 'l' && !fmt[2])
            mode = UART_READ_MODE_LINE;
        else if (fmt[0] == '*' && fmt[1] == 'n' && !fmt[2])
            mode = UART_READ_MODE_NUMBER;
        else if (fmt[0] == '*' && fmt[1] == 's' && !fmt[2])
            mode = UART_READ_MODE_SPACE;
        else
            return luaL_error(L, "invalid format");
    }
    s32 timeout;
    unsigned timer_id;
    check_timeout(L, 3, &timeout, &timer_id);

    // The buffer may keep pieces on the Lua stack while it fills, so all arguments are read before
    // this point and the loop leaves the stack alone.
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    lua_Integer count = 0;
    for (;;) {
        // The time-out starts afresh for each character, so it bounds the gaps between characters
        // and not the whole read.
        const int c = platform_uart_recv(id, timer_id, timeout);
        if (c == -1) break;
        // Counted before the tests, so the first character has count 1 and a sign is accepted only
        // there.
        count++;
        const bool sign = count == 1 && (c == '+' || c == '-');
        // Only the newline is dropped: "ab\r\n" gives "ab\r".
        if (mode == UART_READ_MODE_LINE && c == '\n') break;
        if (mode == UART_READ_MODE_NUMBER && !is_digit(c) && !sign) break;
        if (mode == UART_READ_MODE_SPACE && is_space(c)) break;
        luaL_addchar(&b, char(c));
        if (mode == UART_READ_MODE_MAXSIZE && count == maxsize) break;
    }
    luaL_pushresult(&b);
    // The digits are converted through the string just pushed: "-12x" collects "-12" and gives
    // -12. With no digits collected the conversion gives 0.
    if (mode == UART_READ_MODE_NUMBER) {
        const lua_Integer n = lua_tointeger(L, -1);
        lua_pop(L, 1);
        lua_pushinteger(L, n);
    }
    return 1;
}

int uart_getchar(lua_State* L) {
    const unsigned id = check_uart(L);
    s32 timeout;
    unsigned timer_id;
    check_timeout(L, 2, &timeout, &timer_id);
    const int c = platform_uart_recv(id, timer_id, timeout);
    if (c == -1) {
        lua_pushliteral(L, "");
    } else {
        // Pushed with an explicit length, so a received zero byte still makes a string of one
        // character.
        const char ch = char(c);
        lua_pushlstring(L, &ch, 1);
    }
    return 1;
}

}  // namespace

LUA_ROTABLE(uart_map) = {
    LRO_FUNC("setup", uart_setup),
    LRO_FUNC("write", uart_write),
    LRO_FUNC("read", uart_read),
    LRO_FUNC("getchar", uart_getchar),
    LRO_NUM("PAR_EVEN", PLATFORM_UART_PARITY_EVEN),
    LRO_NUM("PAR_ODD", PLATFORM_UART_PARITY_ODD),
    LRO_NUM("PAR_NONE", PLATFORM_UART_PARITY_NONE),
    LRO_NUM("STOP_1", PLATFORM_UART_STOPBITS_1),
    LRO_NUM("STOP_1_5", PLATFORM_UART_STOPBITS_1_5),
    LRO_NUM("STOP_2", PLATFORM_UART_STOPBITS_2),
    LRO_NUM("NO_TIMEOUT", UART_NO_TIMEOUT),
    LRO_NUM("INF_TIMEOUT", UART_INF_TIMEOUT),
    LRO_END,
};

extern "C" int luaopen_uart(lua_State*) { return 0; }
