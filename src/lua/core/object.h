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
    uint16_t short_len;  // the length, or LONG_LEN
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
inline void* str_block(String* s, size_t len) {
    return reinterpret_cast<char*>(s) - (len >= LONG_LEN ? LONG_PREFIX : 0);
}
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
constexpr int NODE_LINK_SHIFT = 4;       // 28 bits of link: up to 2^26 nodes
constexpr uint32_t NODE_TAG_MASK = 0xF;  // every tag (0..12) fits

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
    uint32_t key_info;  // key tag | link << NODE_LINK_SHIFT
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

struct Shape;

// A table has one of two layouts, told apart by MARK_SHAPED in `marked`.
//
// The general layout (below): an array part and a hash part.
//
// A record (MARK_SHAPED): a table a constructor made with 2..7 constant
// string keys. Its keys, their lookup index and its metatable live in a
// Shape shared by every record of the same keys and metatable; the record
// holds its common header, array_size (always 0, so the array part's
// inline test fails without a look at the layout), the shape where the
// general layout has its metatable, gray_link where the general layout has
// it, and then one value per key: 20 + 8 n bytes on the board (44 for three
// fields; 32 + 16 n on a 64-bit host). A key whose value is nil stays in
// the shape (a dead key: `next` passes it). The general layout's header
// fits a record's block (20 + 8 n >= 36 for n >= 2): a record that needs
// the general layout (a key outside its shape, a resize) becomes a general
// table in place, its block's room after the header serving as
// inline_slots = n - 2 array slots. A record's inline_slots
// holds n - 2 as well and its from_record bit is set, so table_own_block
// is the size of its block in both layouts.
struct Table : Collectable {
    uint8_t absent_tm : 5;     // bit e set: metamethod e <= EQ known absent (RAM metatables only)
    uint8_t inline_slots : 3;  // array slots allocated with the header, right after it (0..7)
    uint8_t extra_nodes : 3;   // node count - (hash_mask + 1) (node_count)
    uint8_t from_record : 1;   // the block was made for a record (table_own_block)
    uint8_t inline_nodes : 3;  // nodes allocated with the header, after its slots (0..7)
#if KV_INDEX_CACHE
    uint8_t in_index_cache : 1;  // an IndexCacheEntry is keyed by this table (table.h)
#endif
    int array_size;  // (here it fills the header word's padding on a 64-bit host)
    union {
        Table* meta;   // general: a table, a rotable (luaR_isrotable) or null (table_meta)
        Shape* shape;  // record: its keys and metatable
    };
    Collectable* gray_link;
    TValue* array;  // a record's values start here
    HashNode* nodes;
    int free_top;        // with a hash part: every node at this index or above holds a key;
                         // without one: the last border found (a guess for the length)
    uint32_t hash_mask;  // the node count rounded down to a power of two, less 1
};
// Table header: 36 bytes on the board (56 on a 64-bit host).
static_assert(sizeof(void*) != 4 || sizeof(Table) == 36);

constexpr uint8_t MARK_SHAPED = 8;  // on tables: the record layout (the bit threads pin with)
#if KV_SHAPED_RECORDS
inline bool is_record(const Table* t) { return (t->marked & MARK_SHAPED) != 0; }
#else
constexpr bool is_record(const Table*) { return false; }
#endif
constexpr int RECORD_MIN_FIELDS = 2;
constexpr int RECORD_MAX_FIELDS = 7;
// Bytes before a record's values (offset of Table::array, checked in table.cpp).
constexpr size_t RECORD_HEAD_BYTES = sizeof(void*) == 4 ? 20 : 32;
inline TValue* record_values(Table* t) {
    return reinterpret_cast<TValue*>(reinterpret_cast<char*>(t) + RECORD_HEAD_BYTES);
}
inline const TValue* record_values(const Table* t) {
    return reinterpret_cast<const TValue*>(reinterpret_cast<const char*>(t) + RECORD_HEAD_BYTES);
}
inline int record_count(const Table* t) { return t->inline_slots + RECORD_MIN_FIELDS; }
static_assert(RECORD_HEAD_BYTES + RECORD_MAX_FIELDS * 2 * sizeof(void*) < 256, "a value's offset fits a byte");

