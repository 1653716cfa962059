// Tables. Integer keys 1..array_size live in the array part; every other
// key lives in the hash part, probed linearly from its main position:
//   number: 0 -> node 0, else (unsigned)key % ((nodes - 1) | 1)
//   string: its hash; boolean: its value; pointers: their address.
// A cleared value leaves its key in place (a dead key) so that iteration can
// continue from it and probes pass it; a resize drops dead keys.
//
// Resizing: the array part is grown first and shrunk last; a new node vector
// is allocated while the table still holds the old one (a collection inside
// that allocation sees every entry through the table), then the entries move
// with no allocation, and the old vector is freed.
#include <string.h>
#include "table.h"
#include "heap.h"
#include "raise.h"
#include "gc.h"

namespace kv {

const TValue nil_value = {{nullptr}, LUA_TNIL};
HashNode dummy_node_storage = {{{nullptr}, LUA_TNIL}, {{nullptr}, LUA_TNIL}};
static HashNode* const dummy_node = &dummy_node_storage;

static inline bool has_dummy(const Table* t) { return t->nodes == dummy_node; }
static inline uint32_t node_mask(const Table* t) { return static_cast<uint32_t>(node_count(t) - 1); }

static inline uint32_t main_index_num(const Table* t, lua_Number n) {
    if (n == 0) return 0;
    return static_cast<uint32_t>(n) % (node_mask(t) | 1u);
}
static inline uint32_t pointer_hash(const void* p) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return static_cast<uint32_t>(a ^ (a >> 9));
}
static uint32_t main_index(const Table* t, const TValue* k) {
    switch (k->tt) {
        case LUA_TNUMBER: return main_index_num(t, k->value.n);
        case LUA_TSTRING: return string_of(k)->hash & node_mask(t);
        case LUA_TBOOLEAN: return static_cast<uint32_t>(k->value.b) & node_mask(t);
        default: return (pointer_hash(k->value.p) % (node_mask(t) | 1u));
    }
}

static inline bool raw_key_equal(const TValue* a, const TValue* b) {
    return a->tt == b->tt && (a->tt == LUA_TBOOLEAN ? a->value.b == b->value.b : a->value.p == b->value.p);
}

// Finds the node holding key (dead or alive), or null.
static HashNode* find_node(const Table* t, const TValue* key) {
    uint32_t mask = node_mask(t);
    uint32_t i = main_index(t, key);
    for (uint32_t n = 0; n <= mask; n++) {
        HashNode* nd = &t->nodes[i];
        if (nd->key.tt == LUA_TNIL) return nullptr;
        if (raw_key_equal(&nd->key, key)) return nd;
        i = (i + 1) & mask;
    }
    return nullptr;
}

HashNode* find_str_probe(const Table* t, const String* k, uint32_t from) {
    uint32_t mask = node_mask(t);
    uint32_t i = from;
    for (uint32_t n = 1; n <= mask; n++) {
        i = (i + 1) & mask;
        HashNode* nd = &t->nodes[i];
        if (nd->key.value.gc == k && nd->key.tt == LUA_TSTRING) return nd;
        if (nd->key.tt == LUA_TNIL) return nullptr;
    }
    return nullptr;
}

static HashNode* find_num(const Table* t, lua_Number k) {
    uint32_t mask = node_mask(t);
    uint32_t i = main_index_num(t, k);
    for (uint32_t n = 0; n <= mask; n++) {
        HashNode* nd = &t->nodes[i];
        if (nd->key.tt == LUA_TNUMBER && nd->key.value.n == k) return nd;
        if (nd->key.tt == LUA_TNIL) return nullptr;
        i = (i + 1) & mask;
    }
    return nullptr;
}

const TValue* table_get_int(Table* t, lua_Number key) {
    if (static_cast<uint32_t>(key) - 1u < static_cast<uint32_t>(t->array_size)) return &t->array[key - 1];
    HashNode* n = find_num(t, key);
    return n ? &n->val : &nil_value;
}

const TValue* table_get(Table* t, const TValue* key) {
    switch (key->tt) {
        case LUA_TNIL: return &nil_value;
        case LUA_TNUMBER: return table_get_int(t, key->value.n);
        case LUA_TSTRING: return table_get_str(t, string_of(key));
        default: {
            HashNode* n = find_node(t, key);
            return n ? &n->val : &nil_value;
        }
    }
}

// ---- resizing ---------------------------------------------------------------

static int ceil_log2(uint32_t x) {
    int l = 0;
    while ((1u << l) < x) l++;
    return l;
}

// Places a key known to be absent into a vector with room; no allocation.
static void insert_fresh(Table* t, const TValue* key, const TValue* val) {
    uint32_t mask = node_mask(t);
    uint32_t i = main_index(t, key);
    while (t->nodes[i].key.tt != LUA_TNIL) i = (i + 1) & mask;
    t->nodes[i].key = *key;
    t->nodes[i].val = *val;
    t->nodes_used++;
}

