// Closures and upvalues. Open upvalues of a thread are kept in that thread's
// list sorted by stack level (highest first) and, for the collector, in the
// global doubly linked list headed by global_State::upvalue_ring.
#include <string.h>
#include "function.h"
#include "heap.h"
#include "gc.h"
#include "debuginfo.h"

namespace kv {

Closure* closure_new_native(lua_State* L, lua_CFunction fn, int nup, Table* env) {
    size_t size = sizeof(Closure) + static_cast<size_t>(nup) * sizeof(TValue);
    Closure* c = static_cast<Closure*>(mem_realloc(L, nullptr, 0, size));
    c->is_native = 1;
#if KV_CLOSURE_CALL_FIELDS
    c->frame_need = FRAME_NEED_NONE;
#endif
    c->upvalue_count = static_cast<uint8_t>(nup);
    c->gray_link = nullptr;
    c->env = env;
    c->fn = fn;
    for (int i = 0; i < nup; i++) set_nil(&native_upvalues(c)[i]);
    gc_link(L, c, LUA_TFUNCTION);
    return c;
}

// The room a call of p asks for, as FrameNeed describes it: the one the
// general path asks of stack_check (max_stack + param_count + 1 slots).
static FrameNeed frame_need_of(const Proto* p) {
    if (p->vararg_flags & VARARG_ISVARARG) return FRAME_NEED_NONE;
    unsigned slots = p->max_stack + p->param_count + 1u;
    return static_cast<FrameNeed>(KV_CLOSURE_CALL_FIELDS ? slots * sizeof(TValue) : slots);
}

Closure* closure_new_lua(lua_State* L, Proto* p, Table* env) {
    // Every Lua function is called through a closure, so the figures of the
    // call path are set here, where the compiler's and the chunk reader's
    // output (finished and verified) first becomes callable.
#if KV_FRAME_BYTE_OFFSETS
    p->top_bytes = static_cast<uint16_t>(p->max_stack * sizeof(TValue));
    p->param_bytes = static_cast<uint16_t>(p->param_count * sizeof(TValue));
#endif
#if !KV_CLOSURE_CALL_FIELDS
    p->frame_need = frame_need_of(p);
#endif
    int nup = p->upvalue_count;
    size_t size = sizeof(Closure) + static_cast<size_t>(nup) * sizeof(UpVal*);
    Closure* c = static_cast<Closure*>(mem_realloc(L, nullptr, 0, size));
    c->is_native = 0;
#if KV_CLOSURE_CALL_FIELDS
    c->frame_need = frame_need_of(p);
#endif
    c->upvalue_count = static_cast<uint8_t>(nup);
    c->gray_link = nullptr;
    c->env = env;
    c->proto = p;
#if KV_CLOSURE_CALL_FIELDS
    c->code = p->code;
    c->consts = p->consts;
#endif
    for (int i = 0; i < nup; i++) lua_upvalues(c)[i] = nullptr;
    gc_link(L, c, LUA_TFUNCTION);
    return c;
}

void closure_free(lua_State* L, Closure* c) { mem_realloc(L, c, closure_bytes(c), 0); }

UpVal* upvalue_new_closed(lua_State* L) {
    UpVal* u = static_cast<UpVal*>(mem_realloc(L, nullptr, 0, sizeof(UpVal)));
    gc_link(L, u, TAG_UPVAL);
    u->v = &u->u.closed;
    set_nil(u->v);
    return u;
}

UpVal* find_upvalue(lua_State* L, TValue* level) {
    global_State* g = shared_state(L);
    Collectable** pp = &L->open_upvalues;
    while (*pp != nullptr) {
        UpVal* p = static_cast<UpVal*>(*pp);
        if (p->v < level) break;
        if (p->v == level) {
            // Dead but not yet swept: revive it.
            if (is_white(p) && !(p->marked & g->white_bit)) p->marked ^= MARK_WHITES;
            return p;
        }
        pp = &p->next;
    }
    UpVal* u = static_cast<UpVal*>(mem_realloc(L, nullptr, 0, sizeof(UpVal)));
    // The allocation may have collected: the open list can only have lost
    // upvalues above `level` that are dead, never gained any, but pp may
    // point into a freed one; search the insertion point again.
    pp = &L->open_upvalues;
    while (*pp != nullptr && static_cast<UpVal*>(*pp)->v > level) pp = &(*pp)->next;
    u->tt = TAG_UPVAL;
    u->marked = g->white_bit;
    u->v = level;
    u->next = *pp;
    *pp = u;
    u->u.open.prev = &g->upvalue_ring;
    u->u.open.next = g->upvalue_ring.u.open.next;
    u->u.open.next->u.open.prev = u;
    g->upvalue_ring.u.open.next = u;
    return u;
}

static void unlink_open(UpVal* u) {
    u->u.open.next->u.open.prev = u->u.open.prev;
    u->u.open.prev->u.open.next = u->u.open.next;
}

void upvalue_free(lua_State* L, UpVal* u) {
    if (u->v != &u->u.closed) unlink_open(u);
    mem_realloc(L, u, sizeof(UpVal), 0);
}

void close_upvalues(lua_State* L, TValue* level) {
    while (L->open_upvalues != nullptr) {
        UpVal* u = static_cast<UpVal*>(L->open_upvalues);
        if (u->v < level) break;
        L->open_upvalues = u->next;
        unlink_open(u);
        u->u.closed = *u->v;
        u->v = &u->u.closed;
        gc_link_closed_upvalue(L, u);
    }
}

Userdata* udata_new(lua_State* L, size_t size, Table* env) {
    if (size > static_cast<size_t>(-1) - sizeof(Userdata)) mem_too_big(L);
    Userdata* u = static_cast<Userdata*>(mem_realloc(L, nullptr, 0, sizeof(Userdata) + size));
    u->finalized = 0;
    u->metatable = nullptr;
    u->env = env;
    u->len = size;
    gc_link_udata(L, u);
    return u;
}

// The packed form of a prototype. A short function's arrays share one
// block, in this order, each part aligned for its type: the code (at the
// start, so that packing grows the code array, in place where the
// allocator can), the constants, the nested prototypes, the local-variable
// records, the upvalue names and the line information. One block instead
// of six saves the allocator's header and rounding of five, and the
// prototype keeps its array pointers, so no reader changes.
//
// A long function (beyond LONG_CODE instructions: a main chunk, a data
// table) keeps its arrays where they are, already of their exact size, and
// only its line information gets a block of its own, with checks to find a
// line quickly (debuginfo.h): copying its arrays into a new block would
// hold them twice at the end of the compile, when the heap is fullest, to
// save a few headers on many kilobytes.
namespace {
inline bool one_block(const Proto* p) { return !is_long_code(p); }

struct PackedLayout {
    size_t consts, protos, locals, names, lines, total;
};

constexpr size_t align_up(size_t n, size_t a) { return (n + a - 1) & ~(a - 1); }

PackedLayout packed_layout(const Proto* p, size_t line_bytes) {
    PackedLayout s;
    size_t at = static_cast<size_t>(p->code_size) * sizeof(Instruction);
    s.consts = at = align_up(at, alignof(TValue));
    at += static_cast<size_t>(p->const_count) * sizeof(TValue);
    s.protos = at = align_up(at, alignof(Proto*));
    at += static_cast<size_t>(p->proto_count) * sizeof(Proto*);
    s.locals = at = align_up(at, alignof(LocVar));
    at += static_cast<size_t>(p->local_count) * sizeof(LocVar);
    s.names = at = align_up(at, alignof(String*));
    at += static_cast<size_t>(p->upvalue_name_count) * sizeof(String*);
    s.lines = at;
    s.total = at + line_bytes;
    return s;
}

// Moves n elements of an array into the block and frees the array.
template <typename T>
T* move_into(lua_State* L, char* block, size_t offset, T* from, int n) {
    T* to = reinterpret_cast<T*>(block + offset);
    if (n > 0) memcpy(static_cast<void*>(to), from, static_cast<size_t>(n) * sizeof(T));
    mem_free_array(L, from, static_cast<size_t>(n));
    return to;
}

void free_arrays(lua_State* L, Proto* p) {
    mem_free_array(L, p->code, static_cast<size_t>(p->code_size));
    mem_free_array(L, p->consts, static_cast<size_t>(p->const_count));
    mem_free_array(L, p->protos, static_cast<size_t>(p->proto_count));
    mem_free_array(L, p->locals, static_cast<size_t>(p->local_count));
    mem_free_array(L, p->upvalue_names, static_cast<size_t>(p->upvalue_name_count));
}
}  // namespace

void proto_pack(lua_State* L, Proto* p, size_t built) {
    bool encoded = built != LINES_UNPACKED;
    size_t line_bytes = encoded ? built : line_info_size(p->raw_lines, p->line_count, p->line_defined);
    // the block the lines are in now, and its size
    uint8_t* raw = reinterpret_cast<uint8_t*>(p->raw_lines);
    size_t raw_size = static_cast<size_t>(p->line_count) * sizeof(int);
    // The only request that can fail or collect: until it returns nothing
    // has changed, and after it only frees follow (the collector is blocked
    // during a load in any case).
    uint8_t* packed_lines;
    if (one_block(p)) {
        PackedLayout s = packed_layout(p, line_bytes);
        char* block = static_cast<char*>(
            mem_realloc(L, p->code, static_cast<size_t>(p->code_size) * sizeof(Instruction), s.total));
        p->code = reinterpret_cast<Instruction*>(block);
        p->consts = move_into(L, block, s.consts, p->consts, p->const_count);
        p->protos = move_into(L, block, s.protos, p->protos, p->proto_count);
        p->locals = move_into(L, block, s.locals, p->locals, p->local_count);
        p->upvalue_names = move_into(L, block, s.names, p->upvalue_names, p->upvalue_name_count);
        packed_lines = reinterpret_cast<uint8_t*>(block + s.lines);
        if (encoded)
            memcpy(packed_lines, raw, line_bytes);
        else
            line_info_encode(packed_lines, p->raw_lines, p->line_count, p->line_defined);
        mem_realloc(L, raw, raw_size, 0);
    } else {
        // the checks for the entries to come (every instruction's, or none)
        int entries = encoded ? (line_bytes > 0 ? p->code_size : 0) : p->line_count;
        size_t checks = entries > 0 ? size_t((entries - 1) / LINE_CHECK_EVERY) * sizeof(LineCheck) : 0;
        if (line_bytes == 0) {
            mem_realloc(L, raw, raw_size, 0);
            packed_lines = nullptr;
        } else if (encoded) {
            // the entries move up past the checks in the block they were
            // built in: a long function's lines are never held twice
            uint8_t* block = static_cast<uint8_t*>(mem_realloc(L, raw, raw_size, checks + line_bytes));
            packed_lines = block + checks;
            for (size_t i = line_bytes; i-- > 0;) packed_lines[i] = block[i];  // overlapping: from the end
        } else {
            packed_lines = static_cast<uint8_t*>(mem_realloc(L, nullptr, 0, checks + line_bytes)) + checks;
            line_info_encode(packed_lines, p->raw_lines, p->line_count, p->line_defined);
            mem_realloc(L, raw, raw_size, 0);
        }
    }
    if (encoded) p->line_count = line_bytes > 0 ? p->code_size : 0;
    p->lines = packed_lines;
    if (!one_block(p)) line_checks_fill(p);
    p->marked |= MARK_PACKED;
}

void proto_free(lua_State* L, Proto* p) {
    if (!(p->marked & MARK_PACKED)) {
        // a prototype whose building or reading an error ended
        free_arrays(L, p);
        mem_free_array(L, p->raw_lines, static_cast<size_t>(p->line_count));
    } else if (one_block(p)) {
        mem_realloc(L, p->code, packed_layout(p, line_info_bytes(p)).total, 0);
    } else {
        free_arrays(L, p);
        if (p->lines) {
            size_t checks = size_t(line_check_count(p)) * sizeof(LineCheck);
            mem_realloc(L, p->lines - checks, checks + line_info_bytes(p), 0);
        }
    }
    mem_realloc(L, p, sizeof(Proto), 0);
}

}  // namespace kv
