// Debug information of running code: current lines, positions for messages
// and the names of the variables a register was loaded from.
#pragma once
#include "state.h"

namespace kv {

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