void table_resize(lua_State* L, Table* t, int narray, int nhash) {
    int old_array = t->array_size;
    int log = nhash > 0 ? ceil_log2(static_cast<uint32_t>(nhash)) : 0;
    if (log > MAX_HASH_LOG || narray > (1 << MAX_ARRAY_LOG)) runtime_error(L, "table overflow");
    if (narray > old_array) {
        mem_resize_array(L, t->array, static_cast<size_t>(old_array), static_cast<size_t>(narray));
        for (int i = old_array; i < narray; i++) set_nil(&t->array[i]);
        t->array_size = narray;
    }
    HashNode* old_nodes = t->nodes;
    int old_count = has_dummy(t) ? 0 : node_count(t);
    HashNode* fresh = dummy_node;
    if (nhash > 0) {
        // The table keeps its old vector until the new one exists.
        fresh = mem_new_array<HashNode>(L, static_cast<size_t>(1) << log);
        for (int i = 0; i < (1 << log); i++) { set_nil(&fresh[i].key); set_nil(&fresh[i].val); }
    }
    t->nodes = fresh;
    t->log_nodes = static_cast<uint8_t>(log);
    t->nodes_used = 0;
    // From here to the frees below nothing allocates.
    if (narray < old_array) {
        t->array_size = narray;
        for (int i = narray; i < old_array; i++) {
            if (!is_nil(&t->array[i])) {
                TValue k;
                set_number(&k, i + 1);
                insert_fresh(t, &k, &t->array[i]);
            }
        }
    }
    for (int i = 0; i < old_count; i++) {
        HashNode* n = &old_nodes[i];
        if (is_nil(&n->val)) continue;
        if (n->key.tt == LUA_TNUMBER && static_cast<uint32_t>(n->key.value.n) - 1u < static_cast<uint32_t>(t->array_size))
            t->array[n->key.value.n - 1] = n->val;
        else
            insert_fresh(t, &n->key, &n->val);
    }
    if (old_count > 0) mem_free_array(L, old_nodes, static_cast<size_t>(old_count));
    if (narray < old_array) {
        // array_size already says narray, so a collection inside the
        // reallocation traverses only the entries that stay.
        TValue* a = t->array;
        mem_resize_array(L, a, static_cast<size_t>(old_array), static_cast<size_t>(narray));
        t->array = a;
    }
}

// Counts integer keys by power-of-two slices to pick the array size: the
// largest n (a power of two) with more than n/2 of the keys 1..n present.
static void count_int_key(lua_Number k, uint32_t* nums, int* total) {
    if (k >= 1 && k <= (1 << MAX_ARRAY_LOG)) {
        nums[ceil_log2(static_cast<uint32_t>(k))]++;
        (*total)++;
    }
}

static void rehash(lua_State* L, Table* t, const TValue* extra) {
    uint32_t nums[MAX_ARRAY_LOG + 1] = {};
    int int_keys = 0;
    int all = 0;
    for (int i = 0; i < t->array_size; i++)
        if (!is_nil(&t->array[i])) { count_int_key(i + 1, nums, &int_keys); all++; }
    if (!has_dummy(t)) {
        for (int i = 0; i < node_count(t); i++) {
            HashNode* n = &t->nodes[i];
            if (is_nil(&n->val)) continue;
            all++;
            if (n->key.tt == LUA_TNUMBER) count_int_key(n->key.value.n, nums, &int_keys);
        }
    }
    all++;
    if (extra->tt == LUA_TNUMBER) count_int_key(extra->value.n, nums, &int_keys);
    int na = 0, in_array = 0, acc = 0;
    for (int l = 0, twotol = 1; l <= MAX_ARRAY_LOG && twotol / 2 < int_keys; l++, twotol *= 2) {
        acc += static_cast<int>(nums[l]);
        if (acc > twotol / 2) { na = twotol; in_array = acc; }
    }
    table_resize(L, t, na, all - in_array);
}

static TValue* new_key(lua_State* L, Table* t, const TValue* key) {
    if (has_dummy(t) || t->nodes_used >= node_count(t)) {
        rehash(L, t, key);
        // The key may now belong to the array part.
        if (key->tt == LUA_TNUMBER && static_cast<uint32_t>(key->value.n) - 1u < static_cast<uint32_t>(t->array_size))
            return &t->array[key->value.n - 1];
    }
    uint32_t mask = node_mask(t);
    uint32_t i = main_index(t, key);
    while (t->nodes[i].key.tt != LUA_TNIL) i = (i + 1) & mask;
    HashNode* n = &t->nodes[i];
    n->key = *key;
    set_nil(&n->val);
    t->nodes_used++;
    barrier_table(L, t, key);
    return &n->val;
}

