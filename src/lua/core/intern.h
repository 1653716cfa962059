// The string table: every string is interned in one hash table of buckets
// chained through Collectable::next.
#pragma once
#include "state.h"

namespace kv {

// Interns a text (raises the memory error on failure). Equal texts give the
// same object.
String* str_new(lua_State* L, const char* s, size_t len);
String* str_new(lua_State* L, const char* s);
// FNV-1a over the whole text when short; a long text hashes its length, its
// first and last 16 bytes and 16 bytes spread evenly over the middle, so the
// cost stays flat however long the string is. (constexpr: the read-only
// strings carry their hash from the compiler.)
constexpr uint32_t str_hash_text(const char* s, size_t len) {
    uint32_t h = 2166136261u ^ static_cast<uint32_t>(len);
    auto mix = [&h](unsigned char c) { h = (h ^ c) * 16777619u; };
    if (len <= static_cast<size_t>(HASH_SAMPLE_LIMIT)) {
        for (size_t i = 0; i < len; i++) mix(static_cast<unsigned char>(s[i]));
        return h;
    }
    for (size_t i = 0; i < 16; i++) mix(static_cast<unsigned char>(s[i]));
    size_t step = (len - 32) / 16 + 1;
    for (size_t i = 16; i < len - 16; i += step) mix(static_cast<unsigned char>(s[i]));
    for (size_t i = len - 16; i < len; i++) mix(static_cast<unsigned char>(s[i]));
    return h;
}
void strtab_resize(lua_State* L, int new_size);
// A walk over the whole table (resize, sweep, close) asks this many buckets
// ahead for the first string of that chain, so that the cache misses of
// several strings overlap; on the board, which has no data cache, it asks
// for nothing.
constexpr int STRING_PREFETCH = sizeof(void*) == 8 ? 8 : 0;
// (always_inline: GCC 12 drops a prefetch from a function it inlines on its own)
[[gnu::always_inline]] inline void prefetch_chain(String* const* buckets, int at, int size) {
    if constexpr (STRING_PREFETCH > 0) {
        if (at + STRING_PREFETCH < size) __builtin_prefetch(buckets[at + STRING_PREFETCH]);
    }
}
void strtab_free(lua_State* L);

}  // namespace kv
