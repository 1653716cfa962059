// Remote procedure calls: the link record, the protocol's error record and
// codes, and the transport operations the protocol engine moves bytes with.
//
// The engine (src/modules/luarpc_wire.cpp) speaks the protocol; a transport
// (src/luarpc_kivo_uart.cpp, the serial one) implements the transport_
// byte operations below. Byte operations raise protocol exceptions
// (rpc_throw) instead of returning errors.
#pragma once
#include "lua.h"
#include "type.h"

typedef int ser_handler;

struct Transport {
    ser_handler fd;     // link identifier (a UART id); -1 closed
    unsigned tmr_id;    // timer measuring read time-outs
    u8 loc_little : 1;  // this machine is little-endian
    u8 loc_armflt : 1;  // reserved
    u8 loc_intnum : 1;  // this side's numbers are integers
    u8 net_little : 1;  // multi-byte numbers on the link are little-endian
    u8 net_intnum : 1;  // numbers on the link are integers
    u8 stale : 1;       // a client exchange ended before its answer did
    u8 lnum_bytes;      // width of a number on the link
};

enum exception_type : u8 { done = 0, nonfatal = 1, fatal = 2 };

struct exception {
    exception_type type;
    int errnum;
};

enum {
    ERR_EOF = 2147483647 - 100,
    ERR_CLOSED = 2147483647 - 101,
    ERR_PROTOCOL = 2147483647 - 102,
    ERR_NODATA = 2147483647 - 103,
    ERR_COMMAND = 2147483647 - 106,
    ERR_HEADER = 2147483647 - 107,
    ERR_LONGFNAME = 2147483647 - 108,
};

enum { RPC_CMD_CALL = 1, RPC_CMD_GET = 2, RPC_CMD_CON = 3, RPC_CMD_NEWINDEX = 4 };
enum { RPC_READY = 64, RPC_UNSUPPORTED_CMD = 65, RPC_DONE = 66 };
enum { RPC_PROTOCOL_VERSION = 3 };
enum {
    RPC_NIL = 0,
    RPC_NUMBER = 1,
    RPC_BOOLEAN = 2,
    RPC_STRING = 3,
    RPC_TABLE = 4,
    RPC_TABLE_END = 5,
    RPC_FUNCTION = 6,
    RPC_FUNCTION_END = 7,
    RPC_REMOTE = 8
};

// Time-outs of reads, in microseconds (-1: no limit). Inside a frame every
// byte must follow the one before within RPC_BYTE_TIMEOUT_US. The first
// byte of an answer may take longer (the peer runs the function first), but
// not for ever: a peer that died must not hang the caller.
constexpr s32 RPC_WAIT_FOREVER = -1;
constexpr s32 RPC_BYTE_TIMEOUT_US = 100000;
constexpr s32 RPC_REPLY_TIMEOUT_US = 10000000;
// After a client exchange was abandoned (a time-out, a broken answer), the
// next one first drops what arrives until the line has been quiet this
// long: twice the longest gap a peer may leave inside a frame, so the rest
// of a late answer is gone before the next request goes out.
constexpr s32 RPC_STALE_QUIET_US = 2 * RPC_BYTE_TIMEOUT_US;
// Before a handshake the line must be silent this long (more than a byte
// takes at 1200 baud), so stray bytes still arriving are dropped too.
constexpr s32 RPC_CONNECT_QUIET_US = 10000;

// ---- The catch point --------------------------------------------------------
// A protocol exception unwinds with the Lua state's own error mechanism: the
// exchange runs in a protected call (rpc_protected) and rpc_throw raises a
// Lua error whose value is the address of the_exception_context, which the
// protected call recognises. So a Lua error and a protocol exception unwind
// the same way and no catch point can be left behind.
struct exception_context {
    lua_State* L;  // state of the innermost exchange; null outside any
    int caught;    // the last protected exchange ended by an exception
    exception v;   // the exception in flight
};
extern "C" exception_context the_exception_context;

