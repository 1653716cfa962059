// The RPC protocol engine: the catch point, numbers and lengths in the
// link's format, the encoding of Lua values, name resolution, the two halves
// of the handshake and the server's side of each request.
//
// Invariants: a value is checked in full (rpc_check_variable) before its
// first byte is written, so a refused value never leaves half a frame; every
// length from the peer is checked against what the state may allocate
// before anything is allocated; received tables nest at most
// RPC_MAX_NESTING levels and value counts are bounded and checked against
// the Lua stack.
#include <string.h>
#include "lauxlib.h"
#include "luarpc.h"

exception_context the_exception_context = {nullptr, 0, {done, 0}};

void rpc_throw(exception_type type, int errnum) {
    exception_context& ctx = the_exception_context;
    ctx.v.type = type;
    ctx.v.errnum = errnum;
    // Byte operations run only inside rpc_protected, which set ctx.L.
    lua_pushlightuserdata(ctx.L, &ctx);
    lua_error(ctx.L);
    for (;;) {
    }
}

int rpc_protected_keep(lua_State* L, lua_CFunction fn, int nargs, exception* ex) {
    exception_context& ctx = the_exception_context;
    lua_State* const prev = ctx.L;
    const int base = lua_gettop(L) - nargs;
    lua_pushlightfunction(L, reinterpret_cast<void*>(fn));
    lua_insert(L, base + 1);
    ctx.L = L;
    const int status = lua_pcall(L, nargs, LUA_MULTRET, 0);
    ctx.L = prev;
    ctx.caught = 0;
    if (status == 0) return 0;
    if (lua_type(L, -1) == LUA_TLIGHTUSERDATA && lua_touserdata(L, -1) == &ctx) {
        lua_pop(L, 1);
        ctx.caught = 1;
        *ex = ctx.v;
        return 1;
    }
    return 2;
}

int rpc_protected(lua_State* L, lua_CFunction fn, int nargs, exception* ex) {
    const int r = rpc_protected_keep(L, fn, nargs, ex);
    if (r == 2) lua_error(L);
    return r;
}

const char* errorString(int n) {
    switch (n) {
    case ERR_EOF: return "connection closed unexpectedly";
    case ERR_CLOSED: return "operation requested on closed transport";
    case ERR_PROTOCOL: return "error in the received protocol";
    case ERR_NODATA: return "no data received when attempting to read";
    case ERR_COMMAND: return "undefined command";
    case ERR_HEADER: return "header exchanged failed";
    case ERR_LONGFNAME: return "function name too long";
    default: return strerror(n);
    }
}

// ---- Bytes, lengths and numbers --------------------------------------------

void swap_bytes(u8* number, unsigned numbersize) {
    for (unsigned i = 0, j = numbersize - 1; i < j; i++, j--) {
        const u8 t = number[i];
        number[i] = number[j];
        number[j] = t;
    }
}

void transport_write_u8(Transport* tpt, u8 x) { transport_write_buffer(tpt, &x, 1); }

u8 transport_read_u8(Transport* tpt) {
    u8 b;
    transport_read_buffer_timed(tpt, &b, 1, RPC_BYTE_TIMEOUT_US);
    return b;
}

u8 transport_read_u8_timed(Transport* tpt, s32 first_timeout_us) {
    u8 b;
    transport_read_buffer_timed(tpt, &b, 1, first_timeout_us);
    return b;
}

namespace {

// Writes the low width bytes of v in the link's byte order.
void write_wide(Transport* tpt, u64 v, unsigned width) {
    u8 b[8];
    for (unsigned i = 0; i < width; i++) b[i] = u8(v >> (8 * i));
    if (!tpt->net_little) swap_bytes(b, width);
    transport_write_buffer(tpt, b, width);
}

u64 read_wide(Transport* tpt, unsigned width) {
    u8 b[8];
    transport_read_buffer_timed(tpt, b, width, RPC_BYTE_TIMEOUT_US);
    if (!tpt->net_little) swap_bytes(b, width);
    u64 v = 0;
    for (unsigned i = 0; i < width; i++) v |= u64(b[i]) << (8 * i);
    return v;
}

bool valid_width(unsigned w) { return w == 1 || w == 2 || w == 4 || w == 8; }

}  // namespace

void transport_write_u32(Transport* tpt, u32 x) { write_wide(tpt, x, 4); }
u32 transport_read_u32(Transport* tpt) { return u32(read_wide(tpt, 4)); }

