// Debug information of running code: current lines, positions for messages
// and the names of the variables a register was loaded from.
#pragma once
#include "state.h"

namespace kv {

// Line information of a packed prototype: runs of instructions on one
// line, in order. A run starts with one byte: its low five bits hold the
// number of its instructions less one (1 to 32), its top three bits how
// its line follows from the line before (the first run's from
// line_defined): 0 to 5 a difference of -1 to 4 (the kind less one),
// LINE_NEAR a difference in the signed byte that follows, LINE_FAR the
// line itself in the four bytes that follow (little-endian). The
// instructions of a statement share a line and statements follow one
// another, so a statement of any length costs about one byte.
// A run never crosses an instruction whose number is a multiple of
// LINE_CHECK_EVERY: a long function's checks (below) land on run starts.
constexpr int LINE_RUN_MAX = 32;
constexpr int LINE_NEAR = 6;
constexpr int LINE_FAR = 7;
constexpr int LINE_CHECK_EVERY = 64;

// Reads the lines of the instructions in order: next() gives the line of
// the next instruction.
struct LineCursor {
    const uint8_t* at;  // the next run's first byte
    int line;           // the line of the instruction read last
    int left = 0;       // instructions of the current run not yet read
    int next() {
        if (left == 0) {
            uint8_t b = *at++;
            left = (b & (LINE_RUN_MAX - 1)) + 1;
            int kind = b >> 5;
            if (kind < LINE_NEAR) {
                line += kind - 1;
            } else if (kind == LINE_NEAR) {
                line += static_cast<int8_t>(*at++);
            } else {
                line = static_cast<int>(at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24);
                at += 4;
            }
        }
        left--;
        return line;
    }
};
inline LineCursor line_cursor(const Proto* p) { return LineCursor{p->lines, p->line_defined}; }

// Writes runs one instruction at a time (the compiler as it emits, the
// chunk reader from a chunk's lines). `out` has room for 5 more bytes, or
// is null to count the bytes only.
struct LineRuns {
    int bytes;        // bytes written
    int line;         // the line of the newest run
    int line_before;  // the line before it
    int run_start;    // its first byte; -1: it cannot be extended
    int run_count;    // its instructions
    void add(uint8_t* out, int pc, int l) {
        if (run_start >= 0 && l == line && run_count < LINE_RUN_MAX && pc % LINE_CHECK_EVERY != 0) {
            if (out) out[run_start]++;  // the count less one, in the low bits
            run_count++;
        } else {
            start_run(out, l);
        }
    }
    void start_run(uint8_t* out, int l);
    // Takes back the newest instruction (its line is about to be set again).
    void drop_last(uint8_t* out) {
        if (run_count > 1) {
            if (out) out[run_start]--;
            run_count--;
        } else {
            bytes = run_start;
            line = line_before;
            run_start = -1;
            run_count = 0;
        }
    }
};
// Runs from `base` (the line the first run's difference is taken from).
inline LineRuns line_runs(int base) { return LineRuns{0, base, base, -1, 0}; }

// A long function (more than LONG_CODE instructions) keeps its line
// information in a block of its own (function.cpp), which starts with a
// check every LINE_CHECK_EVERY instructions: the byte offset of the run
// that starts at instruction k * LINE_CHECK_EVERY and the line before it,
// for k from 1. p->lines points past the checks, at the first run. A line
// is then found by a walk of fewer than LINE_CHECK_EVERY instructions
// from the check before it.
constexpr int LONG_CODE = 256;
inline bool is_long_code(const Proto* p) { return p->code_size > LONG_CODE; }
struct LineCheck {
    int32_t offset;
    int32_t line;
};
inline int line_check_count(const Proto* p) {
    return is_long_code(p) && p->line_count > 0 ? (p->line_count - 1) / LINE_CHECK_EVERY : 0;
}
// Fills the checks before p->lines (a long function's runs are in place).
void line_checks_fill(Proto* p);

// Bytes the packed form of n int lines takes, and writing it.
size_t line_info_size(const int* lines, int n, int base);
void line_info_encode(uint8_t* out, const int* lines, int n, int base);
// Bytes the packed runs of p take (the checks not included).
size_t line_info_bytes(const Proto* p);

// The name of a value's type by its tag ("no value" for none or a tag
// beyond the known ones).
const char* type_name(int tag);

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

}  // namespace kv
