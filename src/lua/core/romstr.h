// Strings that never change (metamethod names, the memory message, library
// keys, common global names) kept in the read-only image. The interning
// lookup finds them before the RAM table; they carry MARK_FIXED and no
// white bit, so nothing marks, sweeps, frees or writes them.
#pragma once
#include "object.h"

namespace kv {

// The read-only string with this text and hash, or null.
String* rom_string_find(const char* s, size_t len, uint32_t hash);
// The metamethod names in event order, and the memory-error message.
String* rom_event_name(int event);
String* rom_memory_message();

} // namespace kv
