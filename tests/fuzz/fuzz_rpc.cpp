// Fuzz target of the RPC server's request reader: the input is what a peer
// sends on the link, served step by step by rpc.dispatch until it runs out.
// The transport here reads the input and drops the answers. Any crash,
// leak or sanitizer report is a finding; protocol errors and Lua errors of
// the functions a request runs are expected outcomes.
#include <stddef.h>
#include <string.h>
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
#include "luarpc.h"

namespace {

const u8* input;
size_t input_len, input_pos;

void budget_hook(lua_State* L, lua_Debug*) { luaL_error(L, "instruction budget exhausted"); }

const char* const setup =
    "print = function() end debug = false loadfile = false dofile = false\n"
    "x = 5 t = {a = {b = 1}, 'list'}\n"
    "function echo(...) return ... end\n"
    "function fail(m) error(m) end\n"
    "function apply(f, ...) return f(...) end\n"
    "rpc.on_error(function() end)\n"
    "sh = rpc.listen(0, 0, 0)\n";

}  // namespace

// ---- The transport: the fuzz input in, answers dropped --------------------
extern "C" {

void transport_init(Transport* tpt) {
    tpt->tmr_id = 0;
    tpt->fd = -1;
}
int transport_open_connection(lua_State*, Transport* tpt) {
    tpt->fd = 0;
    return 1;
}
void transport_open_listener(lua_State*, Transport* tpt) { tpt->fd = 0; }
void transport_accept(Transport* listener, Transport* tpt) {
    if (listener->fd == -1) rpc_throw(fatal, ERR_CLOSED);
    tpt->fd = listener->fd;
}
// The end of the input closes the link where a request would begin (the
// server stops) and is a time-out anywhere else.
void transport_read_buffer_timed(Transport* tpt, u8* buf, u32 len, s32 first_timeout_us) {
    if (tpt->fd == -1) rpc_throw(fatal, ERR_CLOSED);
    for (u32 i = 0; i < len; i++) {
        if (input_pos == input_len)
            rpc_throw(i == 0 && first_timeout_us == RPC_WAIT_FOREVER ? fatal : nonfatal,
                      i == 0 && first_timeout_us == RPC_WAIT_FOREVER ? ERR_CLOSED : ERR_NODATA);
        buf[i] = input[input_pos++];
    }
}
void transport_read_buffer(Transport* tpt, u8* buf, u32 len) { transport_read_buffer_timed(tpt, buf, len, -1); }
void transport_write_buffer(Transport* tpt, const u8*, u32) {
    if (tpt->fd == -1) rpc_throw(fatal, ERR_CLOSED);
}
void transport_drain(Transport*, s32) {}
int transport_readable(Transport*) { return 1; }
int transport_is_open(Transport* tpt) { return tpt->fd != -1; }
void transport_close(Transport* tpt) { tpt->fd = -1; }

int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    input = data;
    input_len = size;
    input_pos = 0;
    lua_State* L = lua_open();
    if (L == nullptr) return 0;
    luaL_openlibs(L);
    if (luaL_dostring(L, setup) != 0) __builtin_trap();
    legc_set_mode(L, EGC_ON_MEM_LIMIT | EGC_ON_ALLOC_FAILURE, 1u << 20);
    lua_sethook(L, budget_hook, LUA_MASKCOUNT, 100000);
    // Each step consumes at least one byte or closes the server.
    for (size_t steps = 0; steps <= size; steps++) {
        if (luaL_dostring(L, "rpc.dispatch(sh) return rpc.peek(sh)") != 0) break;
        const bool open = lua_tointeger(L, -1) != 0;
        lua_settop(L, 0);
        if (!open || input_pos == input_len) break;
    }
    lua_close(L);
    return 0;
}

}  // extern "C"
