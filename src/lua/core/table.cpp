// Tables. Integer keys 1..array_size live in the array part; every other
// key lives in the hash part, a vector of node_count nodes (object.h says
// when that is not a power of two). A key's main position is
//   number: (unsigned)key % ((nodes - 1) | 1)   (so 0 -> node 0)
//   string: its hash (object.h); boolean: its value; pointers: a mix of
//   their address, modulo like numbers.
//
// Collisions: coalesced chains. Every key is reachable from its main
// position by following the nodes' links (1 + index of the next node; 0 ends
// the chain); a chain may pass through keys of other main positions, which
// costs a comparison and nothing else. A new key takes its main position
// when that node is empty; otherwise it takes a free node and is linked in
// right after its main position. Free nodes are found by a cursor,
// `free_top`, that walks down the vector once per vector: nodes never become
// empty again (a cleared value leaves a dead key, kept in its chain so that
// lookups pass it and `next` can continue from it), so everything at or
// above the cursor is taken. When a key needs a free node and the cursor
// finds none, the table is resized, which drops the dead keys. A miss costs
// the length of one chain, never a scan of the vector, even in a full table.
//
// Sizing (at a resize): the array part becomes the largest power of two n
// such that more than n/2 of the keys 1..n are present (an array filled in
// order grows by half instead, rehash says when), the hash part the
// smallest power of two that holds the other keys and the one being added.
//
// Resizing is done in place (table_resize says how), so that a table never
// holds two node vectors at once.
#include <string.h>
#include <bit>
#include "table.h"
#include "heap.h"
#include "raise.h"
#include "gc.h"

namespace kv {

const TValue nil_value = {{nullptr}, LUA_TNIL};
HashNode empty_hash_part = {};
static HashNode* const dummy_node = &empty_hash_part;

static inline bool has_dummy(const Table* t) { return !has_hash_part(t); }
static inline uint32_t node_mask(const Table* t) { return t->hash_mask; }

static inline uint32_t main_index_num(const Table* t, lua_Number n) {
    if (n == 0) return 0;  // a common key (0-based arrays); spares the division
    uint32_t mask = node_mask(t);
    if (mask == 0) return 0;  // one node (or none: a table without a hash part); no division
    return static_cast<uint32_t>(n) % ((mask + t->extra_nodes) | 1u);
}
static inline uint32_t pointer_hash(const void* p) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return static_cast<uint32_t>(a ^ (a >> 9));
}
static inline uint32_t main_index(const Table* t, const TValue* k) {
    if (k->tt == LUA_TSTRING) return string_of(k)->hash & node_mask(t);
    switch (k->tt) {
    case LUA_TNUMBER: return main_index_num(t, k->value.n);
    case LUA_TBOOLEAN: return static_cast<uint32_t>(k->value.b) & node_mask(t);
    default: return (pointer_hash(k->value.p) % ((node_mask(t) + t->extra_nodes) | 1u));
    }
}

// Whether node n holds key k (dead or alive). Numbers and booleans compare
// only the part of the word they use.
static inline bool node_holds(const HashNode* n, const TValue* k) {
    if (node_key_tag(n) != k->tt) return false;
    switch (k->tt) {
    case LUA_TNUMBER: return n->key.n == k->value.n;
    case LUA_TBOOLEAN: return n->key.b == k->value.b;
    default: return n->key.p == k->value.p;
    }
}

// Finds the node holding key (dead or alive), or null.
static HashNode* find_node(const Table* t, const TValue* key) {
    for (HashNode* nd = &t->nodes[main_index(t, key)]; nd; nd = chain_next(t, nd))
        if (node_holds(nd, key)) return nd;
    return nullptr;
}

HashNode* find_str_chain(const Table* t, const String* k, const HashNode* from) {
    for (HashNode* nd = chain_next(t, from); nd; nd = chain_next(t, nd))
        if (nd->key.gc == k && node_key_tag(nd) == LUA_TSTRING) return nd;
    return nullptr;
}

