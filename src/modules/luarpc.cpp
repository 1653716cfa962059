// rpc: both ends of the remote procedure call protocol for Lua programs.
// A client handle yields helpers, proxies of the peer's dotted names; calling,
// fetching (":get()") and assigning through them become requests. A server
// handle serves the peer's requests against this state's globals.
//
// Every exchange runs under rpc_protected, so a protocol exception or a Lua
// error unwinds the same way; values are checked before the first byte of a
// request is sent. Reporting (a Lua error or the installed handler) always
// happens outside the exchange.
#include <string.h>
#include "lauxlib.h"
#include "luarpc.h"
#include "modules.h"

namespace {

constexpr unsigned NAME_PART_MAX = 20;  // a component is at most 19 characters

struct Handle {
    Transport tpt;
    int error_handler;
    int async;
    int read_reply_count;
};

// Keeps its handle and its parent alive through its environment table
// {handle, parent}.
struct Helper {
    Handle* handle;
    Helper* parent;
    u8 nparents;
    char funcname[NAME_PART_MAX];
};

struct ServerHandle {
    Transport ltpt;
    Transport atpt;
    int link_errs;
};

int global_error_handler = LUA_NOREF;

const char HELPER_MT[] = "rpc.helper";
const char HANDLE_MT[] = "rpc.handle";
const char SERVER_MT[] = "rpc.server_handle";

void check_num_args(lua_State* L, int n) {
    if (lua_gettop(L) == n) return;
    if (n == 1) luaL_error(L, "must have %d arg", n);
    luaL_error(L, "must have %d arg%c", n, 's');
}

bool ismetatable_type(lua_State* L, int idx, const char* name) {
    if (!lua_getmetatable(L, idx)) return false;
    lua_getfield(L, LUA_REGISTRYINDEX, name);
    const bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return same;
}

// The text is the error value itself, never a format.
void deal_with_error(lua_State* L, const char* msg) {
    if (global_error_handler == LUA_NOREF) {
        lua_pushstring(L, msg);
        lua_error(L);
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, global_error_handler);
    lua_pushstring(L, msg);
    if (lua_pcall(L, 1, 0, 0) != 0) lua_pop(L, 1);
}

// For a fatal exception the link closes first, so it is closed even when
// the report raises. Returns the operation's result count.
int generic_catch_handler(lua_State* L, Handle* h, const exception& ex) {
    if (ex.type == fatal) transport_close(&h->tpt);
    deal_with_error(L, errorString(ex.errnum));
    if (ex.type == fatal) return 0;
    lua_pushnil(L);
    return 1;
}

// Runs fn over copies of the n arguments; the originals stay on the stack,
// so every object of the operation lives until it ends.
int protected_over_args(lua_State* L, lua_CFunction fn, exception* ex) {
    const int n = lua_gettop(L);
    luaL_checkstack(L, n + 2, "too many arguments");  // the copies and the function
    for (int i = 1; i <= n; i++) lua_pushvalue(L, i);
    return rpc_protected(L, fn, n, ex);
}

// ---- Handles and helpers -------------------------------------------------

Handle* handle_create(lua_State* L) {
    Handle* h = static_cast<Handle*>(lua_newuserdata(L, sizeof(Handle)));
    transport_init(&h->tpt);
    h->error_handler = LUA_NOREF;
    h->async = 0;
    h->read_reply_count = 0;
    luaL_getmetatable(L, HANDLE_MT);
    lua_setmetatable(L, -2);
    return h;
}

u32 name_length(const Helper* h) {
    u32 n = u32(strlen(h->funcname));
    for (const Helper* p = h->parent; p; p = p->parent) n += u32(strlen(p->funcname)) + 1;
    return n;
}

// Pushes a helper for key, derived from the handle or helper at index src
// (parent null for a handle).
Helper* helper_create(lua_State* L, int src, Handle* handle, Helper* parent, const char* key) {
    const size_t klen = strlen(key);
    if (klen >= NAME_PART_MAX) luaL_error(L, "function name too long");
    if (parent && name_length(parent) + 1 + klen >= RPC_MAX_NAME) luaL_error(L, "function name too long");
    Helper* h = static_cast<Helper*>(lua_newuserdata(L, sizeof(Helper)));
    h->handle = handle;
    h->parent = parent;
    h->nparents = parent ? u8(parent->nparents + 1) : 0;
    memcpy(h->funcname, key, klen + 1);
    luaL_getmetatable(L, HELPER_MT);
    lua_setmetatable(L, -2);
    lua_createtable(L, 2, 0);
    if (parent) {
        lua_getfenv(L, src);
        lua_rawgeti(L, -1, 1);
        lua_rawseti(L, -3, 1);
        lua_pop(L, 1);
        lua_pushvalue(L, src);
        lua_rawseti(L, -2, 2);
    } else {
        lua_pushvalue(L, src);
        lua_rawseti(L, -2, 1);
    }
    lua_setfenv(L, -2);
    return h;
}

// Writes the dotted name of h: the outermost ancestor first.
u32 helper_append(const Helper* h, char* out) {
    u32 n = 0;
    if (h->parent) {
        n = helper_append(h->parent, out);
        out[n++] = '.';
    }
    const size_t len = strlen(h->funcname);
    memcpy(out + n, h->funcname, len);
    return n + u32(len);
}

void helper_remote_index(Transport* tpt, const Helper* h) {
    char name[RPC_MAX_NAME];
    const u32 len = helper_append(h, name);
    transport_write_u32(tpt, len);
    transport_write_string(tpt, name, len);
}

int handle_index(lua_State* L) {
    Handle* h = static_cast<Handle*>(lua_touserdata(L, 1));
    if (lua_type(L, 2) != LUA_TSTRING) luaL_error(L, "can't index a handle with a non-string");
    helper_create(L, 1, h, nullptr, lua_tostring(L, 2));
    return 1;
}

int helper_index(lua_State* L) {
    Helper* p = static_cast<Helper*>(lua_touserdata(L, 1));
    if (lua_type(L, 2) != LUA_TSTRING) luaL_error(L, "can't index handle with non-string");
    helper_create(L, 1, p->handle, p, lua_tostring(L, 2));
    return 1;
}

// ---- Client requests -------------------------------------------------------
// Each exchange returns true and the results, or false and the peer's
// error message.

int call_exchange(lua_State* L) {
    Helper* h = static_cast<Helper*>(lua_touserdata(L, 1));
    Transport* tpt = &h->handle->tpt;
    const int nargs = lua_gettop(L) - 1;
    helper_wait_ready(tpt, RPC_CMD_CALL);
    helper_remote_index(tpt, h);
    transport_write_u32(tpt, u32(nargs));
    for (int i = 2; i <= nargs + 1; i++) write_variable(tpt, L, i);
    const u8 status = transport_read_u8_timed(tpt, RPC_REPLY_TIMEOUT_US);
    if (status != 0) {
        lua_pushboolean(L, 0);
        rpc_read_message(tpt, L);
        tpt->stale = 0;
        return 2;
    }
    const u32 nres = rpc_read_count(tpt, L);
    lua_pushboolean(L, 1);
    rpc_read_values(tpt, L, nres);
    tpt->stale = 0;
    return int(nres) + 1;
}

int get_exchange(lua_State* L) {
    Helper* h = static_cast<Helper*>(lua_touserdata(L, 1));
    Transport* tpt = &h->handle->tpt;
    helper_wait_ready(tpt, RPC_CMD_GET);
    helper_remote_index(tpt, h->parent);
    lua_pushboolean(L, 1);
    if (!read_variable(tpt, L)) rpc_throw(nonfatal, ERR_PROTOCOL);
    tpt->stale = 0;
    return 2;
}

int newindex_exchange(lua_State* L) {
    Helper* h = static_cast<Helper*>(lua_touserdata(L, 1));
    Transport* tpt = &h->handle->tpt;
    helper_wait_ready(tpt, RPC_CMD_NEWINDEX);
    helper_remote_index(tpt, h);
    write_variable(tpt, L, 2);
    write_variable(tpt, L, 3);
    const u8 status = transport_read_u8_timed(tpt, RPC_REPLY_TIMEOUT_US);
    if (status != 0) {
        lua_pushboolean(L, 0);
        rpc_read_message(tpt, L);
        tpt->stale = 0;
        return 2;
    }
    tpt->stale = 0;
    lua_pushboolean(L, 1);
    return 1;
}

// Runs a client exchange over the arguments; reports a protocol exception
// or the peer's error message. Returns the operation's result count.
int client_request(lua_State* L, Handle* h, lua_CFunction fn) {
    const int base = lua_gettop(L);
    exception ex;
    if (protected_over_args(L, fn, &ex)) return generic_catch_handler(L, h, ex);
    if (!lua_toboolean(L, base + 1)) {
        deal_with_error(L, lua_tostring(L, base + 2));
        return 0;
    }
    return lua_gettop(L) - base - 1;
}

int helper_call(lua_State* L) {
    Helper* h = static_cast<Helper*>(lua_touserdata(L, 1));
    // A helper named "get" made straight from the handle has no parent to
    // fetch: it calls the peer's global function get.
    if (h->parent && strcmp(h->funcname, "get") == 0) {
        lua_settop(L, 1);
        return client_request(L, h->handle, get_exchange);
    }
    if (lua_gettop(L) - 1 > int(RPC_MAX_VALUES)) luaL_error(L, "too many arguments");
    const unsigned width = h->handle->tpt.lnum_bytes;
    for (int i = 2, n = lua_gettop(L); i <= n; i++) rpc_check_variable(L, i, width);
    return client_request(L, h->handle, call_exchange);
}

int helper_newindex(lua_State* L) {
    Helper* h = static_cast<Helper*>(lua_touserdata(L, 1));
    rpc_check_variable(L, 2, h->handle->tpt.lnum_bytes);
    rpc_check_variable(L, 3, h->handle->tpt.lnum_bytes);
    return client_request(L, h->handle, newindex_exchange);
}

int handle_newindex(lua_State* L) {
    Handle* h = static_cast<Handle*>(lua_touserdata(L, 1));
    if (lua_type(L, 2) != LUA_TSTRING) luaL_error(L, "can't index handle with a non-string");
    if (lua_objlen(L, 2) >= NAME_PART_MAX) luaL_error(L, "function name too long");
    helper_create(L, 1, h, nullptr, "");
    lua_replace(L, 1);
    return helper_newindex(L);
}

// ---- Module functions ---------------------------------------------------------

int negotiate_exchange(lua_State* L) {
    client_negotiate(&static_cast<Handle*>(lua_touserdata(L, 1))->tpt);
    return 0;
}

int rpc_connect(lua_State* L) {
    Transport link;
    transport_init(&link);
    transport_open_connection(L, &link);
    Handle* h = handle_create(L);
    h->tpt = link;
    lua_pushvalue(L, -1);
    exception ex;
    if (rpc_protected(L, negotiate_exchange, 1, &ex)) {
        transport_close(&h->tpt);
        deal_with_error(L, errorString(ex.errnum));
        lua_pushnil(L);
    }
    return 1;
}

void server_handle_shutdown(ServerHandle* s) {
    transport_close(&s->ltpt);
    transport_close(&s->atpt);
}

int rpc_close(lua_State* L) {
    check_num_args(L, 1);
    if (ismetatable_type(L, 1, HANDLE_MT)) {
        transport_close(&static_cast<Handle*>(lua_touserdata(L, 1))->tpt);
    } else if (ismetatable_type(L, 1, SERVER_MT)) {
        server_handle_shutdown(static_cast<ServerHandle*>(lua_touserdata(L, 1)));
    } else {
        luaL_error(L, "arg must be handle");
    }
    return 0;
}

int rpc_on_error(lua_State* L) {
    check_num_args(L, 1);
    if (global_error_handler != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, global_error_handler);
    global_error_handler = LUA_NOREF;
    if (lua_isanyfunction(L, 1)) {
        lua_pushvalue(L, 1);
        global_error_handler = luaL_ref(L, LUA_REGISTRYINDEX);
    } else if (!lua_isnil(L, 1)) {
        luaL_error(L, "bad args");
    }
    return 0;
}

ServerHandle* server_handle_create(lua_State* L) {
    ServerHandle* s = static_cast<ServerHandle*>(lua_newuserdata(L, sizeof(ServerHandle)));
    transport_init(&s->ltpt);
    transport_init(&s->atpt);
    s->link_errs = 0;
    luaL_getmetatable(L, SERVER_MT);
    lua_setmetatable(L, -2);
    return s;
}

ServerHandle* rpc_listen_helper(lua_State* L) {
    Transport listener;
    transport_init(&listener);
    transport_open_listener(L, &listener);
    ServerHandle* s = server_handle_create(L);
    s->ltpt = listener;
    return s;
}

int rpc_listen(lua_State* L) {
    rpc_listen_helper(L);
    return 1;
}

ServerHandle* check_server_handle(lua_State* L) {
    check_num_args(L, 1);
    if (!ismetatable_type(L, 1, SERVER_MT)) luaL_error(L, "arg must be server handle");
    return static_cast<ServerHandle*>(lua_touserdata(L, 1));
}

int rpc_peek(lua_State* L) {
    ServerHandle* s = check_server_handle(L);
    Transport* t = transport_is_open(&s->atpt) ? &s->atpt : transport_is_open(&s->ltpt) ? &s->ltpt : nullptr;
    if (!t) {
        lua_pushinteger(L, 0);
    } else if (transport_readable(t)) {
        lua_pushinteger(L, 1);
    } else {
        lua_pushnil(L);
    }
    return 1;
}

// One server step on the server handle at index 1 (see rpc_dispatch_helper).
int dispatch_exchange(lua_State* L) {
    ServerHandle* s = static_cast<ServerHandle*>(lua_touserdata(L, 1));
    lua_settop(L, 1);
    if (!transport_is_open(&s->atpt)) {
        transport_accept(&s->ltpt, &s->atpt);
        if (transport_read_u8_timed(&s->atpt, RPC_WAIT_FOREVER) != RPC_CMD_CON) rpc_throw(nonfatal, ERR_COMMAND);
        server_negotiate(&s->atpt);
        return 0;
    }
    Transport* tpt = &s->atpt;
    const u8 cmd = transport_read_u8_timed(tpt, RPC_WAIT_FOREVER);
    switch (cmd) {
    case RPC_CMD_CALL:
        transport_write_u8(tpt, RPC_READY);
        read_cmd_call(tpt, L);
        break;
    case RPC_CMD_GET:
        transport_write_u8(tpt, RPC_READY);
        read_cmd_get(tpt, L);
        break;
    case RPC_CMD_NEWINDEX:
        transport_write_u8(tpt, RPC_READY);
        read_cmd_newindex(tpt, L);
        break;
    case RPC_CMD_CON: server_negotiate(tpt); break;
    default: transport_write_u8(tpt, RPC_UNSUPPORTED_CMD); rpc_throw(nonfatal, ERR_COMMAND);
    }
    s->link_errs = 0;
    return 0;
}

// Reads and drops the rest of a broken frame: bytes that follow one another
// within the byte time-out, at most 64 KB of them.
int skip_frame_exchange(lua_State* L) {
    ServerHandle* s = static_cast<ServerHandle*>(lua_touserdata(L, 1));
    for (unsigned n = 0; n < 65536; n++) transport_read_u8(&s->atpt);
    return 0;
}

// One server step; the server handle is at index 1. Non-fatal errors on an
// open link count up to the third in a row, which closes the link (the next
// step accepts again and expects a handshake); a fatal error closes the
// server handle and is reported.
void rpc_dispatch_helper(lua_State* L, ServerHandle* s) {
    const bool was_open = transport_is_open(&s->atpt) != 0;
    lua_pushvalue(L, 1);
    exception ex;
    const int r = rpc_protected_keep(L, dispatch_exchange, 1, &ex);
    if (r == 0) return;
    if (r == 2) {
        // A Lua error while a request was read (the heap ran out for its
        // values): the request is dropped like a malformed one, and the
        // server goes on.
        lua_pop(L, 1);
        ex = {nonfatal, ERR_PROTOCOL};
    }
    if (ex.type == nonfatal) {
        if (ex.errnum != ERR_COMMAND && ex.errnum != ERR_NODATA) {
            exception skipped;
            lua_pushvalue(L, 1);
            rpc_protected(L, skip_frame_exchange, 1, &skipped);
        }
        if (was_open && ++s->link_errs <= 2) return;
        s->link_errs = 0;
        transport_close(&s->atpt);
        return;
    }
    server_handle_shutdown(s);
    deal_with_error(L, errorString(ex.errnum));
}

int rpc_dispatch(lua_State* L) {
    rpc_dispatch_helper(L, check_server_handle(L));
    return 0;
}

// The server handle stays on this function's stack, so it lives while
// serving.
int rpc_server(lua_State* L) {
    ServerHandle* s = rpc_listen_helper(L);
    lua_replace(L, 1);
    lua_settop(L, 1);
    while (transport_is_open(&s->ltpt)) {
        rpc_dispatch_helper(L, s);
        lua_settop(L, 1);
    }
    server_handle_shutdown(s);
    return 0;
}

}  // namespace