extern "C" {

[[noreturn]] void rpc_throw(exception_type type, int errnum);

// Runs fn(L) with nargs arguments from the stack top in a protected call
// with all its results kept. Returns 0 with the results pushed, or 1 when a
// protocol exception ended it (stored in *ex; nothing pushed). A Lua error
// is raised again once the catch point is restored.
int rpc_protected(lua_State* L, lua_CFunction fn, int nargs, exception* ex);
// The same, but a Lua error is left on the stack and 2 returned.
int rpc_protected_keep(lua_State* L, lua_CFunction fn, int nargs, exception* ex);

// ---- Transport operations (implemented by the transport) --------------------
void transport_init(Transport* tpt);
int transport_open_connection(lua_State* L, Transport* tpt);
void transport_open_listener(lua_State* L, Transport* tpt);
void transport_accept(Transport* listener, Transport* tpt);
// Fills buf with exactly len bytes: the first waits first_timeout_us, each
// later one RPC_BYTE_TIMEOUT_US. A time-out raises nonfatal ERR_NODATA.
void transport_read_buffer_timed(Transport* tpt, u8* buf, u32 len, s32 first_timeout_us);
void transport_read_buffer(Transport* tpt, u8* buf, u32 len);
void transport_write_buffer(Transport* tpt, const u8* buf, u32 len);
// Drops the bytes already received and, with quiet_us above 0, every byte
// that follows until the line has been silent for quiet_us (the rest of an
// abandoned answer still on its way).
void transport_drain(Transport* tpt, s32 quiet_us);
int transport_readable(Transport* tpt);
int transport_is_open(Transport* tpt);
void transport_close(Transport* tpt);

// ---- Protocol engine ----------------------------------------------------------
void transport_write_u8(Transport* tpt, u8 x);
u8 transport_read_u8(Transport* tpt);
u8 transport_read_u8_timed(Transport* tpt, s32 first_timeout_us);
void transport_write_u32(Transport* tpt, u32 x);
u32 transport_read_u32(Transport* tpt);
void transport_write_number(Transport* tpt, lua_Number x);
lua_Number transport_read_number(Transport* tpt);
void transport_write_string(Transport* tpt, const char* s, u32 len);
void transport_read_string(Transport* tpt, char* s, u32 len);

void swap_bytes(u8* number, unsigned numbersize);
const char* errorString(int n);

// Values. Before anything of a value is sent, rpc_check_variable refuses
// what cannot travel (raising a Lua error), a number that the link's width
// (lnum_bytes) cannot hold included, so a refused value never leaves a
// half-written frame.
void rpc_check_variable(lua_State* L, int var_index, unsigned width);
void write_variable(Transport* tpt, lua_State* L, int var_index);
int read_variable(Transport* tpt, lua_State* L);
void read_index(Transport* tpt, lua_State* L);

void client_negotiate(Transport* tpt);
void server_negotiate(Transport* tpt);
void helper_wait_ready(Transport* tpt, u8 cmd);
void read_cmd_call(Transport* tpt, lua_State* L);
void read_cmd_get(Transport* tpt, lua_State* L);
void read_cmd_newindex(Transport* tpt, lua_State* L);

}  // extern "C"

// Limits of received data: nesting of tables (each level costs C stack on
// an 8 KB stack) and the values of one call. A sender refuses more values
// than its peer would take, so the link stays in step.
constexpr int RPC_MAX_NESTING = 16;
constexpr u32 RPC_MAX_VALUES = 256;
// Longest string accepted when the state has no memory limit (more than the
// board's whole RAM).
constexpr u32 RPC_MAX_STRING = 1u << 20;

// Names: a received name is at most RPC_MAX_NAME - 1 bytes (longer ones are
// refused with ERR_LONGFNAME); a helper's dotted name is kept below that.
constexpr u32 RPC_MAX_NAME = 256;

extern "C" {

// Helpers of the rpc module, as the engine encodes them (RPC_REMOTE).
bool rpc_is_helper(lua_State* L, int idx);
// Writes the dotted name of the helper at idx into out (RPC_MAX_NAME
// bytes); returns its length.
u32 rpc_helper_name(lua_State* L, int idx, char* out);

// Pieces of answers: a bounded value count (room made on the Lua stack),
// that many values, and the failure form's code and message (pushed).
u32 rpc_read_count(Transport* tpt, lua_State* L);
void rpc_read_values(Transport* tpt, lua_State* L, u32 n);
void rpc_read_message(Transport* tpt, lua_State* L);

}  // extern "C"