void transport_write_number(Transport* tpt, lua_Number x) { write_wide(tpt, u64(s64(x)), tpt->lnum_bytes); }

lua_Number transport_read_number(Transport* tpt) {
    const unsigned w = tpt->lnum_bytes;
    u64 v = read_wide(tpt, w);
    if (w < 8) {
        const u64 sign = u64(1) << (8 * w - 1);
        v = (v ^ sign) - sign;  // sign-extend from w bytes
    }
    return lua_Number(s32(u32(v)));
}

void transport_write_string(Transport* tpt, const char* s, u32 len) {
    transport_write_buffer(tpt, reinterpret_cast<const u8*>(s), len);
}

void transport_read_string(Transport* tpt, char* s, u32 len) {
    transport_read_buffer_timed(tpt, reinterpret_cast<u8*>(s), len, RPC_BYTE_TIMEOUT_US);
}

namespace {

// A length announced by the peer must fit what this state may still
// allocate (twice: the buffer and the string made from it).
void check_length(lua_State* L, u32 len) {
    const int limit_kb = lua_gc(L, LUA_GCGETMEMLIMIT, 0);
    u64 room = RPC_MAX_STRING;
    if (limit_kb > 0) {
        const u64 used = u64(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + u64(lua_gc(L, LUA_GCCOUNTB, 0));
        const u64 limit = u64(limit_kb) * 1024;
        room = used < limit ? (limit - used) / 2 : 0;
        if (room > RPC_MAX_STRING) room = RPC_MAX_STRING;
    }
    if (len > room) rpc_throw(nonfatal, ERR_PROTOCOL);
}

// Reads a u32 length and that many bytes; pushes them as a string.
void read_string_value(Transport* tpt, lua_State* L) {
    const u32 len = transport_read_u32(tpt);
    check_length(L, len);
    if (len == 0) {
        lua_pushliteral(L, "");
        return;
    }
    char* buf = static_cast<char*>(lua_newuserdata(L, len));
    transport_read_string(tpt, buf, len);
    lua_pushlstring(L, buf, len);
    lua_remove(L, -2);
}

void write_string_value(Transport* tpt, const char* s, u32 len) {
    transport_write_u8(tpt, RPC_STRING);
    transport_write_u32(tpt, len);
    transport_write_string(tpt, s, len);
}

// ---- Values: checking and encoding ----------------------------------------

int abs_index(lua_State* L, int i) { return i > 0 || i <= LUA_REGISTRYINDEX ? i : lua_gettop(L) + i + 1; }

// A number travels as a signed integer of the link's width; one that it
// cannot hold would arrive as another number.
void check_number(lua_State* L, int idx, unsigned width) {
    if (width != 1 && width != 2) return;
    const s32 v = s32(lua_tointeger(L, idx));
    const s32 max = width == 1 ? 127 : 32767;
    if (v > max || v < -max - 1) luaL_error(L, "number %d does not fit the link's %d-byte numbers", int(v), int(width));
}

void check_value(lua_State* L, int idx, int depth, unsigned width) {
    switch (lua_type(L, idx)) {
    case LUA_TNUMBER: check_number(L, idx, width); return;
    case LUA_TNIL:
    case LUA_TBOOLEAN:
    case LUA_TSTRING: return;
    case LUA_TTABLE:
        if (depth >= RPC_MAX_NESTING) luaL_error(L, "table nesting too deep to send");
        luaL_checkstack(L, 3, "table nesting too deep to send");
        lua_pushnil(L);
        while (lua_next(L, idx)) {
            check_value(L, lua_gettop(L) - 1, depth + 1, width);
            check_value(L, lua_gettop(L), depth + 1, width);
            lua_pop(L, 1);
        }
        return;
    case LUA_TFUNCTION:
        if (lua_iscfunction(L, idx)) luaL_error(L, "native function transmission unsupported");
        return;
    case LUA_TLIGHTFUNCTION: luaL_error(L, "light function transmission unsupported"); return;
    case LUA_TROTABLE: luaL_error(L, "rotable transmission unsupported"); return;
    case LUA_TUSERDATA:
        if (!rpc_is_helper(L, idx)) luaL_error(L, "userdata transmission unsupported");
        return;
    case LUA_TTHREAD: luaL_error(L, "thread transmission unsupported"); return;
    case LUA_TLIGHTUSERDATA: luaL_error(L, "light userdata transmission unsupported"); return;
    default: luaL_error(L, "value transmission unsupported"); return;
    }
}

// lua_dump writers: one counts, one copies into a buffer of that size.
struct DumpBuf {
    u8* p;
    size_t n;
};
int count_writer(lua_State*, const void*, size_t sz, void* ud) {
    static_cast<DumpBuf*>(ud)->n += sz;
    return 0;
}
int copy_writer(lua_State*, const void* data, size_t sz, void* ud) {
    DumpBuf* b = static_cast<DumpBuf*>(ud);
    memcpy(b->p + b->n, data, sz);
    b->n += sz;
    return 0;
}

// The chunk is made in full before its first byte goes out.
void write_function(Transport* tpt, lua_State* L, int idx) {
    DumpBuf count = {nullptr, 0};
    lua_pushvalue(L, idx);
    if (lua_dump(L, count_writer, &count) != 0) luaL_error(L, "unable to dump given function");
    lua_pop(L, 1);
    DumpBuf chunk = {static_cast<u8*>(lua_newuserdata(L, count.n ? count.n : 1)), 0};
    lua_pushvalue(L, idx);
    lua_dump(L, copy_writer, &chunk);
    lua_pop(L, 1);
    transport_write_u8(tpt, RPC_FUNCTION);
    write_string_value(tpt, reinterpret_cast<const char*>(chunk.p), u32(chunk.n));
    transport_write_u8(tpt, RPC_FUNCTION_END);
    lua_pop(L, 1);
}

void write_value(Transport* tpt, lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
    case LUA_TNIL: transport_write_u8(tpt, RPC_NIL); break;
    case LUA_TBOOLEAN:
        transport_write_u8(tpt, RPC_BOOLEAN);
        transport_write_u8(tpt, lua_toboolean(L, idx) ? 1 : 0);
        break;
    case LUA_TNUMBER:
        transport_write_u8(tpt, RPC_NUMBER);
        transport_write_number(tpt, lua_tonumber(L, idx));
        break;
    case LUA_TSTRING: {
        size_t len;
        const char* s = lua_tolstring(L, idx, &len);
        write_string_value(tpt, s, u32(len));
        break;
    }
    case LUA_TTABLE:
        transport_write_u8(tpt, RPC_TABLE);
        lua_pushnil(L);
        while (lua_next(L, idx)) {
            write_value(tpt, L, lua_gettop(L) - 1);
            write_value(tpt, L, lua_gettop(L));
            lua_pop(L, 1);
        }
        transport_write_u8(tpt, RPC_TABLE_END);
        break;
    case LUA_TFUNCTION: write_function(tpt, L, idx); break;
    case LUA_TUSERDATA: {
        char name[RPC_MAX_NAME];
        const u32 len = rpc_helper_name(L, idx, name);
        transport_write_u8(tpt, RPC_REMOTE);
        transport_write_u32(tpt, len);
        transport_write_string(tpt, name, len);
        break;
    }
    default: break;  // refused by check_value
    }
}

}  // namespace

