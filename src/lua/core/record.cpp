// Records: tables made by a constructor of a few constant string keys,
// whose keys live once in a shared Shape (object.h gives both layouts).
//
// Where shapes come from. A constructor `{x = a, y = b}` compiles to a
// NEWTABLE with the count of its fields, followed (between the code of the
// values) by one SETTABLE per field into the new table's register with a
// constant key. The first time a NEWTABLE of 2..7 fields and no items
// runs, its following code is read for those keys; when they are that many
// distinct strings, a shape of them is made and kept in the state's site
// table, keyed by the NEWTABLE's address, so every later run of that
// constructor finds it with one probe. A guess that turns out wrong (a
// field that the code jumps over, say) costs memory or a conversion, never
// a wrong result: a shape is only a layout, every value starts nil, and a
// store of any key outside the shape makes the record a general table
// (record_to_general). A prototype that is freed takes its sites' entries
// with it (record_sites_forget), so a function compiled later at the same
// address reads its own keys.
//
// Lifetimes. A shape is a collectable object, marked by every record
// traversed that has it (and a base by its variants). The site table
// holds shapes weakly: the end of marking drops the entries of unmarked
// shapes (record_sites_sweep), before the sweep can free them. A site that
// could not be read as a record keeps a null shape, so it is read once.
#include <string.h>
#include "table.h"
#include "heap.h"
#include "gc.h"
#include "opcodes.h"
#include "rotable.h"

