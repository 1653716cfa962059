// Strings that never change (metamethod names, the memory message, library
// keys, common global names) kept in the read-only image. The interning
// lookup finds them before the RAM table; they carry MARK_FIXED and no
// white bit, so nothing marks, sweeps, frees or writes them.
#pragma once
#include "object.h"

namespace kv {

// The read-only string with this text and hash, or null.
String* rom_string_find(const char* s, size_t len, uint32_t hash);
// The metamethod names in event order (a table of constant addresses, so
// the execution loop's lookups of "__index" cost one load, not a call),
// and the memory-error message.
extern String* const rom_event_names[];
inline String* rom_event_name(int event) { return rom_event_names[event]; }
String* rom_memory_message();

}  // namespace kv