void rpc_check_variable(lua_State* L, int var_index, unsigned width) {
    check_value(L, abs_index(L, var_index), 0, width);
}

void write_variable(Transport* tpt, lua_State* L, int var_index) { write_value(tpt, L, abs_index(L, var_index)); }

// ---- Names -------------------------------------------------------------------

namespace {

// Pushes the value that name[0..len) names: globals first, then ordinary
// indexing per component; empty components are skipped, an empty name
// names nil. Raises the ordinary Lua error for a bad index.
void resolve(lua_State* L, const char* name, size_t len) {
    bool first = true;
    size_t i = 0;
    while (i <= len) {
        size_t j = i;
        while (j < len && name[j] != '.') j++;
        if (j > i) {
            lua_pushlstring(L, name + i, j - i);
            lua_gettable(L, first ? LUA_GLOBALSINDEX : -2);
            if (!first) lua_remove(L, -2);
            first = false;
        }
        i = j + 1;
    }
    if (first) lua_pushnil(L);
}

int resolve_fn(lua_State* L) {
    size_t len;
    const char* name = lua_tolstring(L, 1, &len);
    resolve(L, name, len);
    return 1;
}

// Resolves in a protected call: pushes the value and returns true, or
// pushes the error message and returns false.
bool resolve_protected(lua_State* L, const char* name, size_t len) {
    lua_pushlightfunction(L, reinterpret_cast<void*>(resolve_fn));
    lua_pushlstring(L, name, len);
    return lua_pcall(L, 1, 1, 0) == 0;
}

// Reads a name (u32 length and bytes) into buf; names longer than the
// buffer are refused.
u32 read_name(Transport* tpt, char* buf) {
    const u32 len = transport_read_u32(tpt);
    if (len >= RPC_MAX_NAME) rpc_throw(nonfatal, ERR_LONGFNAME);
    transport_read_string(tpt, buf, len);
    buf[len] = 0;
    return len;
}

int read_value(Transport* tpt, lua_State* L, int depth);

void read_table(Transport* tpt, lua_State* L, int depth) {
    if (depth >= RPC_MAX_NESTING || !lua_checkstack(L, 4)) rpc_throw(nonfatal, ERR_PROTOCOL);
    lua_newtable(L);
    while (read_value(tpt, L, depth + 1)) {
        if (!read_value(tpt, L, depth + 1)) rpc_throw(nonfatal, ERR_PROTOCOL);  // a key without a value
        if (lua_isnil(L, -2)) rpc_throw(nonfatal, ERR_PROTOCOL);
        lua_rawset(L, -3);
    }
}

// Every part must be a chunk in a string; the last one loaded is the value
// (the loader's message when it refused the chunk).
void read_function(Transport* tpt, lua_State* L, int depth) {
    if (!lua_checkstack(L, 4)) rpc_throw(nonfatal, ERR_PROTOCOL);
    int parts = 0;
    while (read_value(tpt, L, depth + 1)) {
        if (lua_type(L, -1) != LUA_TSTRING) rpc_throw(nonfatal, ERR_PROTOCOL);
        size_t len;
        const char* s = lua_tolstring(L, -1, &len);
        luaL_loadbuffer(L, s, len, "=rpc");
        lua_remove(L, -2);
        if (parts++) lua_remove(L, -2);
    }
    if (!parts) rpc_throw(nonfatal, ERR_PROTOCOL);
}

int read_value(Transport* tpt, lua_State* L, int depth) {
    if (!lua_checkstack(L, 2)) rpc_throw(nonfatal, ERR_PROTOCOL);
    const u8 type = transport_read_u8(tpt);
    switch (type) {
    case RPC_NIL: lua_pushnil(L); return 1;
    case RPC_BOOLEAN: lua_pushboolean(L, transport_read_u8(tpt) != 0); return 1;
    case RPC_NUMBER: lua_pushnumber(L, transport_read_number(tpt)); return 1;
    case RPC_STRING: read_string_value(tpt, L); return 1;
    case RPC_TABLE: read_table(tpt, L, depth); return 1;
    case RPC_FUNCTION: read_function(tpt, L, depth); return 1;
    case RPC_REMOTE: read_index(tpt, L); return 1;
    case RPC_TABLE_END:
    case RPC_FUNCTION_END: return 0;
    default: rpc_throw(nonfatal, ERR_PROTOCOL);
    }
}

}  // namespace