[[gnu::always_inline]] static inline HashNode* find_num(const Table* t, lua_Number k) {
    for (HashNode* nd = &t->nodes[main_index_num(t, k)]; nd; nd = chain_next(t, nd))
        if (nd->key.n == k && node_key_tag(nd) == LUA_TNUMBER) return nd;
    return nullptr;
}

const TValue* table_get_int_hash(Table* t, lua_Number key) {
    if (is_record(t)) return &nil_value;
    HashNode* n = find_num(t, key);
    return n ? &n->val : &nil_value;
}

const TValue* table_get_any(Table* t, const TValue* key) {
    if (key->tt == LUA_TNUMBER) return table_get_int(t, key->value.n);
    if (key->tt == LUA_TSTRING) return table_get_str(t, string_of(key));
    return table_get_other(t, key);
}

const TValue* table_get_other(Table* t, const TValue* key) {
    if (key->tt == LUA_TNIL || is_record(t)) return &nil_value;
    HashNode* n = find_node(t, key);
    return n ? &n->val : &nil_value;
}

// ---- inserting and resizing -------------------------------------------------

static inline void set_node_key(HashNode* n, const TValue* key, uint32_t link) {
    n->key = key->value;
    set_node_tag_link(n, key->tt, link);
}

// Places a key known to be absent, with a nil value; null when it needs a
// free node and there is none. No allocation.
static HashNode* place_key(Table* t, const TValue* key) {
    HashNode* mp = &t->nodes[main_index(t, key)];
    if (node_is_free(mp)) {
        set_node_key(mp, key, 0);
        set_nil(&mp->val);
        return mp;
    }
    HashNode* f = nullptr;
    while (t->free_top > 0) {
        HashNode* n = &t->nodes[--t->free_top];
        if (node_is_free(n)) {
            f = n;
            break;
        }
    }
    if (f == nullptr) return nullptr;
    // Linked right after the main position: chain order does not matter.
    set_node_key(f, key, node_link(mp));
    set_node_link(mp, static_cast<uint32_t>(f - t->nodes + 1));
    set_nil(&f->val);
    return f;
}

// A node whose entry is still to be re-linked during a resize carries this
// link (beyond any real node index).
constexpr uint32_t UNPLACED = ~0u >> NODE_LINK_SHIFT;
static inline bool is_unplaced(const HashNode* n) { return node_link(n) == UNPLACED; }

// Re-links, in place and without allocating, the entries that the first
// `used` nodes held under the old size into chains for the vector's current
// size (node_count(t), which may be smaller than `used`: then the entries
// above it move down). Dead keys are dropped and integer keys that now fit
// the array part move there. Every entry is marked unplaced first; then each
// one in turn is taken in hand and put at its main position, displacing an
// unplaced entry there (which is taken in hand next), or into a node from
// the free cursor linked after the main position (an unplaced entry found by
// the cursor is displaced likewise). A placed entry never moves again, so
// the cursor keeps its invariant, and the work is one placement per entry.
static void relink(Table* t, int used) {
    HashNode* nodes = t->nodes;
    int live = 0;
    for (int i = 0; i < used; i++) {
        HashNode* n = &nodes[i];
        if (node_is_free(n)) continue;
        if (!is_nil(&n->val) && node_key_tag(n) == LUA_TNUMBER && in_array(t, n->key.n))
            t->array[n->key.n - 1] = n->val;
        else if (!is_nil(&n->val)) {
            set_node_link(n, UNPLACED);
            live++;
            continue;
        }
        set_node_tag_link(n, LUA_TNIL, 0);
        set_nil(&n->val);
    }
    t->free_top = has_dummy(t) ? 0 : node_count(t);
    if (live == 0) return;
    for (int i = 0; i < used; i++) {
        if (!is_unplaced(&nodes[i])) continue;
        HashNode hand = nodes[i];
        set_node_tag_link(&nodes[i], LUA_TNIL, 0);
        set_nil(&nodes[i].val);
        for (;;) {
            TValue k = node_key(&hand);
            HashNode* mp = &nodes[main_index(t, &k)];
            HashNode* dest;
            uint32_t link = 0;
            if (node_is_free(mp) || is_unplaced(mp)) {
                dest = mp;
            } else {
                do dest = &nodes[--t->free_top];
                while (!node_is_free(dest) && !is_unplaced(dest));
                link = node_link(mp);
                set_node_link(mp, static_cast<uint32_t>(dest - nodes + 1));
            }
            HashNode displaced = *dest;
            dest->val = hand.val;
            dest->key = hand.key;
            set_node_tag_link(dest, node_key_tag(&hand), link);
            if (node_is_free(&displaced)) break;
            hand = displaced;
        }
    }
}

