// Messages built inside the core: the fixed set of conversions of the
// engine's format (%d and %f take a 32-bit number, %s, %c, %p, %%).
#pragma once
#include <stdarg.h>
#include "state.h"

namespace kv {

// Pushes the formatted text as a string and returns its characters.
const char* push_vfstring(lua_State* L, const char* fmt, va_list ap);
const char* push_fstring(lua_State* L, const char* fmt, ...);
// Writes a number in decimal; returns the length (buf holds >= 12 bytes).
int format_number(char* buf, lua_Number n);
// The same digits without the terminating zero (out holds >= 11 bytes), and
// their count alone.
int write_number(char* out, lua_Number n);
int number_length(lua_Number n);
// The chunk name as shown in messages (at most ID_SIZE bytes with the zero).
void chunk_id(char* out, const char* source, size_t size);

}  // namespace kv
