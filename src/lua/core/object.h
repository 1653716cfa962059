// The collectable objects: strings, tables, closures, upvalues, userdata and
// function prototypes. Each is a plain struct beginning with Collectable; the
// functions that own each kind live beside it: strings in intern.cpp, tables
// in table.cpp, closures, upvalues and userdata in function.cpp, prototypes
// in gc.cpp.
#pragma once
#include "engine_config.h"
#include "value.h"
#include "opcodes.h"
#include <type_traits>

namespace kv {

// ---- strings -------------------------------------------------------------
// Interned: equal texts are the same object. The text follows the header and
// always carries a terminating zero. A string whose `fixed` bit is set is
// never collected (reserved words, metamethod names, the memory message).
// The header is 12 bytes on the board (16 on a 64-bit host): the length
// sits in the common header's padding. A text of LONG_LEN bytes or more
// keeps its length in the word just before the header, at the start of the
// same block (str_block), and short_len says LONG_LEN; so the text is
// always right after the header and only the length takes a test.
struct String : Collectable {
    uint16_t short_len;   // the length, or LONG_LEN
    uint32_t hash;
};
constexpr size_t LONG_LEN = 0xFFFF;
// Bytes before a long string's header: its length, padded to keep the
// header aligned.
constexpr size_t LONG_PREFIX = alignof(String) > sizeof(uint32_t) ? alignof(String) : sizeof(uint32_t);

inline const char* str_data(const String* s) { return reinterpret_cast<const char*>(s + 1); }
inline char* str_chars(String* s) { return reinterpret_cast<char*>(s + 1); }
inline size_t str_len(const String* s) {
    if (__builtin_expect(s->short_len != LONG_LEN, 1)) return s->short_len;
    return reinterpret_cast<const uint32_t*>(s)[-1];
}
// The block of a string of len bytes: its size, and where it starts.
inline size_t str_block_bytes(size_t len) { return (len >= LONG_LEN ? LONG_PREFIX : 0) + sizeof(String) + len + 1; }
inline void* str_block(String* s, size_t len) { return reinterpret_cast<char*>(s) - (len >= LONG_LEN ? LONG_PREFIX : 0); }
inline uint32_t str_hash(const String* s) { return s->hash; }

// ---- tables --------------------------------------------------------------
// A node of the hash part: 16 bytes on the board (32 on a 64-bit host).
// Keys that share a main position are chained through the node's link
// (1 + index of the next node in the chain, or 0 at the end; table.cpp
// says how). A key stays in its node when its value is cleared (a dead
// key), so chains stay intact and `next` can continue from it; dead keys
// are dropped at the next resize. A free node's key tag is nil.
//
// The key's tag sits in the low four bits of the link word (board: a node is
// 16 bytes, two values), or, with KV_WIDE_NODE_KEY, tag and link are words
// of their own in the padding after a 64-bit host's key (32 bytes) and the
// tag test of a lookup is one comparison with memory.
constexpr int NODE_LINK_SHIFT = 4;          // 28 bits of link: up to 2^26 nodes
constexpr uint32_t NODE_TAG_MASK = 0xF;     // every tag (0..12) fits

#if KV_WIDE_NODE_KEY
struct HashNode {
    TValue val;
    Value key;
    uint32_t link;
    int key_tag;
};
inline int node_key_tag(const HashNode* n) { return n->key_tag; }
inline uint32_t node_link(const HashNode* n) { return n->link; }
inline void set_node_link(HashNode* n, uint32_t link) { n->link = link; }
inline void set_node_tag_link(HashNode* n, int tag, uint32_t link) {
    n->key_tag = tag;
    n->link = link;
}
inline bool node_is_free(const HashNode* n) { return n->key_tag == LUA_TNIL; }
#else
struct HashNode {
    TValue val;
    Value key;
    uint32_t key_info;   // key tag | link << NODE_LINK_SHIFT
};
inline int node_key_tag(const HashNode* n) { return static_cast<int>(n->key_info & NODE_TAG_MASK); }
inline uint32_t node_link(const HashNode* n) { return n->key_info >> NODE_LINK_SHIFT; }
inline void set_node_link(HashNode* n, uint32_t link) {
    n->key_info = (n->key_info & NODE_TAG_MASK) | link << NODE_LINK_SHIFT;
}
inline void set_node_tag_link(HashNode* n, int tag, uint32_t link) {
    n->key_info = static_cast<uint32_t>(tag) | link << NODE_LINK_SHIFT;
}
inline bool node_is_free(const HashNode* n) { return n->key_info == 0; }
#endif
static_assert(sizeof(HashNode) == 2 * sizeof(TValue), "a node is two values");

inline TValue node_key(const HashNode* n) {
    TValue k;
    k.value = n->key;
    k.tt = node_key_tag(n);
    return k;
}

struct Table : Collectable {
    uint8_t absent_tm : 5;     // bit e set: metamethod e <= EQ known absent (RAM metatables only)
    uint8_t inline_slots : 3;  // array slots allocated with the header, right after it (0..7)
    uint8_t extra_nodes : 4;   // node count - (hash_mask + 1) (node_count)
    uint8_t inline_nodes : 3;  // nodes allocated with the header, after its slots (0..7)
#if KV_INDEX_CACHE
    uint8_t in_index_cache : 1;   // an IndexCacheEntry is keyed by this table (table.h)
#endif
    int array_size;        // (here it fills the header word's padding on a 64-bit host)
    Table* metatable;      // a table, a rotable (luaR_isrotable) or null
    TValue* array;
    HashNode* nodes;
    Collectable* gray_link;
    int free_top;          // with a hash part: every node at this index or above holds a key;
                           // without one: the last border found (a guess for the length)
    uint32_t hash_mask;    // the node count rounded down to a power of two, less 1
};
// Table header: 36 bytes on the board (64 on a 64-bit host).
static_assert(sizeof(void*) != 4 || sizeof(Table) == 36);

// KV_INDEX_CACHE: a metatable and the RAM table its raw __index field held
// when the entry was made (table.h keeps the entries true).
struct IndexCacheEntry {
    Table* metatable;
    Table* index;
};
constexpr int INDEX_CACHE_SIZE = 8;

static_assert(sizeof(Table) % alignof(TValue) == 0, "inline slots follow the header aligned");
// The header's four bytes, five pointers and three counts, with no padding
// but the alignment of the end: the small fields fill the common header's.
constexpr size_t round_to_pointer(size_t n) { return (n + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*); }
static_assert(sizeof(Table) == round_to_pointer(5 * sizeof(void*) + 4 + 3 * sizeof(int)), "no padding inside a table");
static_assert(sizeof(String) == round_to_pointer(sizeof(void*) + 4 + sizeof(uint32_t)), "no padding inside a string");

// A hash part has any number of nodes: a power of two when it is sized by
// its keys at a resize, the constructor's count of fields when a
// constructor (or lua_createtable) sizes it, so a record of three fields
// holds three nodes, not four. A string key's main position is its hash
// AND hash_mask, the count rounded down to a power of two, less 1: the
// nodes above that power (extra_nodes) are main positions of no string
// key and serve the chains, and a lookup's first step stays one AND.
constexpr int MAX_EXTRA_NODES = 15;
inline int node_count(const Table* t) { return static_cast<int>(t->hash_mask + 1 + t->extra_nodes); }
// The array slots that share the header's block. The array part lives there
// exactly when it fits (array_size <= inline_slots, with inline_slots > 0);
// a larger one is a block of its own, and a table with no inline slots and
// an empty array part has a null array.
constexpr int MAX_INLINE_SLOTS = 7;
inline TValue* inline_array(Table* t) { return reinterpret_cast<TValue*>(t + 1); }
inline bool array_is_inline(const Table* t) { return t->array_size <= t->inline_slots && t->inline_slots > 0; }
// The one shared, never written node of every table without a hash part.
extern HashNode empty_hash_part;
inline bool has_hash_part(const Table* t) { return t->nodes != &empty_hash_part; }
// The block of the header with its inline slots and inline nodes.
inline size_t table_block_size(int slots, int nodes = 0) {
    return sizeof(Table) + static_cast<size_t>(slots) * sizeof(TValue) + static_cast<size_t>(nodes) * sizeof(HashNode);
}
// A hash part of up to MAX_INLINE_NODES nodes sized by a constructor of
// the execution loop (a record of a few fields) shares the header's block
// too, after the inline slots: one request and one free per record, and no
// second block's overhead. The hash part lives there exactly when nodes points there; a
// larger one gets a block of its own, and the header's nodes wait, unused.
constexpr int MAX_INLINE_NODES = 7;
inline HashNode* inline_node_area(const Table* t) {
    return reinterpret_cast<HashNode*>(const_cast<TValue*>(reinterpret_cast<const TValue*>(t + 1)) + t->inline_slots);
}
inline bool nodes_are_inline(const Table* t) { return t->inline_nodes > 0 && t->nodes == inline_node_area(t); }
// Whether the table is that one block alone (no hash part, the array part,
// if any, in the header's slots): freed with one call.
inline bool table_is_one_block(const Table* t) { return !has_hash_part(t) && t->array_size <= t->inline_slots; }

// ---- upvalues and closures -----------------------------------------------
// An open upvalue points into a thread's stack and sits in that thread's
// list of open upvalues (sorted by stack level, highest first); closing it
// copies the value into `closed` and points `v` there. 20 bytes on the
// board (32 on a 64-bit host).
struct UpVal : Collectable {
    TValue* v;
    union {
        TValue closed;
        struct { UpVal* prev; UpVal* next; } open;   // the global list of open upvalues
    } u;
};
static_assert(sizeof(void*) != 4 || sizeof(UpVal) == 20);

struct Proto;

struct Closure : Collectable {
    uint8_t is_native;
    uint8_t upvalue_count;
#if KV_CLOSURE_CALL_FIELDS
    // The prototype's frame need (FrameNeed below), none for a native
    // closure, so the call path's room test also tells the kind.
    uint32_t frame_need;
#endif
    Collectable* gray_link;
    Table* env;
    union {
        lua_CFunction fn;   // native closures
        Proto* proto;       // Lua closures
    };
#if KV_CLOSURE_CALL_FIELDS
    // Lua closures: the prototype's code and constants, so a
    // call and a return reach them one load sooner (they never move once
    // the prototype can be called). Unset in native closures.
    const Instruction* code;
    TValue* consts;
#endif
    // followed by upvalue_count TValues (native) or UpVal* (Lua)
};
// A closure is 20 bytes on the board, and 4 per upvalue of a Lua closure
// (8 of a native one); KV_CLOSURE_CALL_FIELDS adds 12.
static_assert(sizeof(void*) != 4 || sizeof(Closure) == (KV_CLOSURE_CALL_FIELDS ? 32 : 20));

inline TValue* native_upvalues(Closure* c) { return reinterpret_cast<TValue*>(c + 1); }
inline UpVal** lua_upvalues(Closure* c) { return reinterpret_cast<UpVal**>(c + 1); }

// ---- userdata ------------------------------------------------------------
struct Userdata : Collectable {
    uint8_t finalized;
    Table* metatable;      // a table, a rotable or null
    Table* env;
    size_t len;
    // The block follows, aligned for any native type.
    alignas(8) uint8_t block_start[0];
};
inline void* udata_block(Userdata* u) { return u->block_start; }

// ---- function prototypes -------------------------------------------------
struct LocVar {
    String* name;
    int start_pc;   // first instruction where the variable is active
    int end_pc;     // first instruction where it is dead
};

// Figures the call path reads instead of computing them from the sizes
// (call.h), set by closure_new_lua before any call can see them. The room
// a call asks for above its arguments' end (FrameNeed) is in bytes, kept in
// each closure, with KV_CLOSURE_CALL_FIELDS (see Closure), and otherwise in
// slots, kept in the prototype. A variadic function's is the largest
// value, which no stack can offer (4 GB in bytes; 65535 slots are 512 KB on
// the board, whose whole RAM is 64 KB), so the one room test also sends it
// to the general path. On the board and on 64-bit hosts every such field
// sits in padding, at no cost in RAM.
using FrameNeed = std::conditional_t<KV_CLOSURE_CALL_FIELDS, uint32_t, uint16_t>;
constexpr FrameNeed FRAME_NEED_NONE = static_cast<FrameNeed>(-1);

struct Proto : Collectable {
#if KV_FRAME_BYTE_OFFSETS
    // max_stack and param_count as byte offsets from the base.
    uint16_t     top_bytes, param_bytes;
#endif
#if !KV_CLOSURE_CALL_FIELDS
    FrameNeed    frame_need;
#endif
    Instruction* code;        int code_size;
    TValue*      consts;      int const_count;
    Proto**      protos;      int proto_count;
    // Line information, line_count entries (one per instruction, 0 when
    // stripped): one int each while the function is being built or read,
    // then the deltas of the packed form (debuginfo.h).
    union { int* raw_lines; uint8_t* lines; };
    int          line_count;
    LocVar*      locals;      int local_count;
    String**     upvalue_names; int upvalue_name_count;
    String*      source;
    int          line_defined, last_line_defined;
    uint8_t      upvalue_count, param_count, vararg_flags, max_stack;
    Collectable*    gray_link;
};

// A Lua closure's code and constants: cached in the closure with
// KV_CLOSURE_CALL_FIELDS, else read from its prototype (p, when given, is
// c's prototype already at hand).
#if KV_CLOSURE_CALL_FIELDS
inline const Instruction* closure_code(const Closure* c, const Proto* = nullptr) { return c->code; }
inline TValue* closure_consts(const Closure* c, const Proto* = nullptr) { return c->consts; }
#else
inline const Instruction* closure_code(const Closure* c, const Proto* p = nullptr) { return (p ? p : c->proto)->code; }
inline TValue* closure_consts(const Closure* c, const Proto* p = nullptr) { return (p ? p : c->proto)->consts; }
#endif

} // namespace kv