// Resizes both parts in place. The array part is grown first and shrunk
// last. A growing node vector is reallocated while the table still
// describes the old one (a collection inside the reallocation sees every
// entry through the table); the entries are then re-linked inside it with
// no allocation; entries leaving the array part are placed next; and a
// shrinking vector is reallocated last, when the table already describes
// only the nodes that stay.
// exact: the hash part gets nhash nodes, when that is at most
// MAX_EXTRA_NODES above a power of two, rather than the next power of two.
static void resize_parts(lua_State* L, Table* t, int narray, int nhash, bool exact) {
    int old_array = t->array_size;
    int log = nhash > 0 ? std::bit_width(static_cast<uint32_t>(nhash - 1)) : 0;
    if (log > MAX_HASH_LOG || narray > (1 << MAX_ARRAY_LOG)) runtime_error(L, "table overflow");
    if (narray > old_array) {
        if (narray <= t->inline_slots) {
            // Still fits the slots after the header (the array is there).
        } else if (array_is_inline(t)) {
            // Leaves the header's slots: the new block is filled before the
            // table points at it, so a collection inside the request still
            // sees the entries where they are.
            TValue* a = mem_new_array<TValue>(L, static_cast<size_t>(narray));
            for (int i = 0; i < old_array; i++) a[i] = t->array[i];
            t->array = a;
        } else {
            mem_resize_array(L, t->array, static_cast<size_t>(old_array), static_cast<size_t>(narray));
        }
        for (int i = old_array; i < narray; i++) set_nil(&t->array[i]);
        t->array_size = narray;
    }
    int old_count = has_dummy(t) ? 0 : node_count(t);
    bool was_inline = old_count > 0 && nodes_are_inline(t);
    int new_count = nhash > 0 ? 1 << log : 0;
    if (exact && nhash - static_cast<int>(std::bit_floor(static_cast<uint32_t>(nhash))) <= MAX_EXTRA_NODES)
        new_count = nhash;
    if (new_count > 0 && new_count <= t->inline_nodes && (was_inline || old_count == 0)) {
        // The header's nodes serve: no allocation.
        if (!was_inline) t->nodes = inline_node_area(t);
        for (int i = old_count; i < new_count; i++) {
            set_node_tag_link(&t->nodes[i], LUA_TNIL, 0);
            set_nil(&t->nodes[i].val);
        }
    } else if (was_inline && new_count > old_count) {
        // Leaves the header's nodes: the new vector is filled before the
        // table points at it, so a collection inside the request still sees
        // the entries where they are.
        HashNode* v = mem_new_array<HashNode>(L, static_cast<size_t>(new_count));
        for (int i = 0; i < old_count; i++) v[i] = t->nodes[i];
        for (int i = old_count; i < new_count; i++) {
            set_node_tag_link(&v[i], LUA_TNIL, 0);
            set_nil(&v[i].val);
        }
        t->nodes = v;
    } else if (new_count > old_count) {
        HashNode* v = old_count ? t->nodes : nullptr;
        if (v)
            mem_resize_array(L, v, static_cast<size_t>(old_count), static_cast<size_t>(new_count));
        else
            v = mem_new_array<HashNode>(L, static_cast<size_t>(new_count));
        for (int i = old_count; i < new_count; i++) {
            set_node_tag_link(&v[i], LUA_TNIL, 0);
            set_nil(&v[i].val);
        }
        t->nodes = v;
    }
    // From here to the shrinking reallocations nothing allocates.
    if (new_count > 0) {
        uint32_t power = std::bit_floor(static_cast<uint32_t>(new_count));
        t->hash_mask = power - 1;
        t->extra_nodes = static_cast<uint8_t>((new_count - power) & MAX_EXTRA_NODES);
    }
    if (old_count > 0 || new_count > 0) relink(t, old_count);  // with no hash part left, every entry goes to the array
    if (narray < old_array) {
        // The sizes leave a node for every entry that leaves the array.
        t->array_size = narray;
        for (int i = narray; i < old_array; i++) {
            if (!is_nil(&t->array[i])) {
                TValue k;
                set_number(&k, i + 1);
                place_key(t, &k)->val = t->array[i];
            }
        }
    }
    if (new_count < old_count) {
        HashNode* v = t->nodes;
        if (new_count == 0) {
            t->nodes = dummy_node;
            t->extra_nodes = 0;
            t->hash_mask = 0;
            t->free_top = 0;
            if (!was_inline) mem_free_array(L, v, static_cast<size_t>(old_count));
        } else if (was_inline) {
            // The header's nodes stay; those above the new count go unused.
        } else {
            mem_resize_array(L, v, static_cast<size_t>(old_count), static_cast<size_t>(new_count));
            t->nodes = v;
        }
    }
    if (narray < old_array && old_array > t->inline_slots) {
        TValue* a = t->array;
        if (narray <= t->inline_slots && t->inline_slots > 0) {
            // Back into the header's slots; a free never collects.
            for (int i = 0; i < narray; i++) inline_array(t)[i] = a[i];
            t->array = inline_array(t);
            mem_free_array(L, a, static_cast<size_t>(old_array));
        } else {
            // array_size already says narray, so a collection inside the
            // reallocation traverses only the entries that stay.
            mem_resize_array(L, a, static_cast<size_t>(old_array), static_cast<size_t>(narray));
            t->array = a;
        }
    }
}

