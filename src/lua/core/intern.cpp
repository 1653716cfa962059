// The string table. Every string lives in exactly one bucket chain
// (Collectable::next), so strings are swept bucket by bucket instead of through
// the object list.
//
// Invariants: the bucket count is a power of two >= STRING_TABLE_MIN; the
// table is never resized while the collector sweeps strings or while
// GCFLAG_STRING_RESIZE is set (a resize that would start inside another is
// skipped); it grows before a new string is allocated, so no new string is
// ever reachable only from a local variable while the allocator runs.
#include <string.h>
#include "intern.h"
#include "heap.h"
#include "gc.h"
#include "romstr.h"

namespace kv {

static void relink(StringTable& t, int scan, int new_size);
static void split(StringTable& t, int old_size);
static void merge(StringTable& t, int new_size);

// Re-links every string into a table of new_size buckets, in place: grow the
// vector first (the new buckets empty), re-link, and shrink last.
void strtab_resize(lua_State* L, int new_size) {
    global_State* g = shared_state(L);
    StringTable& t = g->string_table;
    if (g->gcstate == static_cast<uint8_t>(GCPhase::SWEEP_STRINGS)) return;
    if (g->gcflags & GCFLAG_STRING_RESIZE) return;
    if (new_size == t.size) return;
    g->gcflags |= GCFLAG_STRING_RESIZE;
    int old_size = t.size;
    if (new_size > old_size) {
        // A failed growth is not an error: the chains just stay longer.
        void* p = g->frealloc(g->ud, t.buckets, old_size * sizeof(String*), new_size * sizeof(String*));
        if (p == nullptr) {
            g->gcflags &= static_cast<uint8_t>(~GCFLAG_STRING_RESIZE);
            return;
        }
        g->totalbytes += static_cast<uint32_t>((new_size - old_size) * sizeof(String*));
        String** grown = static_cast<String**>(p);
        for (int i = old_size; i < new_size; i++) grown[i] = nullptr;
        t.buckets = grown;
    }
    if (new_size == 2 * old_size) {
        split(t, old_size);
    } else if (2 * new_size == old_size) {
        merge(t, new_size);
    } else {
        int scan = old_size > new_size ? old_size : new_size;
        relink(t, scan, new_size);
    }
    if (new_size < old_size) {
        void* p = g->frealloc(g->ud, t.buckets, old_size * sizeof(String*), new_size * sizeof(String*));
        if (p != nullptr) {
            t.buckets = static_cast<String**>(p);
            g->totalbytes -= static_cast<uint32_t>((old_size - new_size) * sizeof(String*));
        } else {
            relink(t, old_size, old_size);  // keep the larger vector
            new_size = old_size;
        }
    }
    t.size = new_size;
    g->gcflags &= static_cast<uint8_t>(~GCFLAG_STRING_RESIZE);
}

// Rebuilds the chains of the first `scan` buckets for a table of new_size
// buckets, inside the same vector, from one detached list.
static void relink(StringTable& t, int scan, int new_size) {
    String* all = nullptr;
    for (int i = 0; i < scan; i++) {
        String* s = t.buckets[i];
        t.buckets[i] = nullptr;
        while (s) {
            String* next = static_cast<String*>(s->next);
            s->next = all;
            all = s;
            s = next;
        }
    }
    uint32_t mask = static_cast<uint32_t>(new_size - 1);
    while (all) {
        String* next = static_cast<String*>(all->next);
        uint32_t b = all->hash & mask;
        all->next = t.buckets[b];
        t.buckets[b] = all;
        all = next;
    }
}

// Doubling: each string either stays in its bucket i or moves to i +
// old_size, by the one bit the mask gains, so every chain splits in two in
// one walk and each string is visited once (a table of many strings spends
// its time in these visits, each a cache miss).
static void split(StringTable& t, int old_size) {
    uint32_t bit = static_cast<uint32_t>(old_size);
    for (int i = 0; i < old_size; i++) {
        prefetch_chain(t.buckets, i, old_size);
        String* o = t.buckets[i];
        t.buckets[i] = nullptr;  // bucket i + old_size is empty already
        String* stay = nullptr;  // the last string of each new chain
        String* move = nullptr;
        while (o) {
            String* next = static_cast<String*>(o->next);
            bool moves = (o->hash & bit) != 0;
            String*& last = moves ? move : stay;
            if (last)
                last->next = o;
            else
                t.buckets[moves ? i + old_size : i] = o;
            last = o;
            o = next;
        }
        if (stay) stay->next = nullptr;
        if (move) move->next = nullptr;
    }
}

// Halving: bucket i + new_size holds the strings that now belong to bucket
// i; its chain goes in front of bucket i's, so only the strings that move
// are visited.
static void merge(StringTable& t, int new_size) {
    for (int i = 0; i < new_size; i++) {
        String* moved = t.buckets[i + new_size];
        if (moved == nullptr) continue;
        t.buckets[i + new_size] = nullptr;
        String* tail = moved;
        while (tail->next) tail = static_cast<String*>(tail->next);
        tail->next = t.buckets[i];
        t.buckets[i] = moved;
    }
}

String* str_new(lua_State* L, const char* s, size_t len) {
    global_State* g = shared_state(L);
    uint32_t h = str_hash_text(s, len);
    StringTable& t = g->string_table;
    for (Collectable* o = t.buckets[h & static_cast<uint32_t>(t.size - 1)]; o; o = o->next) {
        String* ts = static_cast<String*>(o);
        if (ts->hash == h && str_len(ts) == len && memcmp(str_data(ts), s, len) == 0) {
            // A string the sweep has not reached yet but would free: revive it.
            if (is_white(ts) && !(ts->marked & g->white_bit) && !(ts->marked & MARK_FIXED)) ts->marked ^= MARK_WHITES;
            return ts;
        }
    }
    // The texts that never change live in the read-only image. The table
    // above is searched first: a text of the image is never made in RAM
    // (this search comes before any string is made), so a hit there is the
    // one string of that text, and the image is searched only for new texts.
    if (String* rs = rom_string_find(s, len, h)) return rs;
    if (len > UINT32_MAX - LONG_PREFIX - sizeof(String) - 1) mem_too_big(L);
    // Grow the table before the string exists: the resize may collect.
    if (t.count >= static_cast<uint32_t>(t.size) && t.size <= (1 << 29)) strtab_resize(L, t.size * 2);
    char* block = static_cast<char*>(mem_realloc(L, nullptr, 0, str_block_bytes(len)));
    String* ts;
    if (len >= LONG_LEN) {
        uint32_t n = static_cast<uint32_t>(len);
        memcpy(block + LONG_PREFIX - sizeof n, &n, sizeof n);
        ts = reinterpret_cast<String*>(block + LONG_PREFIX);
        ts->short_len = LONG_LEN;
    } else {
        ts = reinterpret_cast<String*>(block);
        ts->short_len = static_cast<uint16_t>(len);
    }
    ts->tt = LUA_TSTRING;
    ts->marked = g->white_bit;
    ts->hash = h;
    memcpy(str_chars(ts), s, len);
    str_chars(ts)[len] = '\0';
    // The allocation above may have resized the table: recompute the bucket.
    uint32_t b = h & static_cast<uint32_t>(t.size - 1);
    ts->next = t.buckets[b];
    t.buckets[b] = ts;
    t.count++;
    return ts;
}

String* str_new(lua_State* L, const char* s) { return str_new(L, s, strlen(s)); }

void strtab_free(lua_State* L) {
    global_State* g = shared_state(L);
    StringTable& t = g->string_table;
    for (int i = 0; i < t.size; i++) {
        prefetch_chain(t.buckets, i, t.size);
        Collectable* o = t.buckets[i];
        while (o) {
            Collectable* next = o->next;
            String* s = static_cast<String*>(o);
            size_t len = str_len(s);
            mem_realloc(L, str_block(s, len), str_block_bytes(len), 0);
            o = next;
        }
    }
    mem_free_array(L, t.buckets, t.size);
    t.buckets = nullptr;
    t.size = 0;
    t.count = 0;
}

}  // namespace kv
