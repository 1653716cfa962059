// Debug information of running code: current lines, positions for messages
// and the names of the variables a register was loaded from.
#pragma once
#include "state.h"

namespace kv {

// Line information of a packed prototype: per instruction, one byte with
// the signed difference from the line of the instruction before (the first
// one's from line_defined), or LINE_ESCAPE and the line itself in the next
// four bytes (little-endian) when the difference does not fit in -127..127.
// Lines of a statement follow one another, so nearly every instruction
// costs one byte instead of an int.
constexpr uint8_t LINE_ESCAPE = 0x80;

// Reads the entries in order: `line` is the entry just read.
struct LineCursor {
    const uint8_t* at;
    int line;
    int next() {
        uint8_t b = *at++;
        if (b != LINE_ESCAPE) {
            line += static_cast<int8_t>(b);
        } else {
            line = static_cast<int>(at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24);
            at += 4;
        }
        return line;
    }
};
inline LineCursor line_cursor(const Proto* p) { return LineCursor{p->lines, p->line_defined}; }

// A long function (more than LONG_CODE instructions) keeps its line
// information in a block of its own (function.cpp), which starts with a
// check every LINE_CHECK_EVERY entries: the byte offset of entry
// k * LINE_CHECK_EVERY and the line of the entry before it, for k from 1.
// p->lines points past the checks, at the first entry. A line is then
// found by a walk of fewer than LINE_CHECK_EVERY entries from the check
// before it.
constexpr int LONG_CODE = 256;
constexpr int LINE_CHECK_EVERY = 64;
inline bool is_long_code(const Proto* p) { return p->code_size > LONG_CODE; }
struct LineCheck {
    int32_t offset;
    int32_t line;
};
inline int line_check_count(const Proto* p) {
    return is_long_code(p) && p->line_count > 0 ? (p->line_count - 1) / LINE_CHECK_EVERY : 0;
}
// Fills the checks before p->lines (a long function's entries are in place).
void line_checks_fill(Proto* p);

// Bytes the packed form of n int lines takes, and writing it.
size_t line_info_size(const int* lines, int n, int base);
void line_info_encode(uint8_t* out, const int* lines, int n, int base);
// Bytes the packed entries of p take (the checks not included).
size_t line_info_bytes(const Proto* p);
// The line of instruction pc of a packed prototype, 0 without information.
int line_at(const Proto* p, int pc);

int current_line(lua_State* L, CallRecord* ci);
int current_pc(lua_State* L, CallRecord* ci);
// Prepends "chunk:line: " of the running Lua function to the message on the
// stack top (nothing for a native frame).
void add_position(lua_State* L);
// Calls the error handler (if any) on the message on the top and raises
// LUA_ERRRUN.
[[noreturn]] void raise_with_handler(lua_State* L);
// Describes how the value in a register of the running function was
// obtained ("global", "local", "field", "method", "upvalue"), or null.
const char* variable_kind(lua_State* L, CallRecord* ci, int reg, const char** name);
const char* local_name(const Proto* p, int number, int pc);

} // namespace kv