void table_resize(lua_State* L, Table* t, int narray, int nhash) {
    if (is_record(t)) record_to_general(L, t, 0);
    resize_parts(L, t, narray, nhash, false);
}

// Integer keys are counted by slices: slice 0 is the key 1, slice l >= 1
// the keys 2^(l-1)+1 .. 2^l, so nums[l] says how many keys an array of 2^l
// gains over one of 2^(l-1).
static inline void count_int_key(lua_Number k, uint32_t* nums, int* total) {
    if (k >= 1 && k <= (1 << MAX_ARRAY_LOG)) {
        nums[std::bit_width(static_cast<uint32_t>(k - 1))]++;
        (*total)++;
    }
}

// The live entries of the array part, counted slice by slice.
static int count_array(const Table* t, uint32_t* nums) {
    int total = 0;
    int i = 0;  // index of the next key (key i + 1)
    for (int l = 0, end = 1; i < t->array_size; l++, end *= 2) {
        int stop = end < t->array_size ? end : t->array_size;
        int c = 0;
        for (; i < stop; i++) c += !is_nil(&t->array[i]);
        nums[l] += static_cast<uint32_t>(c);
        total += c;
    }
    return total;
}

// Below this size an array filled in order grows to the next power of two.
constexpr int ARRAY_STEP_MIN = 8;