namespace kv {

// The site table: SITE_COUNT entries, direct mapped on the NEWTABLE's
// address; allocated with the first record (256 bytes on the board, 512
// on a 64-bit host) and freed with the state.
struct RecordSite {
    const Instruction* at;
    Shape* shape;  // null: the site makes no records
};
constexpr int SITE_COUNT = 32;

TValue* record_slot_probe(const Table* t, const String* k, uint32_t j) {
    const Shape* s = t->shape;
    for (;; j++) {
        const String* found = s->slot_key[j & (SHAPE_INDEX - 1)];
        if (found == nullptr) return nullptr;
        if (found == k)
            return reinterpret_cast<TValue*>(reinterpret_cast<char*>(const_cast<Table*>(t)) +
                                             s->slot_offset[j & (SHAPE_INDEX - 1)]);
    }
}

TValue* record_slot_call(const Table* t, const String* k) { return record_slot(t, k); }

namespace {

inline RecordSite* site_of(global_State* g, const Instruction* at) {
    uintptr_t a = reinterpret_cast<uintptr_t>(at) / sizeof(Instruction);
    return &g->record_sites[(a ^ (a >> 5)) & (SITE_COUNT - 1)];
}

// A new shape of `count` keys for metatable mt (base: null makes it a base
// of its own). Allocates; the keys must stay reachable across the request.
Shape* shape_new(lua_State* L, String* const* keys, int count, Table* mt, Shape* base) {
    Shape* s = static_cast<Shape*>(mem_realloc(L, nullptr, 0, shape_bytes(count)));
    s->count = static_cast<uint8_t>(count);
    for (int j = 0; j < SHAPE_INDEX; j++) {
        s->slot_key[j] = nullptr;
        s->slot_offset[j] = 0;
    }
    for (int i = 0; i < count; i++) {
        s->keys[i] = keys[i];
        uint32_t j = keys[i]->hash;
        while (s->slot_key[j & (SHAPE_INDEX - 1)] != nullptr) j++;
        s->slot_key[j & (SHAPE_INDEX - 1)] = keys[i];
        s->slot_offset[j & (SHAPE_INDEX - 1)] =
            static_cast<uint8_t>(RECORD_HEAD_BYTES + static_cast<size_t>(i) * sizeof(TValue));
    }
    s->metatable = mt;
    s->base = base ? base : s;
    s->variant = nullptr;
    s->weak_link = nullptr;
    gc_link(L, s, TAG_SHAPE);
    return s;
}

// Whether an instruction's A field names a register it writes.
bool writes_register_a(Op op) {
    switch (op) {
    case Op::SETGLOBAL:
    case Op::SETUPVAL:
    case Op::SETTABLE:
    case Op::JMP:
    case Op::EQ:
    case Op::LT:
    case Op::LE:
    case Op::TEST:
    case Op::CLOSE: return false;
    default: return true;
    }
}

// The constant string keys that the code after the NEWTABLE at `at` stores
// into its register, in order, up to `want` of them; the count found, or
// 0 when the code does not read as a record of `want` distinct keys.
int scan_constructor(const Proto* p, const Instruction* at, int want, String** keys) {
    int reg = arg_a(*at);
    int found = 0;
    const Instruction* end = p->code + p->code_size;
    // Each field's value takes a few instructions; a longer stretch is
    // not a plain record.
    int budget = 8 * want + 16;
    for (const Instruction* pc = at + 1; pc < end && found < want && budget > 0; pc++, budget--) {
        Instruction i = *pc;
        Op op = source_op_of(static_cast<int>(op_of(i)));
        if (op == Op::CLOSURE) {
            pc += p->protos[arg_bx(i)]->upvalue_count;
            continue;
        }
        if (op == Op::SETLIST || op == Op::RETURN || op == Op::TAILCALL) return 0;
        if (arg_a(i) != reg) continue;
        if (writes_register_a(op)) return 0;  // the register is used otherwise
        if (op != Op::SETTABLE) continue;
        int b = arg_b(i);
        if (!rk_is_const(b) || !is_string(&p->consts[rk_index(b)])) return 0;
        String* k = string_of(&p->consts[rk_index(b)]);
        for (int j = 0; j < found; j++)
            if (keys[j] == k) return 0;
        keys[found++] = k;
    }
    return found == want ? found : 0;
}

// A base shape of these keys that some site already has, or null.
Shape* known_shape(global_State* g, String* const* keys, int count) {
    for (int i = 0; i < SITE_COUNT; i++) {
        Shape* s = g->record_sites[i].shape;
        if (s && s->count == count && memcmp(s->keys, keys, static_cast<size_t>(count) * sizeof(String*)) == 0)
            return s;
    }
    return nullptr;
}

// The record block of `count` fields, as an empty general table (so that
// it is a valid table until it takes its shape): no array, no hash part,
// its values' room counted as inline slots.
Table* record_block_new(lua_State* L, int count) {
    Table* t = static_cast<Table*>(mem_realloc(L, nullptr, 0, record_block_bytes(count)));
    table_header_init(t, count - RECORD_MIN_FIELDS, 0, true);
    gc_link(L, t, LUA_TTABLE);
    return t;
}

// Makes t (white, or unreachable but for the caller) a record of shape s:
// no barrier, since traversing t will mark s, and s is alive until then
// (the site table keeps it through the end of this marking).
void become_record(Table* t, Shape* s) {
    t->marked |= MARK_SHAPED;
    t->shape = s;
    TValue* v = record_values(t);
    for (int i = 0; i < s->count; i++) set_nil(&v[i]);
}

// The first run of a site: reads its keys and finds or makes their shape,
// recorded in the site table (a null shape when the code is no record).
// t is fixed meanwhile: nothing else reaches it.
Shape* shape_for_site(lua_State* L, Table* t, const Proto* p, const Instruction* at, int count) {
    global_State* g = shared_state(L);
    t->marked |= MARK_FIXED;
    t->gray_link = g->tables_building;
    g->tables_building = t;
    if (g->record_sites == nullptr) {
        RecordSite* sites = mem_new_array<RecordSite>(L, SITE_COUNT);
        for (int i = 0; i < SITE_COUNT; i++) sites[i] = RecordSite{nullptr, nullptr};
        g->record_sites = sites;
    }
    String* keys[RECORD_MAX_FIELDS];
    Shape* s = nullptr;
    if (scan_constructor(p, at, count, keys) == count) {
        s = known_shape(g, keys, count);
        // The keys are constants of p, which runs.
        if (s == nullptr) s = shape_new(L, keys, count, nullptr, nullptr);
    }
    // From here nothing allocates.
    RecordSite* e = site_of(g, at);
    e->at = at;
    e->shape = s;
    g->tables_building = static_cast<Table*>(t->gray_link);
    t->gray_link = nullptr;
    unfix_new_table(L, t);
    return s;
}

}  // namespace

Table* table_new_constructor(lua_State* L, int narray, int nhash) {
    if (KV_SHAPED_RECORDS && narray == 0 && nhash >= RECORD_MIN_FIELDS && nhash <= RECORD_MAX_FIELDS) {
        global_State* g = shared_state(L);
        const Instruction* at = L->resume_pc - 1;
        const Proto* p = closure_of(L->ci->func)->proto;
        if (g->record_sites) {
            const RecordSite* e = site_of(g, at);
            if (e->at == at && e->shape == nullptr) return table_new_block(L, 0, nhash);
        }
        Table* t = record_block_new(L, nhash);
        // Looked up after the request: a collection inside it may have
        // dropped the entry (and freed its shape).
        Shape* s = nullptr;
        if (g->record_sites) {
            const RecordSite* e = site_of(g, at);
            if (e->at == at) s = e->shape;
        }
        if (s == nullptr || s->count != nhash) s = shape_for_site(L, t, p, at, nhash);
        if (s == nullptr) return t;  // an empty table: its fields come as keys
        become_record(t, s);
        return t;
    }
    if (table_fits_one_block(narray, nhash)) return table_new_block(L, narray, nhash);
    return table_new(L, narray, nhash);
}

// A base keeps the shapes made from it for metatables in a short chain
// (base->variant, then each variant's own `variant`), newest first, so
// the objects of a few classes of the same fields find theirs. The links
// are weak (the collector prunes the chain of every shape it marks, at
// the end of marking): a metatable lives as long as its records, and a
// program that gives every record a metatable of its own walks no more
// than this many links.
constexpr int MAX_VARIANTS = 4;

void table_set_meta(lua_State* L, Table* t, Table* mt) {
    if (!is_record(t)) {
        t->meta = mt;
        if (mt && !luaR_isrotable(mt) && is_black(t) && is_white(mt)) barrier_back(L, t);
        return;
    }
    Shape* s = t->shape;
    if (s->metatable == mt) return;
    Shape* base = s->base;
    Shape* v = mt == nullptr ? base : nullptr;
    Shape* last = nullptr;
    int chained = 0;
    for (Shape* c = base->variant; v == nullptr && c; c = c->variant, chained++) {
        if (c->metatable == mt) v = c;
        last = c;
    }
    if (v == nullptr) {
        // t (the caller's argument) keeps s, s keeps base and its chain,
        // and mt is the caller's too: all reachable across the request.
        v = shape_new(L, base->keys, base->count, mt, base);
        if (chained >= MAX_VARIANTS) {
            // The oldest leaves the chain (its records keep it).
            Shape* c = base->variant;
            while (c->variant != last) c = c->variant;
            c->variant = nullptr;
        }
        v->variant = base->variant;
        // A black base was not put on the weak list if it had no chain
        // then: v must not die in this cycle behind its back.
        if (is_black(base)) barrier_forward(L, base, v);
        base->variant = v;
    }
    // Same keys in the same order: a traversal of t goes on as it was.
    t->shape = v;
    if (is_black(t) && is_white(v)) barrier_forward(L, t, v);
}

void record_sites_sweep(global_State* g) {
    if (g->record_sites == nullptr) return;
    for (int i = 0; i < SITE_COUNT; i++) {
        RecordSite* e = &g->record_sites[i];
        if (e->shape && is_white(e->shape)) *e = RecordSite{nullptr, nullptr};
    }
}

void record_sites_forget(global_State* g, const Proto* p) {
    if (g->record_sites == nullptr || p->code == nullptr) return;
    const Instruction* begin = p->code;
    const Instruction* end = p->code + p->code_size;
    for (int i = 0; i < SITE_COUNT; i++) {
        RecordSite* e = &g->record_sites[i];
        if (e->at >= begin && e->at < end) *e = RecordSite{nullptr, nullptr};
    }
}

void record_sites_free(lua_State* L) {
    global_State* g = shared_state(L);
    if (g->record_sites) mem_free_array(L, g->record_sites, SITE_COUNT);
    g->record_sites = nullptr;
}

}  // namespace kv