// The shared keys of records: `count` strings in `keys`, in constructor
// order (the order `next` visits them), and an open-addressing index of
// SHAPE_INDEX slots: slot h & (SHAPE_INDEX - 1) for a key of hash h, or
// the slots after it in turn, holds the key and the byte offset of its
// value in the record, up to an empty slot (a null key). A shape is a
// collectable object (TAG_SHAPE); nothing in it changes once made but the
// `variant` links, which hold their shapes weakly (record.cpp), and a
// record that takes a shape marks it. 104 bytes on the board and 4 per key
// (116 for three keys); one per constructor and metatable, not per record.
constexpr int SHAPE_INDEX = 16;
struct Shape : Collectable {
    uint8_t count;
    uint8_t slot_offset[SHAPE_INDEX];
    String* slot_key[SHAPE_INDEX];
    Table* metatable;                 // every record of this shape has it (a table, a rotable or null)
    Shape* base;                      // the shape of the same keys with no metatable (itself for one)
    Shape* variant;                   // the next shape of the base's chain of metatable variants (record.cpp)
    Collectable* weak_link;           // on the collector's weak list while its chain is pruned
    String* keys[RECORD_MAX_FIELDS];  // `count` of them are allocated
};
constexpr int TAG_SHAPE = 13;
static_assert(sizeof(void*) != 4 || sizeof(Shape) == 104 + 4 * RECORD_MAX_FIELDS);
inline size_t shape_bytes(int count) {
    return sizeof(Shape) - static_cast<size_t>(RECORD_MAX_FIELDS - count) * sizeof(String*);
}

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
constexpr int MAX_EXTRA_NODES = 7;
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
// The bytes a record's block has beyond the general header and its
// inline_slots: none on the board, 8 on a 64-bit host.
constexpr size_t RECORD_SLACK = RECORD_HEAD_BYTES + RECORD_MIN_FIELDS * sizeof(TValue) - sizeof(Table);
inline size_t record_block_bytes(int count) { return RECORD_HEAD_BYTES + static_cast<size_t>(count) * sizeof(TValue); }
// The size of a table's own block (the header's).
inline size_t table_own_block(const Table* t) {
    return table_block_size(t->inline_slots, t->inline_nodes) + (t->from_record ? RECORD_SLACK : 0);
}

// ---- upvalues and closures -----------------------------------------------
// An open upvalue points into a thread's stack and sits in that thread's
// list of open upvalues (sorted by stack level, highest first); closing it
// copies the value into `closed` and points `v` there. 20 bytes on the
// board (32 on a 64-bit host).
struct UpVal : Collectable {
    TValue* v;
    union {
        TValue closed;
        struct {
            UpVal* prev;
            UpVal* next;
        } open;  // the global list of open upvalues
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
        lua_CFunction fn;  // native closures
        Proto* proto;      // Lua closures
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
    Table* metatable;  // a table, a rotable or null
    Table* env;
    size_t len;
    // The block follows, aligned for any native type.
    alignas(8) uint8_t block_start[0];
};
inline void* udata_block(Userdata* u) { return u->block_start; }

// ---- function prototypes -------------------------------------------------
struct LocVar {
    String* name;
    int start_pc;  // first instruction where the variable is active
    int end_pc;    // first instruction where it is dead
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
    uint16_t top_bytes, param_bytes;
#endif
#if !KV_CLOSURE_CALL_FIELDS
    FrameNeed frame_need;
#endif
    Instruction* code;
    int code_size;
    TValue* consts;
    int const_count;
    Proto** protos;
    int proto_count;
    // Line information, line_count entries (one per instruction, 0 when
    // stripped): one int each while the function is being built or read,
    // then the deltas of the packed form (debuginfo.h).
    union {
        int* raw_lines;
        uint8_t* lines;
    };
    int line_count;
    LocVar* locals;
    int local_count;
    String** upvalue_names;
    int upvalue_name_count;
    String* source;
    int line_defined, last_line_defined;
    uint8_t upvalue_count, param_count, vararg_flags, max_stack;
    Collectable* gray_link;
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

}  // namespace kv