static void rehash(lua_State* L, Table* t, const TValue* extra) {
    uint32_t nums[MAX_ARRAY_LOG + 1] = {};
    int int_keys = count_array(t, nums);
    int in_old_array = int_keys;
    int all = int_keys;
    if (!has_dummy(t)) {
        for (int i = 0; i < node_count(t); i++) {
            HashNode* n = &t->nodes[i];
            if (is_nil(&n->val)) continue;
            all++;
            if (node_key_tag(n) == LUA_TNUMBER) count_int_key(n->key.n, nums, &int_keys);
        }
    }
    all++;
    if (extra->tt == LUA_TNUMBER) count_int_key(extra->value.n, nums, &int_keys);
    int na = 0, in_array = 0, acc = 0;
    for (int l = 0, twotol = 1; l <= MAX_ARRAY_LOG && twotol / 2 < int_keys; l++, twotol *= 2) {
        acc += static_cast<int>(nums[l]);
        if (acc > twotol / 2) {
            na = twotol;
            in_array = acc;
        }
    }
    // An array filled in order (the new key is the one after a full array
    // part) grows by half its size rather than to the next power of two: a
    // 10000-item array holds 11623 slots, not 16384. More than half of the
    // keys 1..na are present, as the sizing rule asks. Integer keys of the
    // hash part that the larger array takes are not counted out of the hash
    // part's size: it may come out a little large, never too small.
    int n = t->array_size;
    if (extra->tt == LUA_TNUMBER && extra->value.n == n + 1 && in_old_array == n && n >= ARRAY_STEP_MIN &&
        n + n / 2 < na) {
        na = n + n / 2;
        in_array = n + 1;
    }
    table_resize(L, t, na, all - in_array);
}

// The slot of a key that no node holds: placed, after a resize if the hash
// part has no room.
static TValue* new_key(lua_State* L, Table* t, const TValue* key) {
    HashNode* n = has_dummy(t) ? nullptr : place_key(t, key);
    if (n == nullptr) {
        rehash(L, t, key);
        // The key may now belong to the array part.
        if (key->tt == LUA_TNUMBER && in_array(t, key->value.n)) return &t->array[key->value.n - 1];
        // The resize left a node for it.
        n = place_key(t, key);
    }
    barrier_table(L, t, key);
    return &n->val;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(Table, array) == RECORD_HEAD_BYTES, "a record's values start where the array pointer is");
#pragma GCC diagnostic pop
static_assert(RECORD_HEAD_BYTES + RECORD_MIN_FIELDS * sizeof(TValue) >= sizeof(Table),
              "the general header fits a record's block");

// The node vector (a power of two, as a resize would size it) is allocated
// while the table is still a record, so a collection inside the request
// sees it whole; the rest allocates nothing. The header's fields overwrite
// the first values, which are copied out first; the values' room after the
// header becomes inline_slots array slots. gray_link stays where it is, so
// a record on a gray list stays on it.
void record_to_general(lua_State* L, Table* t, int extra) {
    int n = record_count(t);
    int want = n + extra;
    int count = static_cast<int>(std::bit_ceil(static_cast<uint32_t>(want)));
    HashNode* v = mem_new_array<HashNode>(L, static_cast<size_t>(count));
    Shape* s = t->shape;
    TValue vals[RECORD_MAX_FIELDS];
    for (int i = 0; i < n; i++) vals[i] = record_values(t)[i];
    for (int i = 0; i < count; i++) {
        set_node_tag_link(&v[i], LUA_TNIL, 0);
        set_nil(&v[i].val);
    }
    t->marked &= static_cast<uint8_t>(~MARK_SHAPED);
    t->meta = s->metatable;
    t->array_size = 0;
    t->array = t->inline_slots > 0 ? inline_array(t) : nullptr;
    for (int i = 0; i < t->inline_slots; i++) set_nil(&inline_array(t)[i]);
    t->nodes = v;
    t->hash_mask = static_cast<uint32_t>(count - 1);
    t->extra_nodes = 0;
    t->free_top = count;
    // Keys whose value is nil stay as dead keys, so that `next` can go on
    // from one of them; the next resize drops them.
    for (int i = 0; i < n; i++) {
        TValue k;
        set_string(&k, s->keys[i]);
        place_key(t, &k)->val = vals[i];
    }
}

