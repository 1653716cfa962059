// Calls: frames for native and Lua functions, protected calls, and the
// native-depth counter shared with the compiler and the chunk reader.
#pragma once
#include "state.h"

namespace kv {

// Calls the value at func with the values above it as arguments; leaves
// nresults results (LUA_MULTRET: all) from func upward. Counts one native
// level and raises "C stack overflow" at the limit.
void call_value(lua_State* L, TValue* func, int nresults);

// Prepares a call: a native function runs at once (its results are in
// place, or it yielded); a Lua function gets its frame and the caller runs
// the execution loop.
enum class CallKind : uint8_t { LUA, NATIVE, YIELDED };
CallKind precall(lua_State* L, TValue* func, int nresults);
// Moves the frame's results down to its function slot and pops the frame;
// returns false when the caller wanted all results (the top marks them).
bool postcall(lua_State* L, TValue* first_result);

// Runs fn in a protected call; on error restores the stack to `old_top`
// with the message there, and the call records, native depth and error
// handler as they were. Returns the status.
int protected_run(lua_State* L, void (*fn)(lua_State*, void*), void* ud, ptrdiff_t old_top, ptrdiff_t errfunc);

// Runs the debug hook for an event (nothing without a hook or inside one).
void call_hook(lua_State* L, int event, int line);

// Coroutines: resume runs or continues the thread L (the values on its top
// are the arguments or the yield's results); yield suspends it.
int resume(lua_State* L, int nargs);
int yield(lua_State* L, int nresults);

// Places the error value for status at `where`.
void set_error_value(lua_State* L, int status, TValue* where);

} // namespace kv