int read_variable(Transport* tpt, lua_State* L) { return read_value(tpt, L, 0); }

// A name that does not resolve (an index of a nil, say) gives nil.
void read_index(Transport* tpt, lua_State* L) {
    char name[RPC_MAX_NAME];
    const u32 len = read_name(tpt, name);
    if (!resolve_protected(L, name, len)) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
}

// ---- Handshake ---------------------------------------------------------------

namespace {

constexpr u8 MAGIC[5] = {'L', 'R', 'P', 'C', RPC_PROTOCOL_VERSION};

bool machine_little() {
    const u16 one = 1;
    return *reinterpret_cast<const u8*>(&one) == 1;
}

}  // namespace

namespace {

// A client exchange starts on a quiet line: stray bytes, or what is left of
// an abandoned answer, would be read as the answer to this one. The line
// must have been silent for quiet_us at least, for RPC_STALE_QUIET_US after
// an abandoned exchange; the link stays marked stale until the client has
// read its whole answer.
void begin_exchange(Transport* tpt, s32 quiet_us) {
    transport_drain(tpt, tpt->stale ? RPC_STALE_QUIET_US : quiet_us);
    tpt->stale = 1;
}

}  // namespace

void client_negotiate(Transport* tpt) {
    begin_exchange(tpt, RPC_CONNECT_QUIET_US);
    transport_write_u8(tpt, RPC_CMD_CON);
    tpt->loc_little = machine_little();
    tpt->loc_intnum = 1;
    tpt->lnum_bytes = 4;
    u8 header[8] =
        {MAGIC[0], MAGIC[1], MAGIC[2], MAGIC[3], MAGIC[4], u8(tpt->loc_little), tpt->lnum_bytes, u8(tpt->loc_intnum)};
    transport_write_buffer(tpt, header, 8);
    transport_read_buffer_timed(tpt, header, 8, RPC_REPLY_TIMEOUT_US);
    if (memcmp(header, MAGIC, 5) != 0) rpc_throw(nonfatal, ERR_HEADER);
    // Only integer links of the widths this engine reads are accepted.
    if (!valid_width(header[6]) || !(header[7] & 1)) rpc_throw(nonfatal, ERR_HEADER);
    tpt->net_little = header[5] & 1;
    tpt->lnum_bytes = header[6];
    tpt->net_intnum = header[7] & 1;
    tpt->stale = 0;
}

