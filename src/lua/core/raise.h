// Raising errors and running protected code.
//
// Errors unwind with longjmp to the innermost CatchRecord. Raising first
// clears the raising thread's stack-pinned bit and the collector-blocked
// bit. No object with a destructor may live in a frame an error crosses.
#pragma once
#include "state.h"

namespace kv {

// Unwinds to the nearest protected call with status; the error value is on
// the stack top (the memory and error-handler statuses set their own).
[[noreturn]] void throw_error(lua_State* L, int status);

using ProtectedFn = void (*)(lua_State* L, void* ud);
// Runs fn(L, ud) under a catch record; returns 0 or the error status. The
// stack, call records and native depth are NOT restored here (callers that
// need it do so from what they saved).
int run_protected(lua_State* L, ProtectedFn fn, void* ud);

// Raises a runtime error with the current position ("chunk:line: ") in
// front of the formatted message.
[[noreturn]] void runtime_error(lua_State* L, const char* fmt, ...);

// Type errors naming the variable where the code tells it.
[[noreturn]] void type_error(lua_State* L, const TValue* v, const char* op);
[[noreturn]] void concat_error(lua_State* L, const TValue* a, const TValue* b);
[[noreturn]] void arith_error(lua_State* L, const TValue* a, const TValue* b);
[[noreturn]] void order_error(lua_State* L, const TValue* a, const TValue* b);

}  // namespace kv

extern "C" [[noreturn]] void luaG_runerror(lua_State* L, const char* fmt, ...);
