// Tables: an array part for the integer keys 1..array_size and a hash part
// of node_count nodes (table.cpp describes its chains). Every operation
// here is raw (no metamethods). The array part and a string key's main
// position are tried inline; everything else goes out of line.
#pragma once
#include "state.h"
#include "heap.h"
#include "gc.h"

namespace kv {

Table* table_new(lua_State* L, int narray, int nhash);
// Whether a constructor's table is made as one block (table_new_block): an
// array part that fits the header's slots and a hash part that fits its
// nodes. A record that gains fields after its constructor leaves those
// nodes unused, so only constructors, whose fields are the record's, take
// this path (table_new says why the API does not).
constexpr bool table_fits_one_block(int narray, int nhash) {
    return nhash <= MAX_INLINE_NODES && narray <= MAX_INLINE_SLOTS;
}
// Lookups through a metatable whose __index field holds a RAM table (the
// usual class table) find that table in a small cache (KV_INDEX_CACHE), one
// load away from the metatable's address instead of a search of the
// metatable; a copy of the entry found last is tried first. An entry stands
// while its metatable's in_index_cache bit is set. Only a write of a string
// key to the metatable (table_set_str, or the loop's store into an existing
// field) can change that field, and such a write drops the entry (and its
// copy); so do freeing the metatable and the collector's clearing of a weak
// table's entries. So while an entry stands, the field itself holds the
// entry's table and keeps it alive. The entry's table is never a record. Without the cache these are no-ops and
// every lookup searches the metatable.
#if KV_INDEX_CACHE
inline IndexCacheEntry* index_cache_slot(global_State* g, const Table* mt) {
    // Table blocks lie at least 64 bytes apart: neighbours take different slots.
    return &g->index_cache[(reinterpret_cast<uintptr_t>(mt) >> 6) & (INDEX_CACHE_SIZE - 1)];
}
// Whether mt (any metatable: a rotable is never cached) has an entry; if so
// its table goes to *index. The copy of the last entry found comes first:
// its fields do not depend on mt, so they are at hand before mt is.
inline bool cached_index_table(lua_State* L, const Table* mt, Table** index) {
    global_State* g = shared_state(L);
    if (g->last_index.metatable == mt) {
        *index = g->last_index.index;
        return true;
    }
    const IndexCacheEntry* e = index_cache_slot(g, mt);
    if (e->metatable != mt) return false;
    g->last_index = *e;
    *index = e->index;
    return true;
}
void cache_index_table(lua_State* L, Table* mt, Table* index);
void drop_index_entry(global_State* g, Table* mt);
inline void forget_index_table(global_State* g, Table* t) {
    if (__builtin_expect(t->in_index_cache, 0)) drop_index_entry(g, t);
}
#else
inline bool cached_index_table(lua_State*, const Table*, Table**) { return false; }
inline void cache_index_table(lua_State*, Table*, Table*) {}
inline void forget_index_table(global_State*, Table*) {}
#endif
inline void forget_index_table(lua_State* L, Table* t) { forget_index_table(shared_state(L), t); }

// Gives a new table's header block its hash part of `nodes` (1..7) empty
// nodes, after the inline slots.
void use_inline_nodes(Table* t, int nodes);
// table_new's common table: one block, the header, `slots` (0..7) nil
// array slots after it and a hash part of `nodes` (0..7) nodes after them.
// Inline for the execution loop's constructors; may raise the memory error.
// The header of a new block with room for inline_slots (0..7) slots and
// inline_nodes (0..7) nodes after it: no metatable, no hash part, no array
// part yet (the caller links it to the collector once it is complete).
[[gnu::always_inline]] inline void table_header_init(Table* t, int inline_slots, int inline_nodes, bool from_record) {
    t->absent_tm = 0x1F;
    t->inline_slots = static_cast<uint8_t>(inline_slots) & 7u;
    t->inline_nodes = static_cast<uint8_t>(inline_nodes) & 7u;
    t->extra_nodes = 0;
    t->from_record = from_record;
#if KV_INDEX_CACHE
    t->in_index_cache = 0;
#endif
    t->hash_mask = 0;
    t->meta = nullptr;
    t->array = inline_slots ? inline_array(t) : nullptr;
    t->array_size = 0;
    t->nodes = &empty_hash_part;
    t->free_top = 0;
    t->gray_link = nullptr;
}
[[gnu::always_inline]] inline Table* table_new_block(lua_State* L, int slots, int nodes = 0) {
    Table* t = static_cast<Table*>(mem_realloc(L, nullptr, 0, table_block_size(slots, nodes)));
    table_header_init(t, slots, nodes, false);
    t->array_size = slots;
    for (int i = 0; i < slots; i++) set_nil(&t->array[i]);
    if (nodes > 0) use_inline_nodes(t, nodes);
    gc_link(L, t, LUA_TTABLE);
    return t;
}
// The table of the constructor the execution loop runs (its NEWTABLE is
// the instruction before L->resume_pc), of narray items and nhash fields:
// a record when the constructor stores 2..7 constant string keys and no
// items (KV_SHAPED_RECORDS), else table_new_block when it fits one block,
// else table_new.
Table* table_new_constructor(lua_State* L, int narray, int nhash);
// Sets a table's metatable (mt: a table, a rotable or null); a record takes
// the shape of its keys for mt, made if need be (may allocate).
void table_set_meta(lua_State* L, Table* t, Table* mt);
// Turns a record into a general table with room for `extra` more keys in
// its hash part (allocates; nothing a program sees changes but `next`'s
// order, and a traversal may go on from any key it held).
void record_to_general(lua_State* L, Table* t, int extra);
// The end of marking: the site table forgets the shapes no record kept.
void record_sites_sweep(global_State* g);
void record_sites_free(lua_State* L);
// A prototype being freed: its constructors' entries go (its code's
// addresses may come back as another function's).
void record_sites_forget(global_State* g, const Proto* p);
// Tables whose parts were being allocated when an error escaped: the ones
// above `down_to` on the list become ordinary garbage again.
void release_tables_built(lua_State* L, Table* down_to);
void unfix_new_table(lua_State* L, Table* t);
void table_free(lua_State* L, Table* t);
// Lookups return a shared nil for an absent key (never null).
inline const TValue* table_get(Table* t, const TValue* key);
inline const TValue* table_get_int(Table* t, lua_Number key);
inline const TValue* table_get_str(Table* t, String* key);
// The slot for a key, created (with a nil value) if absent; raises for a
// nil key ("table index is nil"). May resize the table.
inline TValue* table_set(lua_State* L, Table* t, const TValue* key);
TValue* table_set_int(lua_State* L, Table* t, lua_Number key);
TValue* table_set_str(lua_State* L, Table* t, String* key);
// Iteration: the pair after the one whose key is in `key` (nil starts);
// stores key and value in key[0], key[1]. Returns false at the end; raises
// "invalid key to 'next'" for a key that is not in the table.
bool table_next(lua_State* L, Table* t, TValue* key);
lua_Number table_length(Table* t);
void table_resize(lua_State* L, Table* t, int narray, int nhash);
size_t table_bytes(const Table* t);

extern const TValue nil_value;

// The out-of-line halves of the inline operations.
const TValue* table_get_int_hash(Table* t, lua_Number key);  // key not in the array part
const TValue* table_get_other(Table* t, const TValue* key);  // neither number nor string
TValue* table_set_int_hash(lua_State* L, Table* t, lua_Number key);
TValue* table_set_other(lua_State* L, Table* t, const TValue* key);

// Whether the integer key has a slot in the array part (one unsigned
// comparison: keys below 1 wrap to huge values).
inline bool in_array(const Table* t, lua_Number key) {
    return static_cast<uint32_t>(key) - 1u < static_cast<uint32_t>(t->array_size);
}

// The node after `n` in its chain, or null at the end of the chain.
inline HashNode* chain_next(const Table* t, const HashNode* n) {
    uint32_t link = node_link(n);
    return link ? &t->nodes[link - 1] : nullptr;
}

// A table's metatable: a record's is its shape's.
inline Table* table_meta(const Table* t) { return is_record(t) ? t->shape->metatable : t->meta; }

// A record's slot for a string key, or null: the first probe of its
// shape's index inline, the rest out of line.
TValue* record_slot_probe(const Table* t, const String* k, uint32_t j);
inline TValue* record_slot(const Table* t, const String* k) {
    const Shape* s = t->shape;
    size_t j = k->hash & (SHAPE_INDEX - 1);
    const String* found = s->slot_key[j];
    if (__builtin_expect(found == k, 1))
        return reinterpret_cast<TValue*>(reinterpret_cast<char*>(const_cast<Table*>(t)) + s->slot_offset[j]);
    if (found == nullptr) return nullptr;
    return record_slot_probe(t, k, static_cast<uint32_t>(j) + 1);
}

// Lookup of a string key, inline for the execution loop's field accesses.
// The main position is tried inline; the rest of its chain out of line.
HashNode* find_str_chain(const Table* t, const String* k, const HashNode* from);
inline HashNode* find_str(const Table* t, const String* k) {
    HashNode* nd = &t->nodes[k->hash & t->hash_mask];
    if (nd->key.gc == k && __builtin_expect(node_key_tag(nd) == LUA_TSTRING, 1)) return nd;
    if (node_link(nd) == 0) return nullptr;
    return find_str_chain(t, k, nd);
}

// The slot of a string key in either layout, or null; a record's out of
// line (the execution loop's field accesses test the layout themselves).
TValue* record_slot_call(const Table* t, const String* k);
inline TValue* str_slot(const Table* t, const String* k) {
    if (is_record(t)) return record_slot_call(t, k);
    HashNode* n = find_str(t, k);
    return n ? &n->val : nullptr;
}

inline const TValue* table_get_int(Table* t, lua_Number key) {
    if (in_array(t, key)) return &t->array[key - 1];
    // A record has string keys only (and array_size 0).
    if (is_record(t)) return &nil_value;
    // Key 0 (arrays counted from 0) has node 0 as its main position.
    if (key == 0 && t->nodes->key.n == 0 && node_key_tag(t->nodes) == LUA_TNUMBER) return &t->nodes->val;
    // A table with no hash part (a leaf record, an array read past its end)
    // misses without a call.
    if (!has_hash_part(t)) return &nil_value;
    return table_get_int_hash(t, key);
}

inline const TValue* table_get_str(Table* t, String* key) {
    const TValue* v = str_slot(t, key);
    return v ? v : &nil_value;
}



const TValue* table_get_any(Table* t, const TValue* key);
inline const TValue* table_get(Table* t, const TValue* key) {
    if (key->tt == LUA_TNUMBER && in_array(t, key->value.n)) return &t->array[key->value.n - 1];
    return table_get_any(t, key);
}


inline TValue* table_set(lua_State* L, Table* t, const TValue* key) {
    if (key->tt == LUA_TNUMBER) {
        if (in_array(t, key->value.n)) return &t->array[key->value.n - 1];
        return table_set_int_hash(L, t, key->value.n);
    }
    if (key->tt == LUA_TSTRING) return table_set_str(L, t, string_of(key));
    return table_set_other(L, t, key);
}

}  // namespace kv

extern "C" {
const TValue* luaH_get(kv::Table* t, const TValue* key);
const TValue* luaH_getnum(kv::Table* t, int key);
const TValue* luaH_getstr(kv::Table* t, kv::String* key);
int luaH_next(lua_State* L, kv::Table* t, TValue* key);
int luaH_getn(kv::Table* t);
}

namespace kv {
// Grows or shrinks the array part keeping the hash part's size.
void table_resize_array(lua_State* L, Table* t, int narray);
}