// absent_tm caches which metamethod names a metatable lacks: only a string
// key can change that, so only string keys clear it.
TValue* table_set_int(lua_State* L, Table* t, lua_Number key) {
    if (in_array(t, key)) return &t->array[key - 1];
    return table_set_int_hash(L, t, key);
}

TValue* table_set_int_hash(lua_State* L, Table* t, lua_Number key) {
    if (is_record(t)) record_to_general(L, t, 1);
    HashNode* n = find_num(t, key);
    if (n) return &n->val;
    TValue k;
    set_number(&k, key);
    return new_key(L, t, &k);
}

TValue* table_set_str(lua_State* L, Table* t, String* key) {
    t->absent_tm = 0;
    forget_index_table(L, t);
    if (is_record(t)) {
        // A key of the shape has its slot, even while its value is nil.
        if (TValue* slot = record_slot(t, key)) return slot;
        record_to_general(L, t, 1);
    }
    HashNode* n = find_str(t, key);
    if (n) return &n->val;
    TValue k;
    set_string(&k, key);
    return new_key(L, t, &k);
}

TValue* table_set_other(lua_State* L, Table* t, const TValue* key) {
    if (key->tt == LUA_TNIL) runtime_error(L, "table index is nil");
    if (is_record(t)) record_to_general(L, t, 1);
    HashNode* n = find_node(t, key);
    if (n) return &n->val;
    return new_key(L, t, key);
}

// A small array part (a constructor of up to MAX_INLINE_SLOTS items, the
// common record-like table) is allocated with the header in one block
// (table_block_size): one request and one free instead of two, and no
// second block's overhead. It stays there while it fits; a larger array
// part gets a block of its own and the header's slots wait, unused, for the
// part to shrink back.

// A table with parts of their own to allocate.
[[gnu::noinline]] static Table* new_table_with_parts(lua_State* L, int narray, int nhash) {
    int slots = narray > 0 && narray <= MAX_INLINE_SLOTS ? narray : 0;
    Table* t = table_new_block(L, slots);
    // No root reaches the new table while its parts are allocated: the
    // fixed bit keeps a collection inside those allocations from freeing
    // it. The table also goes on the list of tables being built (its gray
    // link is free: nothing can reach it to mark it), so that an error out
    // of those allocations hands it back to the collector
    // (release_tables_built, called where the error is caught).
    global_State* g = shared_state(L);
    t->marked |= MARK_FIXED;
    t->gray_link = g->tables_building;
    g->tables_building = t;
    resize_parts(L, t, narray, nhash, true);
    g->tables_building = static_cast<Table*>(t->gray_link);
    t->gray_link = nullptr;
    unfix_new_table(L, t);
    return t;
}

// The common table (an empty one, or a constructor of a few items) is one
// block; a larger one, or one with a hash part, takes the path that
// allocates its parts.
// Only the execution loop's constructors put a hash part in the header's
// block (table_fits_one_block): a size given through the API is a hint
// that the keys often outgrow, which would leave the header's nodes unused.
Table* table_new(lua_State* L, int narray, int nhash) {
    if (nhash > 0 || narray > MAX_INLINE_SLOTS) return new_table_with_parts(L, narray, nhash);
    return table_new_block(L, narray > 0 ? narray : 0);
}


#if KV_INDEX_CACHE
void cache_index_table(lua_State* L, Table* mt, Table* index) {
    // A record is never cached, so a cached table is a general one for
    // good (a table never becomes a record): lookups in it skip the test.
    if (is_record(index)) return;
    global_State* g = shared_state(L);
    IndexCacheEntry* e = index_cache_slot(g, mt);
    if (e->metatable != nullptr) drop_index_entry(g, e->metatable);
    e->metatable = mt;
    e->index = index;
    g->last_index = *e;
    mt->in_index_cache = 1;
}

