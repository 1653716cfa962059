// The string library's pattern matcher.
//
// A pattern is compiled into a short array of items (one per character
// class, capture bracket, back reference, %b, %f or end anchor), then run by
// a loop that keeps its alternatives on an explicit stack of choices instead
// of recursing: the C stack use of a match is the same for a pattern of three
// items as for one of ten thousand. The choice stack never holds more entries
// than the pattern has quantified items, because a pattern has no loops: every
// path through it visits each item at most once.
//
// Pattern errors are found while compiling, before any subject byte is read,
// so a malformed pattern is refused whatever it is matched against. Each run
// also has a budget of backtracking steps (large, and growing with the
// subject's length); a pattern whose backtracking exceeds it raises
// "pattern too complex" instead of keeping the board busy for hours.
//
// Everything a match needs lives in one Matcher on the caller's frame; only a
// pattern too big for its built-in room gets a block from the Lua heap (a
// userdata left on the stack, so it lives as long as the library call).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "lua.h"

namespace kivo::pattern {

constexpr int max_captures = 10;

enum class Op : uint8_t { Char, Any, Set, Open, Position, Close, BackRef, Balance, Frontier, End, Done };
enum class Rep : uint8_t { One, Star, Plus, Lazy, Optional };

// Four bytes, so that everyday patterns fit the matcher's built-in room.
struct Item {
    Op op;
    Rep rep;
    uint8_t a;  // Char: the byte; captures and BackRef: the capture index; Balance: opening byte
    uint8_t b;  // Balance: closing byte; Set, Frontier: number of the 256-bit membership map
                // (below class_maps: %a, %A and the like, in flash; then the pattern's own [sets])
};
constexpr int class_maps = 20;

struct Choice {
    const char* s;  // Star/Plus: where the run starts; Lazy/Optional: where to resume
    int32_t n;      // Star/Plus: the run length being tried (the next one is shorter)
    uint16_t pc;    // the quantified item
    uint8_t level;  // captures opened when the choice was made
    uint16_t open;  // captures still unfinished then (bit i: capture i)
};

struct Capture {
    const char* init;
    int32_t len;  // >= 0 closed; unfinished; position capture
};
constexpr int32_t cap_unfinished = -1;
constexpr int32_t cap_position = -2;

struct Matcher {
    lua_State* L;
    const char* src_init;  // the whole subject (frontiers look before a start position)
    const char* src_end;
    Item* items;
    uint8_t (*sets)[32];  // the pattern's [sets], from map number class_maps on
    Choice* choices;
    const Item* first;  // the first item that consumes a byte, when every match starts with one
    int lead;           // index of a leading greedy run that lets a failure skip ahead, or -1
    const char* retry;  // after a failed match_at: the first start that may still match
    uint32_t budget;    // backtracking steps left
    int level;          // captures of the last successful match
    Capture cap[max_captures];
    // Built-in room, enough for everyday patterns.
    static constexpr int local_items = 24, local_sets = 2, local_choices = 6;
    Item item_room[local_items];
    uint8_t set_room[local_sets][32];
    Choice choice_room[local_choices];
};

// Compiles pattern p (length lp; a leading '^' is an ordinary byte here, the
// callers strip the anchor). Raises the pattern's error. May push one
// userdata onto the Lua stack.
void compile(Matcher& m, lua_State* L, const char* p, size_t lp);

// Sets the subject and the run's backtracking budget.
void set_subject(Matcher& m, const char* s, size_t ls, const char* from);

// Matches at s; returns the end of the match or null. After a failure,
// m.retry is the next start worth trying (s + 1 or later; it may lie past
// the subject's end, when no start left can match).
const char* match_at(Matcher& m, const char* s);

// The first position at or after s where a match can start, or null when
// none is left.
const char* next_candidate(const Matcher& m, const char* s);

// Pushes capture i of the last match (the whole match s..e when the pattern
// has no captures and i is 0); raises "invalid capture index" otherwise.
void push_capture(Matcher& m, int i, const char* s, const char* e);

// Pushes what the last match gives a Lua caller: every capture, or the
// whole match s..e when there are none and s is not null; returns how
// many.
int push_match(Matcher& m, const char* s, const char* e);

}  // namespace kivo::pattern
