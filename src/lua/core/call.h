// Calls: frames for native and Lua functions, protected calls, and the
// native-depth counter shared with the compiler and the chunk reader.
#pragma once
#include "state.h"

namespace kv {

// Calls the value at func with the values above it as arguments; leaves
// nresults results (LUA_MULTRET: all) from func upward. Counts one native
// level and raises "C stack overflow" at the limit.
void call_value(lua_State* L, TValue* func, int nresults);

// Prepares a call: a native function runs at once and true is returned
// (its results are in place); a Lua function gets its frame and false is
// returned (the caller runs the execution loop).
bool precall(lua_State* L, TValue* func, int nresults);
// Moves the frame's results down to its function slot and pops the frame;
// returns false when the caller wanted all results (the top marks them).
bool postcall(lua_State* L, TValue* first_result);

// Runs fn in a protected call; on error restores the stack to `old_top`
// with the message there, and the call records, native depth and error
// handler as they were. Returns the status.
int protected_run(lua_State* L, void (*fn)(lua_State*, void*), void* ud, ptrdiff_t old_top, ptrdiff_t errfunc);

// Places the error value for status at `where`.
void set_error_value(lua_State* L, int status, TValue* where);

// The execution loop of Lua frames; runs until the frame that started it
// (and `depth` nested Lua calls) returns. Set by the execution loop's file.
using ExecuteFn = void (*)(lua_State* L, int depth);
extern ExecuteFn execute_hook;

} // namespace kv
