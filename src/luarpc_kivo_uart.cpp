// The serial RPC transport: a link is one UART, unframed, with a timer that
// measures the time-outs between the bytes of one read. Opening configures
// nothing: the UART must already be set up (uart.setup).
#include "lauxlib.h"
#include "luarpc.h"
#include "platform.h"

namespace {

// The three link arguments (uart, timer, unused). Returns the UART id and
// the timer id through the pointers.
void check_link_args(lua_State* L, bool listener, int* uart, int* timer) {
    if (lua_gettop(L) != 3) luaL_error(L, "must have %d arg%c", 3, 's');
    if (lua_type(L, 1) != LUA_TNUMBER) luaL_error(L, "1st arg must be uart num");
    if (lua_type(L, 2) != LUA_TNUMBER) luaL_error(L, "2nd arg must be timer num");
    *uart = int(lua_tointeger(L, 1));
    *timer = int(lua_tointeger(L, 2));
    if (*uart < 0 || !platform_uart_exists(unsigned(*uart))) {
        if (listener) luaL_error(L, "invalid uart id");
        luaL_error(L, "uart %d does not exist", *uart);
    }
    if (*timer < 0 || !platform_timer_exists(unsigned(*timer))) {
        if (listener) luaL_error(L, "invalid timer id");
        luaL_error(L, "timer %d does not exist", *timer);
    }
}

}  // namespace

void transport_init(Transport* tpt) {
    tpt->tmr_id = 0;
    tpt->fd = -1;
    tpt->stale = 0;
    tpt->lnum_bytes = 4;  // until a handshake sets the link's width
}

int transport_open_connection(lua_State* L, Transport* tpt) {
    int uart, timer;
    check_link_args(L, false, &uart, &timer);
    tpt->tmr_id = unsigned(timer);
    tpt->fd = uart;
    return 1;
}

void transport_open_listener(lua_State* L, Transport* tpt) {
    int uart, timer;
    check_link_args(L, true, &uart, &timer);
    tpt->tmr_id = unsigned(timer);
    tpt->fd = uart;
}

void transport_accept(Transport* listener, Transport* tpt) {
    if (listener->fd == -1) rpc_throw(fatal, ERR_CLOSED);
    tpt->fd = listener->fd;
    tpt->tmr_id = listener->tmr_id;
}

void transport_read_buffer_timed(Transport* tpt, u8* buf, u32 len, s32 first_timeout_us) {
    for (u32 i = 0; i < len; i++) {
        if (tpt->fd == -1) rpc_throw(fatal, ERR_CLOSED);
        const int c = platform_uart_recv(unsigned(tpt->fd), tpt->tmr_id, i ? RPC_BYTE_TIMEOUT_US : first_timeout_us);
        if (c < 0) rpc_throw(nonfatal, ERR_NODATA);
        buf[i] = u8(c);
    }
}

void transport_read_buffer(Transport* tpt, u8* buf, u32 len) {
    transport_read_buffer_timed(tpt, buf, len, RPC_WAIT_FOREVER);
}

void transport_write_buffer(Transport* tpt, const u8* buf, u32 len) {
    if (tpt->fd == -1) rpc_throw(fatal, ERR_CLOSED);
    for (u32 i = 0; i < len; i++) platform_uart_send(unsigned(tpt->fd), buf[i]);
}

// Bounded: a peer that streams without pause cannot keep the caller here.
void transport_drain(Transport* tpt, s32 quiet_us) {
    if (tpt->fd == -1) return;
    const s32 wait = quiet_us > 0 ? quiet_us : 0;
    for (unsigned n = 0; n < 65536 && platform_uart_recv(unsigned(tpt->fd), tpt->tmr_id, wait) >= 0; n++) {
    }
}

int transport_readable(Transport*) { return 1; }

int transport_is_open(Transport* tpt) { return tpt->fd != -1 ? 1 : 0; }

void transport_close(Transport* tpt) { tpt->fd = -1; }
