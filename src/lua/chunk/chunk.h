// Precompiled chunks: the writer (ldump.cpp) and the reader (lundump.cpp).
//
// A chunk is a 12-byte header followed by the main function record. The
// header describes the target: byte order, the widths of int, size and
// instruction fields, the width of a number and whether numbers are
// integers. This system's own chunks are little-endian with 4-byte fields
// and 4-byte integer numbers; the writer can also produce chunks for other
// targets, and the reader accepts either byte order and integer numbers of
// 1, 2, 4 or 8 bytes.
//
// This header needs only the public lua.h: the host chunk compiler includes
// it to write chunks for other targets.
#pragma once
#include "lua.h"

namespace kv {
struct Proto;
struct Stream;
struct Buffer;
}

constexpr int LUAC_VERSION = 0x51;
constexpr int LUAC_FORMAT = 0;
constexpr int LUAC_HEADERSIZE = 12;

// Offsets of the header bytes a target changes.
enum {
    LUAC_H_ENDIAN = 6,  // 1 little-endian, 0 big-endian
    LUAC_H_INT = 7,
    LUAC_H_SIZE = 8,
    LUAC_H_INSTR = 9,
    LUAC_H_NUMSIZE = 10,
    LUAC_H_INTEGRAL = 11  // 1 integers, 0 floating point
};

// Writer status when a value does not fit its field in the target (or the
// target asks for a field width that cannot be written).
constexpr int LUAC_ERR_TOOBIG = 101;

// What the writer produces. Field widths are in bytes.
struct DumpTargetInfo {
    int little_endian;
    int sizeof_int;           // 1, 2, 4 or 8
    int sizeof_strsize_t;     // 1, 2, 4 or 8
    int sizeof_lua_Number;    // integers: 1, 2, 4 or 8; floating point: 4 or 8
    int lua_Number_integral;  // header byte 11
    int is_arm_fpa;           // 8-byte doubles with their 32-bit halves exchanged
};

extern "C" {

// Reads one chunk from Z and returns its main prototype; every failure is
// raised as a syntax error "<name>: <reason> in precompiled chunk".
kv::Proto* luaU_undump(lua_State* L, kv::Stream* Z, kv::Buffer* buff, const char* name);

// Writes f for this system (little-endian, 4-byte fields, integer numbers).
// Returns 0, LUAC_ERR_TOOBIG, or the first non-zero result of the writer.
int luaU_dump(lua_State* L, const kv::Proto* f, lua_Writer w, void* data, int strip);

// Writes f for the target described by the arguments (see DumpTargetInfo).
int luaU_dump_crosscompile(lua_State* L, const kv::Proto* f, lua_Writer w, void* data, int strip, int little_endian,
                           int sizeof_int, int sizeof_strsize_t, int sizeof_lua_Number, int lua_Number_integral,
                           int is_arm_fpa);

// Writes the Lua function at stack index idx for a target (the host chunk
// compiler's entry: it needs no engine internals). Returns 1 when the value
// is not a Lua function, else as luaU_dump_crosscompile.
int luaU_dump_function(lua_State* L, int idx, lua_Writer w, void* data, int strip, const DumpTargetInfo* target);

// The 12 header bytes of this system's own chunks.
void luaU_header(char* h);

}  // extern "C"