void server_negotiate(Transport* tpt) {
    tpt->loc_little = 1;
    tpt->loc_intnum = 1;
    tpt->net_little = 1;
    tpt->net_intnum = 1;
    tpt->lnum_bytes = 4;
    u8 header[8];
    transport_read_buffer_timed(tpt, header, 8, RPC_BYTE_TIMEOUT_US);
    if (memcmp(header, MAGIC, 5) != 0 || !valid_width(header[6])) rpc_throw(nonfatal, ERR_HEADER);
    if (header[5] != tpt->loc_little) {
        tpt->net_little = 0;
        header[5] = 0;
    }
    if (header[6] > tpt->lnum_bytes) header[6] = tpt->lnum_bytes;
    if (tpt->lnum_bytes > header[6]) tpt->lnum_bytes = header[6];
    if (header[7] != tpt->loc_intnum) {
        tpt->net_intnum = 1;
        header[7] = 1;
    }
    transport_write_buffer(tpt, header, 8);
}

void helper_wait_ready(Transport* tpt, u8 cmd) {
    begin_exchange(tpt, 0);
    transport_write_u8(tpt, cmd);
    if (transport_read_u8_timed(tpt, RPC_REPLY_TIMEOUT_US) != RPC_READY) rpc_throw(nonfatal, ERR_PROTOCOL);
}

// ---- Server side of the requests -----------------------------------------------

namespace {

// Answers a failure: byte 1, the code, the message.
void write_failure(Transport* tpt, u32 code, const char* msg, size_t len) {
    transport_write_u8(tpt, 1);
    transport_write_u32(tpt, code);
    transport_write_u32(tpt, u32(len));
    transport_write_string(tpt, msg, u32(len));
}

// The message of the error value at the top: a string or a number, else
// empty.
const char* error_text(lua_State* L, size_t* len) {
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) return lua_tolstring(L, -1, len);
    *len = 0;
    return "";
}

// Arguments: the link's number width, then the values.
int check_values_fn(lua_State* L) {
    const unsigned width = unsigned(lua_tointeger(L, 1));
    for (int i = 2, n = lua_gettop(L); i <= n; i++) rpc_check_variable(L, i, width);
    return 0;
}

// Checks that the values from first to the top can be sent on tpt; on
// failure leaves the message on the stack and returns false. The copies
// need as much room again as the values.
bool check_values(Transport* tpt, lua_State* L, int first) {
    const int n = lua_gettop(L) - first + 1;
    if (n > int(RPC_MAX_VALUES) || !lua_checkstack(L, n + 2)) {
        lua_settop(L, first);  // room for the message
        lua_pushliteral(L, "too many results");
        return false;
    }
    lua_pushlightfunction(L, reinterpret_cast<void*>(check_values_fn));
    lua_pushinteger(L, lua_Integer(tpt->lnum_bytes));
    for (int i = 0; i < n; i++) lua_pushvalue(L, first + i);
    return lua_pcall(L, n + 1, 0, 0) == 0;
}

}  // namespace

u32 rpc_read_count(Transport* tpt, lua_State* L) {
    const u32 n = transport_read_u32(tpt);
    if (n > RPC_MAX_VALUES || !lua_checkstack(L, int(n) + 4)) rpc_throw(nonfatal, ERR_PROTOCOL);
    return n;
}