// The last entry found is always a copy of a standing one, so it goes too.
void drop_index_entry(global_State* g, Table* mt) {
    IndexCacheEntry* e = index_cache_slot(g, mt);
    e->metatable = nullptr;
    if (g->last_index.metatable == mt) g->last_index.metatable = nullptr;
    mt->in_index_cache = 0;
}
#endif

void unfix_new_table(lua_State* L, Table* t) {
    // A collection may have flipped the current white meanwhile: the table
    // becomes a new object of the current white again.
    t->marked =
        static_cast<uint8_t>((t->marked & ~(MARK_FIXED | MARK_WHITES | MARK_BLACK)) | shared_state(L)->white_bit);
}

void release_tables_built(lua_State* L, Table* down_to) {
    global_State* g = shared_state(L);
    while (g->tables_building != down_to) {
        Table* t = g->tables_building;
        g->tables_building = static_cast<Table*>(t->gray_link);
        t->gray_link = nullptr;
        unfix_new_table(L, t);
    }
}

void table_free(lua_State* L, Table* t) {
    forget_index_table(L, t);
    if (!is_record(t)) {
        if (!has_dummy(t) && !nodes_are_inline(t)) mem_free_array(L, t->nodes, static_cast<size_t>(node_count(t)));
        if (t->array_size > t->inline_slots) mem_free_array(L, t->array, static_cast<size_t>(t->array_size));
    }
    mem_free(L, t, table_own_block(t));
}

size_t table_bytes(const Table* t) {
    if (is_record(t)) return table_own_block(t);
    return table_own_block(t) +
           (t->array_size > t->inline_slots ? static_cast<size_t>(t->array_size) * sizeof(TValue) : 0) +
           (has_dummy(t) || nodes_are_inline(t) ? 0 : static_cast<size_t>(node_count(t)) * sizeof(HashNode));
}

void use_inline_nodes(Table* t, int nodes) {
    HashNode* v = inline_node_area(t);
    for (int i = 0; i < nodes; i++) {
        set_node_tag_link(&v[i], LUA_TNIL, 0);
        set_nil(&v[i].val);
    }
    uint32_t power = std::bit_floor(static_cast<uint32_t>(nodes));
    t->nodes = v;
    t->hash_mask = power - 1;
    t->extra_nodes = static_cast<uint8_t>((nodes - static_cast<int>(power)) & MAX_EXTRA_NODES);
    t->free_top = nodes;
}

// ---- iteration and length ---------------------------------------------------

// The position after `key`: 0 for nil, array index, or array_size + node index.
static int next_position(lua_State* L, Table* t, const TValue* key) {
    if (is_nil(key)) return 0;
    if (key->tt == LUA_TNUMBER && in_array(t, key->value.n)) return key->value.n;
    HashNode* n = has_dummy(t) ? nullptr : find_node(t, key);
    if (n == nullptr) runtime_error(L, "invalid key to 'next'");
    return t->array_size + static_cast<int>(n - t->nodes) + 1;
}

// A record's keys in their shape's order; a key whose value is nil is
// passed but still known, so a traversal that clears fields goes on.
static bool record_next(lua_State* L, Table* t, TValue* key) {
    int i = 0;
    TValue* vals = record_values(t);
    if (!is_nil(key)) {
        TValue* slot = is_string(key) ? record_slot(t, string_of(key)) : nullptr;
        if (slot == nullptr) runtime_error(L, "invalid key to 'next'");
        i = static_cast<int>(slot - vals) + 1;
    }
    for (int n = record_count(t); i < n; i++) {
        if (!is_nil(&vals[i])) {
            set_string(key, t->shape->keys[i]);
            key[1] = vals[i];
            return true;
        }
    }
    return false;
}

