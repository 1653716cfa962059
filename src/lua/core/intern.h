// The string table: every string is interned in one hash table of buckets
// chained through GCObject::next.
#pragma once
#include "state.h"

namespace kv {

// Interns a text (raises the memory error on failure). Equal texts give the
// same object.
String* str_new(lua_State* L, const char* s, size_t len);
String* str_new(lua_State* L, const char* s);
uint32_t str_hash_text(const char* s, size_t len);
void strtab_resize(lua_State* L, int new_size);
void strtab_free(lua_State* L);

} // namespace kv