void rpc_read_values(Transport* tpt, lua_State* L, u32 n) {
    for (u32 i = 0; i < n; i++)
        if (!read_variable(tpt, L)) rpc_throw(nonfatal, ERR_PROTOCOL);
}

void rpc_read_message(Transport* tpt, lua_State* L) {
    transport_read_u32(tpt);  // the error code
    read_string_value(tpt, L);
}

void read_cmd_call(Transport* tpt, lua_State* L) {
    const int base = lua_gettop(L);
    char name[RPC_MAX_NAME];
    const u32 len = read_name(tpt, name);
    const bool resolved = resolve_protected(L, name, len);
    const int func = lua_gettop(L);
    const u32 nargs = rpc_read_count(tpt, L);
    rpc_read_values(tpt, L, nargs);
    if (!resolved) {
        lua_pushvalue(L, func);
        size_t mlen;
        const char* msg = error_text(L, &mlen);
        write_failure(tpt, LUA_ERRRUN, msg, mlen);
    } else if (lua_isanyfunction(L, func)) {
        const int status = lua_pcall(L, int(nargs), LUA_MULTRET, 0);
        if (status == 0 && !check_values(tpt, L, func)) {
            size_t mlen;
            const char* msg = error_text(L, &mlen);
            write_failure(tpt, LUA_ERRRUN, msg, mlen);
        } else if (status == 0) {
            const int nres = lua_gettop(L) - func + 1;
            transport_write_u8(tpt, 0);
            transport_write_u32(tpt, u32(nres));
            for (int i = 0; i < nres; i++) write_variable(tpt, L, func + i);
        } else {
            size_t mlen;
            const char* msg = error_text(L, &mlen);
            write_failure(tpt, u32(status), msg, mlen);
        }
    } else {
        static const char undefined[] = "undefined function: ";
        transport_write_u8(tpt, 1);
        transport_write_u32(tpt, LUA_ERRRUN);
        transport_write_u32(tpt, len + 20);
        transport_write_string(tpt, undefined, 20);
        transport_write_string(tpt, name, len);
    }
    lua_settop(L, base);
}

// A name that does not resolve, or a value that cannot travel, is answered
// with nil (the answer has no status).
void read_cmd_get(Transport* tpt, lua_State* L) {
    const int base = lua_gettop(L);
    char name[RPC_MAX_NAME];
    const u32 len = read_name(tpt, name);
    if (!resolve_protected(L, name, len)) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    if (!check_values(tpt, L, lua_gettop(L))) {
        lua_settop(L, base);
        lua_pushnil(L);
    }
    write_variable(tpt, L, -1);
    lua_settop(L, base);
}

namespace {

int assign_fn(lua_State* L) {
    lua_settable(L, 1);  // target, key, value
    return 0;
}

int assign_global_fn(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) luaL_error(L, "invalid global name");
    lua_pushvalue(L, 1);
    lua_tostring(L, -1);
    lua_pushvalue(L, 2);
    lua_settable(L, LUA_GLOBALSINDEX);
    return 0;
}

}  // namespace

// An assignment that fails (a name that does not resolve, a target that
// cannot be indexed, a key that is no name) is answered with the failure
// form, which the client reports.
void read_cmd_newindex(Transport* tpt, lua_State* L) {
    const int base = lua_gettop(L);
    char name[RPC_MAX_NAME];
    const u32 len = read_name(tpt, name);
    bool ok = true;
    if (len) {
        lua_pushlightfunction(L, reinterpret_cast<void*>(assign_fn));
        ok = resolve_protected(L, name, len);
    } else {
        lua_pushlightfunction(L, reinterpret_cast<void*>(assign_global_fn));
    }
    const int err = lua_gettop(L);
    if (!read_variable(tpt, L) || !read_variable(tpt, L)) rpc_throw(nonfatal, ERR_PROTOCOL);
    if (ok) {
        ok = lua_pcall(L, len ? 3 : 2, 0, 0) == 0;
    } else {
        lua_settop(L, err);
    }
    if (ok) {
        transport_write_u8(tpt, 0);
    } else {
        size_t mlen;
        const char* msg = error_text(L, &mlen);
        write_failure(tpt, LUA_ERRRUN, msg, mlen);
    }
    lua_settop(L, base);
}