bool rpc_is_helper(lua_State* L, int idx) { return ismetatable_type(L, idx, HELPER_MT); }

u32 rpc_helper_name(lua_State* L, int idx, char* out) {
    return helper_append(static_cast<const Helper*>(lua_touserdata(L, idx)), out);
}

LUA_ROTABLE(rpc_helper) = {
    LRO_FUNC("__call", helper_call),
    LRO_FUNC("__index", helper_index),
    LRO_FUNC("__newindex", helper_newindex),
    LRO_END,
};

LUA_ROTABLE(rpc_handle) = {
    LRO_FUNC("__index", handle_index),
    LRO_FUNC("__newindex", handle_newindex),
    LRO_END,
};

LUA_ROTABLE(rpc_server_handle) = {LRO_END};

LUA_ROTABLE(rpc_map) = {
    LRO_FUNC("connect", rpc_connect),
    LRO_FUNC("close", rpc_close),
    LRO_FUNC("server", rpc_server),
    LRO_FUNC("on_error", rpc_on_error),
    LRO_FUNC("listen", rpc_listen),
    LRO_FUNC("peek", rpc_peek),
    LRO_FUNC("dispatch", rpc_dispatch),
    LRO_END,
};

// A new state starts with no handler: a reference into a closed state's
// registry means nothing in the next one (the shell opens a state per run).
extern "C" int luaopen_rpc(lua_State* L) {
    global_error_handler = LUA_NOREF;
    luaL_rometatable(L, HELPER_MT, const_cast<luaR_entry*>(rpc_helper));
    luaL_rometatable(L, HANDLE_MT, const_cast<luaR_entry*>(rpc_handle));
    luaL_rometatable(L, SERVER_MT, const_cast<luaR_entry*>(rpc_server_handle));
    lua_settop(L, 0);
    return 0;
}
