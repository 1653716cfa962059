// The interactive prompt's memory reserve (the front-end, lua.cpp, is its
// only user).
//
// A line at the prompt may fill the heap with data it keeps through a
// global. The line ends in "not enough memory", and then the next line,
// `t = nil` included, needs memory to become a string and a function: the
// data could never be let go. So the prompt keeps a reserve for its own
// work. It is a block of the runtime library's heap, not Lua data: neither
// collectgarbage('count') nor the memory limit sees it. When one of the
// prompt's own steps (making the line a string, joining a continuation
// line, compiling) fails for memory, the block goes back to the heap, a
// limit of EGC_ON_MEM_LIMIT below what is in use plus the reserve's size is
// raised to that for this step alone, and the step runs once more.
//
// No program ever gets the reserve. After the step the block is taken
// again if the heap has it; while it is out, the line runs bounded: it may
// use only memory that it (or the collector) frees first, the limit of
// EGC_ON_MEM_LIMIT held at what is in use when it starts. So once it has
// run and a full collection has taken back its function, the heap is no
// fuller than before the line was read, and the next line has the same
// room. After each bounded line the prompt collects fully and takes the
// block again as soon as the heap has it (after `t = nil`, at once).

#pragma once
#include "lua.h"

namespace prompt_reserve {

// Each session of lua_main has a reserve of its own: detach sets the
// running one aside (a session inside another keeps the outer one's) and
// reattach gives back the session's block and restores the one set aside.
void* detach();
void reattach(void* outer);

// True when the block is held (taken now, if the heap has it).
bool take();
bool held();

// A limit raised for one step, and the mode and limit to go back to.
struct LimitRaise {
    int mode;
    unsigned limit;
    bool raised;
};

// Gives the reserve to one of the prompt's steps; false when there is
// nothing to give (the block is out and no limit stands in the way).
bool give(lua_State* L, LimitRaise* r);
inline void give_end(lua_State* L, const LimitRaise& r) {
    if (r.raised) legc_set_mode(L, r.mode, r.limit);
}

// The bound on a line that runs while the block is out, and the mode and
// limit to go back to.
struct RunBound {
    bool on;
    int mode;
    unsigned limit;
    int bound_mode;
    unsigned bound_limit;
};
void bound_begin(lua_State* L, RunBound* b);
// A line that set the mode itself (kivo.egc_setup) keeps what it set; one
// that set only the limit (collectgarbage('setmemlimit')) keeps its limit.
void bound_end(lua_State* L, const RunBound& b);

}  // namespace prompt_reserve