bool table_next(lua_State* L, Table* t, TValue* key) {
    if (is_record(t)) return record_next(L, t, key);
    int i = next_position(L, t, key);
    for (; i < t->array_size; i++) {
        if (!is_nil(&t->array[i])) {
            set_number(key, i + 1);
            key[1] = t->array[i];
            return true;
        }
    }
    if (has_dummy(t)) return false;
    for (i -= t->array_size; i < node_count(t); i++) {
        HashNode* n = &t->nodes[i];
        if (!is_nil(&n->val)) {
            key[0] = node_key(n);
            key[1] = n->val;
            return true;
        }
    }
    return false;
}

// A border: an n with t[n] non-nil and t[n+1] nil (0 when t[1] is nil).
// A table without a hash part keeps the last border found in free_top:
// the loop `t[#t + 1] = v` then finds the next one in two reads. The guess
// is checked before it is used, so any write may leave it stale; a guess of
// 0 is never used, so a table whose first key is missing gets the border
// the bisection finds.
lua_Number table_length(Table* t) {
    uint32_t j = static_cast<uint32_t>(t->array_size);
    if (j > 0 && is_nil(&t->array[j - 1])) {
        bool hint = has_dummy(t);
        if (hint) {
            uint32_t h = static_cast<uint32_t>(t->free_top);
            if (h - 1 < j - 1 && !is_nil(&t->array[h - 1])) {  // 0 < h < j
                if (is_nil(&t->array[h])) return static_cast<lua_Number>(h);
                // array[j - 1] is nil, so h + 1 < j.
                if (is_nil(&t->array[h + 1])) {
                    t->free_top = static_cast<int>(h + 1);
                    return static_cast<lua_Number>(h + 1);
                }
            }
        }
        uint32_t i = 0;
        while (j - i > 1) {
            uint32_t m = (i + j) / 2;
            if (is_nil(&t->array[m - 1]))
                j = m;
            else
                i = m;
        }
        if (hint) t->free_top = static_cast<int>(i);
        return static_cast<lua_Number>(i);
    }
    if (has_dummy(t) || is_record(t)) return static_cast<lua_Number>(j);
    // Past the array: double until a nil, then bisect.
    uint32_t i = j;
    j++;
    while (!is_nil(table_get_int(t, static_cast<lua_Number>(j)))) {
        i = j;
        if (j > 0x3FFFFFFFu) {
            uint32_t k = 1;
            while (!is_nil(table_get_int(t, static_cast<lua_Number>(k)))) k++;
            return static_cast<lua_Number>(k - 1);
        }
        j *= 2;
    }
    while (j - i > 1) {
        uint32_t m = (i + j) / 2;
        if (is_nil(table_get_int(t, static_cast<lua_Number>(m))))
            j = m;
        else
            i = m;
    }
    return static_cast<lua_Number>(i);
}

}  // namespace kv

extern "C" {
const TValue* luaH_get(kv::Table* t, const TValue* key) { return kv::table_get(t, key); }
const TValue* luaH_getnum(kv::Table* t, int key) { return kv::table_get_int(t, key); }
const TValue* luaH_getstr(kv::Table* t, kv::String* key) { return kv::table_get_str(t, key); }
int luaH_next(lua_State* L, kv::Table* t, TValue* key) { return kv::table_next(L, t, key) ? 1 : 0; }
int luaH_getn(kv::Table* t) { return kv::table_length(t); }
}

namespace kv {
void table_resize_array(lua_State* L, Table* t, int narray) {
    if (is_record(t)) record_to_general(L, t, 0);
    int nhash = has_dummy(t) ? 0 : node_count(t);
    // Keys leaving a shrinking array part need nodes of their own.
    if (narray < t->array_size) nhash += t->array_size - narray;
    resize_parts(L, t, narray, nhash, true);
}
}