TValue* table_set_int(lua_State* L, Table* t, lua_Number key) {
    t->absent_tm = 0;
    if (static_cast<uint32_t>(key) - 1u < static_cast<uint32_t>(t->array_size)) return &t->array[key - 1];
    HashNode* n = find_num(t, key);
    if (n) return &n->val;
    TValue k;
    set_number(&k, key);
    return new_key(L, t, &k);
}

TValue* table_set_str(lua_State* L, Table* t, String* key) {
    t->absent_tm = 0;
    HashNode* n = find_str(t, key);
    if (n) return &n->val;
    TValue k;
    set_string(&k, key);
    return new_key(L, t, &k);
}

TValue* table_set(lua_State* L, Table* t, const TValue* key) {
    switch (key->tt) {
        case LUA_TNUMBER: return table_set_int(L, t, key->value.n);
        case LUA_TSTRING: return table_set_str(L, t, string_of(key));
        case LUA_TNIL: runtime_error(L, "table index is nil");
        default: {
            t->absent_tm = 0;
            HashNode* n = find_node(t, key);
            if (n) return &n->val;
            return new_key(L, t, key);
        }
    }
}

Table* table_new(lua_State* L, int narray, int nhash) {
    Table* t = static_cast<Table*>(mem_realloc(L, nullptr, 0, sizeof(Table)));
    t->absent_tm = 0xFF;
    t->log_nodes = 0;
    t->metatable = nullptr;
    t->array = nullptr;
    t->array_size = 0;
    t->nodes = dummy_node;
    t->nodes_used = 0;
    t->gray_link = nullptr;
    gc_link(L, t, LUA_TTABLE);
    if (narray > 0 || nhash > 0) {
        // No root reaches the new table while its parts are allocated: the
        // fixed bit keeps a collection inside those allocations from freeing
        // it. (Should one fail, the empty header stays until the state closes.)
        t->marked |= MARK_FIXED;
        table_resize(L, t, narray, nhash);
        // A collection may have flipped the current white meanwhile: the
        // table becomes a new object of the current white again.
        t->marked = static_cast<uint8_t>((t->marked & ~(MARK_FIXED | MARK_WHITES | MARK_BLACK)) | shared_state(L)->white_bit);
    }
    return t;
}

void table_free(lua_State* L, Table* t) {
    if (!has_dummy(t)) mem_free_array(L, t->nodes, static_cast<size_t>(node_count(t)));
    if (t->array) mem_free_array(L, t->array, static_cast<size_t>(t->array_size));
    mem_realloc(L, t, sizeof(Table), 0);
}

size_t table_bytes(const Table* t) {
    return sizeof(Table) + static_cast<size_t>(t->array_size) * sizeof(TValue) +
           (has_dummy(t) ? 0 : static_cast<size_t>(node_count(t)) * sizeof(HashNode));
}

// ---- iteration and length ---------------------------------------------------

// The position after `key`: 0 for nil, array index, or array_size + node index.
static int next_position(lua_State* L, Table* t, const TValue* key) {
    if (is_nil(key)) return 0;
    if (key->tt == LUA_TNUMBER && static_cast<uint32_t>(key->value.n) - 1u < static_cast<uint32_t>(t->array_size))
        return key->value.n;
    HashNode* n = has_dummy(t) ? nullptr : find_node(t, key);
    if (n == nullptr) runtime_error(L, "invalid key to 'next'");
    return t->array_size + static_cast<int>(n - t->nodes) + 1;
}

bool table_next(lua_State* L, Table* t, TValue* key) {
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
            key[0] = n->key;
            key[1] = n->val;
            return true;
        }
    }
    return false;
}

// A border: an n with t[n] non-nil and t[n+1] nil (0 when t[1] is nil).
lua_Number table_length(Table* t) {
    uint32_t j = static_cast<uint32_t>(t->array_size);
    if (j > 0 && is_nil(&t->array[j - 1])) {
        uint32_t i = 0;
        while (j - i > 1) {
            uint32_t m = (i + j) / 2;
            if (is_nil(&t->array[m - 1])) j = m; else i = m;
        }
        return static_cast<lua_Number>(i);
    }
    if (has_dummy(t)) return static_cast<lua_Number>(j);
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
        if (is_nil(table_get_int(t, static_cast<lua_Number>(m)))) j = m; else i = m;
    }
    return static_cast<lua_Number>(i);
}

} // namespace kv

extern "C" {
const TValue* luaH_get(kv::Table* t, const TValue* key) { return kv::table_get(t, key); }
const TValue* luaH_getnum(kv::Table* t, int key) { return kv::table_get_int(t, key); }
const TValue* luaH_getstr(kv::Table* t, kv::String* key) { return kv::table_get_str(t, key); }
int luaH_next(lua_State* L, kv::Table* t, TValue* key) { return kv::table_next(L, t, key) ? 1 : 0; }
int luaH_getn(kv::Table* t) { return kv::table_length(t); }
}

namespace kv {
void table_resize_array(lua_State* L, Table* t, int narray) {
    table_resize(L, t, narray, has_dummy(t) ? 0 : node_count(t));
}
}
