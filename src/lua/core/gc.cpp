// The incremental collector: tri-colour mark and sweep.
//
// Colours: white (one of two whites; objects of the "other" white are dead
// once marking ends), gray (white bits clear, not black: on a gray list) and
// black (traversed). Phases: PAUSE -> PROPAGATE (gray list drained step by
// step) -> final marking (threads, open upvalues, weak tables, userdata to
// finalize; flip the current white) -> SWEEP_STRINGS (bucket by bucket) ->
// SWEEP (object list) -> FINALIZE (one __gc per step) -> PAUSE.
//
// Roots: the main thread, its globals, the registry and the per-type
// metatables. Fixed objects (MARK_FIXED) are never freed. Metatable
// references pass luaR_isrotable before anything marks them.
//
// Barriers: setting a white value into a black closure or upvalue marks the
// value during PROPAGATE (forward); a black table that receives a white value
// turns gray again and is traversed once more in the final marking (back).
//
// Pacing: a step is a budget of work units (gcstepmul percent of the step
// size); traversing costs an object's size in bytes, sweeping a fixed cost
// per object or string bucket. A step that ends past its budget (one large
// table) moves the next step later by the allocation that extra work pays
// for, so over a cycle the work per allocated byte is what gcstepmul says.
#include <string.h>
#include <limits.h>
#include "gc.h"
#include "heap.h"
#include "function.h"
#include "table.h"
#include "tm.h"
#include "thread.h"
#include "intern.h"
#include "rotable.h"
#include "call.h"

namespace kv {

namespace {

inline uint8_t other_white(const global_State* g) { return g->white_bit ^ MARK_WHITES; }
inline bool is_garbage(const global_State* g, const Collectable* o) {
    return (o->marked & other_white(g) & MARK_WHITES) != 0 && !(o->marked & MARK_FIXED);
}
inline void to_gray(Collectable* o) { o->marked &= static_cast<uint8_t>(~(MARK_WHITES | MARK_BLACK)); }
inline void to_black(Collectable* o) { o->marked = static_cast<uint8_t>((o->marked & ~MARK_WHITES) | MARK_BLACK); }
inline void to_white(const global_State* g, Collectable* o) {
    o->marked = static_cast<uint8_t>((o->marked & ~(MARK_WHITES | MARK_BLACK)) | g->white_bit);
}

void mark_object(global_State* g, Collectable* o);

template <typename T>
inline void push_gray(global_State* g, T* o) {
    to_gray(o);
    o->gray_link = g->gray_list;
    g->gray_list = o;
}

// The common kinds inline: a string has nothing to traverse and turns black,
// a table joins the gray list; every other kind goes through mark_object.
inline void mark(global_State* g, Collectable* o) {
    if (o->tt == LUA_TSTRING)
        to_black(o);
    else if (o->tt == LUA_TTABLE)
        push_gray(g, static_cast<Table*>(o));
    else
        mark_object(g, o);
}
inline void mark_value(global_State* g, const TValue* v) {
    if (is_collectable(v) && is_white(v->value.gc)) mark(g, v->value.gc);
}
inline void mark_meta(global_State* g, Table* mt) {
    if (mt && !luaR_isrotable(mt) && is_white(mt)) mark(g, mt);
}

[[gnu::noinline]] void mark_object(global_State* g, Collectable* o) {
    switch (o->tt) {
    case LUA_TSTRING: to_black(o); return;
    case LUA_TTABLE: push_gray(g, static_cast<Table*>(o)); return;
    case LUA_TFUNCTION: push_gray(g, static_cast<Closure*>(o)); return;
    case LUA_TTHREAD: push_gray(g, static_cast<lua_State*>(o)); return;
    case TAG_PROTO: push_gray(g, static_cast<Proto*>(o)); return;
    case LUA_TUSERDATA: {
        Userdata* u = static_cast<Userdata*>(o);
        to_black(o);
        mark_meta(g, u->metatable);
        if (u->env && is_white(u->env)) mark(g, u->env);
        return;
    }
    case TAG_SHAPE: {
        // Nothing in a shape changes but its variant link, which is
        // weak: it is traversed at once and turns black, and one with
        // variants waits on the weak list for its chain to be pruned.
        Shape* s = static_cast<Shape*>(o);
        to_black(o);
        for (int i = 0; i < s->count; i++)
            if (is_white(s->keys[i])) to_black(s->keys[i]);
        mark_meta(g, s->metatable);
        if (is_white(s->base)) mark_object(g, s->base);
        if (s->variant) {
            s->weak_link = g->weak;
            g->weak = s;
        }
        return;
    }
    case TAG_UPVAL: {
        UpVal* u = static_cast<UpVal*>(o);
        mark_value(g, u->v);
        // An open upvalue stays gray: its slot is marked with its thread.
        if (u->v == &u->u.closed)
            to_black(o);
        else
            to_gray(o);
        return;
    }
    default: return;
    }
}

void begin_cycle(lua_State* L) {
    global_State* g = shared_state(L);
    g->gray_list = nullptr;
    g->regray_list = nullptr;
    g->weak = nullptr;
    mark(g, g->main_thread);
    mark_value(g, &g->main_thread->globals_table);
    mark_value(g, &g->registry_value);
    for (int i = 0; i <= LUA_TTHREAD; i++) mark_meta(g, g->mt[i]);
    g->gcstate = static_cast<uint8_t>(GCPhase::PROPAGATE);
}

// Weak mode of a table from its metatable (table or rotable): bit 1 keys,
// bit 2 values.
int weak_mode(lua_State* L, Table* t) {
    const TValue* mode = tm_in(L, table_meta(t), TM::MODE);
    if (mode == nullptr || !is_string(mode)) return 0;
    const char* s = str_data(string_of(mode));
    return (strchr(s, 'k') ? 1 : 0) | (strchr(s, 'v') ? 2 : 0);
}

// A table with a metatable: marks the metatable and, for a weak table,
// puts it on the weak list; returns the weak bits.
[[gnu::noinline]] int traverse_meta(lua_State* L, Table* t) {
    global_State* g = shared_state(L);
    mark_meta(g, table_meta(t));
    int weak = weak_mode(L, t);
    if (weak) {
        // Kept gray on the weak list; cleared after marking.
        t->marked &= static_cast<uint8_t>(~MARK_BLACK);
        t->gray_link = g->weak;
        g->weak = t;
        t->marked |= static_cast<uint8_t>(weak << 6 & 0xC0);
    }
    return weak;
}

// A value held by a table. An empty plain table (no array, no hash part, no
// metatable) has nothing to traverse: it turns black here and its size is
// returned, as its traversal would have cost; every other object is marked
// as usual (0).
inline size_t mark_entry(global_State* g, const TValue* v) {
    if (!is_collectable(v)) return 0;
    Collectable* o = v->value.gc;
    if (!is_white(o)) return 0;
    if (o->tt == LUA_TTABLE) {
        Table* t = static_cast<Table*>(o);
        if (t->array_size == 0 && !is_record(t) && !has_hash_part(t) && t->meta == nullptr) {
            to_black(t);
            return sizeof(Table);
        }
        push_gray(g, t);
        return 0;
    }
    mark(g, o);
    return 0;
}

// A record: its shape (keys and metatable), then its values.
[[gnu::noinline]] size_t traverse_record(lua_State* L, Table* t) {
    global_State* g = shared_state(L);
    Shape* s = t->shape;
    if (is_white(s)) mark(g, s);
    int weak = s->metatable ? traverse_meta(L, t) : 0;
    int n = record_count(t);
    if (!(weak & 2)) {
        const TValue* v = record_values(t);
        for (int i = 0; i < n; i++) mark_entry(g, &v[i]);
    }
    return record_block_bytes(n);
}

inline size_t traverse_table(lua_State* L, Table* t) {
    global_State* g = shared_state(L);
    if (is_record(t)) return traverse_record(L, t);
    int weak = t->meta ? traverse_meta(L, t) : 0;
    int n = t->array_size;
    size_t bytes = sizeof(Table) + static_cast<size_t>(n) * sizeof(TValue);
    if (!(weak & 2)) {
        const TValue* a = t->array;
        for (int i = 0; i < n; i++) bytes += mark_entry(g, &a[i]);
    }
    if (has_hash_part(t)) {
        int count = node_count(t);
        bytes += static_cast<size_t>(count) * sizeof(HashNode);
        const HashNode* nodes = t->nodes;
        for (int i = 0; i < count; i++) {
            const HashNode* nd = &nodes[i];
            if (is_nil(&nd->val)) continue;  // dead keys are never marked
            if (!(weak & 1)) {
                TValue key = node_key(nd);
                mark_value(g, &key);
            }
            if (!(weak & 2)) bytes += mark_entry(g, &nd->val);
        }
    }
    return bytes;
}

size_t traverse_closure(global_State* g, Closure* c) {
    if (c->env && is_white(c->env)) mark(g, c->env);
    if (c->is_native) {
        for (int i = 0; i < c->upvalue_count; i++) mark_value(g, &native_upvalues(c)[i]);
    } else {
        if (is_white(c->proto)) mark(g, c->proto);
        for (int i = 0; i < c->upvalue_count; i++) {
            UpVal* u = lua_upvalues(c)[i];
            if (u && is_white(u)) mark(g, u);
        }
    }
    return closure_bytes(c);
}

size_t traverse_proto(global_State* g, Proto* p) {
    if (p->source && is_white(p->source)) mark(g, p->source);
    for (int i = 0; i < p->const_count; i++) mark_value(g, &p->consts[i]);
    for (int i = 0; i < p->upvalue_name_count; i++)
        if (p->upvalue_names[i] && is_white(p->upvalue_names[i])) mark(g, p->upvalue_names[i]);
    for (int i = 0; i < p->proto_count; i++)
        if (p->protos[i] && is_white(p->protos[i])) mark(g, p->protos[i]);
    for (int i = 0; i < p->local_count; i++)
        if (p->locals[i].name && is_white(p->locals[i].name)) mark(g, p->locals[i].name);
    return sizeof(Proto) + static_cast<size_t>(p->code_size) * 4 + static_cast<size_t>(p->const_count) * sizeof(TValue);
}

size_t traverse_thread(global_State* g, lua_State* th) {
    mark_value(g, &th->globals_table);
    mark_value(g, &th->env);
    if (th->stack == nullptr) return sizeof(lua_State);
    TValue* lim = th->top;
    for (CallRecord* ci = th->first_call; ci <= th->ci; ci++)
        if (lim < ci->top) lim = ci->top;
    for (TValue* o = th->stack; o < th->top; o++) mark_value(g, o);
    // Slots above the top may hold stale values: clear them for the sweep.
    TValue* last = th->stack + th->stacksize - 1;
    if (lim > last) lim = last;
    for (TValue* o = th->top; o <= lim; o++) set_nil(o);
    size_t cost = sizeof(lua_State) + static_cast<size_t>(th->stacksize) * sizeof(TValue);
    // What a deep recursion left goes back. A pinned thread has code that
    // holds addresses into its stack (or is reallocating it); any other may
    // move: everything that runs on it reloads its stack and record
    // addresses after an allocation, which is where a collection runs.
    if (!is_pinned(th)) thread_shrink(th, lim);
    return cost;
}

// Closures, threads and prototypes (tables take the inline path below).
[[gnu::noinline]] size_t traverse_other_gray(global_State* g, Collectable* o) {
    switch (o->tt) {
    case LUA_TFUNCTION: {
        Closure* c = static_cast<Closure*>(o);
        g->gray_list = c->gray_link;
        return traverse_closure(g, c);
    }
    case LUA_TTHREAD: {
        lua_State* th = static_cast<lua_State*>(o);
        g->gray_list = th->gray_link;
        // Stacks change without barriers: traversed again atomically.
        th->gray_link = g->regray_list;
        g->regray_list = th;
        to_gray(th);
        return traverse_thread(g, th);
    }
    case TAG_PROTO: {
        Proto* p = static_cast<Proto*>(o);
        g->gray_list = p->gray_link;
        return traverse_proto(g, p);
    }
    default: g->gray_list = nullptr; return 0;
    }
}

// Traverses the first gray object; returns its cost in work units.
[[gnu::always_inline]] inline size_t traverse_next_gray(lua_State* L) {
    global_State* g = shared_state(L);
    Collectable* o = g->gray_list;
    to_black(o);
    if (o->tt == LUA_TTABLE) {
        Table* t = static_cast<Table*>(o);
        g->gray_list = t->gray_link;
        return traverse_table(L, t);
    }
    return traverse_other_gray(g, o);
}

// The marking phase's work: gray objects traversed until the budget is
// spent, in one loop with the traversal inline (most gray objects are small
// tables, where a call per object would cost as much as the traversal).
[[gnu::noinline]] long traverse_grays(lua_State* L, long budget) {
    global_State* g = shared_state(L);
    while (g->gray_list && budget > 0) budget -= static_cast<long>(traverse_next_gray(L));
    return budget;
}

void drain_gray_list(lua_State* L) { traverse_grays(L, LONG_MAX); }

// Entries of weak tables whose key or value is dead go; strings count as
// values that are never dead (they are marked whenever reachable).
bool weak_entry_gone(global_State* g, const TValue* v, bool is_key) {
    if (!is_collectable(v)) return false;
    Collectable* o = v->value.gc;
    if (o->tt == LUA_TSTRING) {
        if (is_white(o)) to_black(o);
        return false;
    }
    (void)is_key;
    (void)g;
    return is_white(o);
}

// A shape's chain of variants loses the ones no record kept.
void prune_variants(Shape* s) {
    Shape** pp = &s->variant;
    while (*pp) {
        if (is_white(*pp))
            *pp = (*pp)->variant;
        else
            pp = &(*pp)->variant;
    }
}

void drop_dead_weak_entries(global_State* g) {
    Collectable* next;
    for (Collectable* o = g->weak; o; o = next) {
        if (o->tt == TAG_SHAPE) {
            next = static_cast<Shape*>(o)->weak_link;
            prune_variants(static_cast<Shape*>(o));
            continue;
        }
        Table* t = static_cast<Table*>(o);
        next = t->gray_link;
        int weak = (t->marked >> 6) & 3;
        t->marked &= 0x3F;
        forget_index_table(g, t);  // its __index table may go now
        if (is_record(t)) {
            // Keys are strings, never dead: only values go.
            TValue* v = record_values(t);
            for (int i = 0; i < record_count(t); i++)
                if (weak_entry_gone(g, &v[i], false)) set_nil(&v[i]);
            to_black(t);
            continue;
        }
        if (weak & 2)
            for (int i = 0; i < t->array_size; i++)
                if (weak_entry_gone(g, &t->array[i], false)) set_nil(&t->array[i]);
        if (has_hash_part(t)) {
            for (int i = 0; i < node_count(t); i++) {
                HashNode* n = &t->nodes[i];
                if (is_nil(&n->val)) continue;
                TValue k = node_key(n);
                if (weak_entry_gone(g, &k, true) || weak_entry_gone(g, &n->val, false)) set_nil(&n->val);
            }
        }
        to_black(t);
    }
    g->weak = nullptr;
}

// Moves the userdata of the list from *pp on that have a __gc and were not
// finalized yet (only the white ones if white_only) to the end of
// pending_finalizers, in list order, each marked as finalized.
void queue_finalizers(lua_State* L, Collectable** pp, bool white_only) {
    global_State* g = shared_state(L);
    Collectable** tail = &g->pending_finalizers;
    while (*tail) tail = &(*tail)->next;
    while (*pp) {
        Collectable* o = *pp;
        if (o->tt == LUA_TUSERDATA && (!white_only || is_white(o)) && !(o->marked & MARK_FINALIZED) &&
            tm_in(L, static_cast<Userdata*>(o)->metatable, TM::GC) != nullptr) {
            *pp = o->next;
            o->next = nullptr;
            *tail = o;
            tail = &o->next;
            o->marked |= MARK_FINALIZED;
        } else {
            pp = &o->next;
        }
    }
}

// White userdata with a __gc move to pending_finalizers (and are marked, with what
// they reach, so they live until finalized).
void queue_dead_finalizable(lua_State* L) {
    global_State* g = shared_state(L);
    // Unfinalized userdata all sit behind the main thread (gc_link_udata).
    queue_finalizers(L, &g->main_thread->next, true);
    for (Collectable* o = g->pending_finalizers; o; o = o->next) mark(g, o);
}

void mark_open_upvalue_values(global_State* g) {
    for (UpVal* u = g->upvalue_ring.u.open.next; u != &g->upvalue_ring; u = u->u.open.next) {
        if (!is_white(u)) mark_value(g, u->v);
    }
}

void finish_marking(lua_State* L) {
    global_State* g = shared_state(L);
    mark_open_upvalue_values(g);
    drain_gray_list(L);
    // Tables hit by the back barrier and every thread, once more.
    g->gray_list = g->regray_list;
    g->regray_list = nullptr;
    if (is_white(g->main_thread)) mark(g, g->main_thread);
    mark_value(g, &g->main_thread->globals_table);
    mark_value(g, &g->registry_value);
    for (int i = 0; i <= LUA_TTHREAD; i++) mark_meta(g, g->mt[i]);
    while (g->gray_list) {
        Collectable* o = g->gray_list;
        if (o->tt == LUA_TTHREAD) {
            lua_State* th = static_cast<lua_State*>(o);
            g->gray_list = th->gray_link;
            to_black(th);
            traverse_thread(g, th);
        } else {
            traverse_grays(L, 1);  // exactly one object: every traversal costs its size
        }
    }
    mark_open_upvalue_values(g);
    drain_gray_list(L);
    queue_dead_finalizable(L);
    drain_gray_list(L);
    drop_dead_weak_entries(g);
    record_sites_sweep(g);
    g->white_bit = other_white(g);
    g->sweep_string_slot = 0;
    g->gcstate = static_cast<uint8_t>(GCPhase::SWEEP_STRINGS);
    luaR_clearcache();  // the rotable lookups remember strings the sweep may free
    g->estimate = g->totalbytes;
}

void release_object(lua_State* L, Collectable* o) {
    switch (o->tt) {
    case TAG_PROTO:
        record_sites_forget(shared_state(L), static_cast<Proto*>(o));
        proto_free(L, static_cast<Proto*>(o));
        break;
    case LUA_TFUNCTION: closure_free(L, static_cast<Closure*>(o)); break;
    case TAG_UPVAL: upvalue_free(L, static_cast<UpVal*>(o)); break;
    case LUA_TTABLE: table_free(L, static_cast<Table*>(o)); break;
    case TAG_SHAPE: mem_free(L, o, shape_bytes(static_cast<Shape*>(o)->count)); break;
    case LUA_TTHREAD: thread_free(L, static_cast<lua_State*>(o)); break;
    case LUA_TUSERDATA: mem_realloc(L, o, udata_bytes(static_cast<Userdata*>(o)), 0); break;
    case LUA_TSTRING: {
        String* s = static_cast<String*>(o);
        shared_state(L)->string_table.count--;
        size_t len = str_len(s);
        mem_realloc(L, str_block(s, len), str_block_bytes(len), 0);
        break;
    }
    default: break;
    }
}

// Sweeps up to `count` objects of a list; returns where it stopped. A dead
// object is one of the other white and not fixed: (m & (dead | FIXED)) is
// exactly `dead` (an object carries one white at most). Most dead objects
// are tables of one block, freed here without a call.
Collectable** sweep_chain(lua_State* L, Collectable** pp, size_t count) {
    global_State* g = shared_state(L);
    const uint8_t dead_white = other_white(g);
    const uint8_t dead_test = dead_white | MARK_FIXED;
    const uint8_t white = g->white_bit;
    for (; count > 0; count--) {
        Collectable* o = *pp;
        if (o == nullptr) break;
        uint8_t m = o->marked;
        if ((m & dead_test) == dead_white) {
            *pp = o->next;
            if (o->tt == LUA_TTABLE) {
                Table* t = static_cast<Table*>(o);
                // (A record goes through table_free: it may key an index
                // cache entry, being a metatable with its __index.)
                if (!has_hash_part(t) && t->array_size <= t->inline_slots && !is_record(t))
                    mem_free(L, t, table_own_block(t));
                else
                    table_free(L, t);
                continue;
            }
            // Dead open upvalues of a thread go with the thread's list.
            if (o->tt == LUA_TTHREAD)
                sweep_chain(L, &static_cast<lua_State*>(o)->open_upvalues, static_cast<size_t>(-1));
            release_object(L, o);
        } else {
            if (o->tt == LUA_TTHREAD)
                sweep_chain(L, &static_cast<lua_State*>(o)->open_upvalues, static_cast<size_t>(-1));
            o->marked = static_cast<uint8_t>((m & ~(MARK_WHITES | MARK_BLACK)) | white);
            pp = &o->next;
        }
    }
    return pp;
}

void run_next_finalizer(lua_State* L) {
    global_State* g = shared_state(L);
    Collectable* o = g->pending_finalizers;
    g->pending_finalizers = o->next;
    // Back into the object list, white: freed by the next cycle.
    o->next = g->all_objects;
    g->all_objects = o;
    to_white(g, o);
    Userdata* u = static_cast<Userdata*>(o);
    const TValue* tm = tm_in(L, u->metatable, TM::GC);
    if (tm == nullptr) return;
    uint8_t old_hooks = L->hooks_enabled;
    uint32_t old_threshold = g->GCthreshold;
    L->hooks_enabled = 0;
    g->GCthreshold = 2 * g->totalbytes;  // no collection inside the finalizer
    stack_check(L, 2);
    TValue f = *tm;
    // An error inside a finalizer is contained: its message is dropped.
    struct Finalize {
        TValue f;
        Userdata* u;
    } job{f, u};
    ptrdiff_t top = save_stack(L, L->top);
    protected_run(
        L,
        [](lua_State* L, void* ud) {
        Finalize* j = static_cast<Finalize*>(ud);
        L->top[0] = j->f;
        set_udata(L->top + 1, j->u);
        L->top += 2;
        call_value(L, L->top - 2, 0);
        },
        &job,
        top,
        0);
    L->top = restore_stack(L, top);
    g->gcflags |= GCFLAG_BLOCKED;  // an error cleared it; the step goes on
    L->hooks_enabled = old_hooks;
    g->GCthreshold = old_threshold;
}

// Work units: traversing an object costs its size in bytes, sweeping one
// object or one string bucket SWEEP_COST, running one finalizer
// FINALIZE_COST. A step of the collector is a budget of units; the phases
// below run in tight loops until it is spent, so the cost of a unit is the
// work itself, not a dispatch per object.
constexpr long SWEEP_COST = 10;
constexpr long FINALIZE_COST = 100;

// Sweeps string buckets until the budget is spent or the table is done.
// Every bucket costs SWEEP_COST, empty or not, so the buckets this step
// covers are known before it starts; most are empty in a table that has
// grown for a peak of strings, and the loop passes those with one test.
[[gnu::noinline]] long sweep_strings(lua_State* L, long budget) {
    global_State* g = shared_state(L);
    String** buckets = g->string_table.buckets;
    int size = g->string_table.size;
    int slot = g->sweep_string_slot;
    const uint8_t dead_white = other_white(g);
    const uint8_t dead_test = dead_white | MARK_FIXED;
    const uint8_t white = g->white_bit;
    uint32_t freed = 0;
    uint32_t count = 0;
    int end = slot;
    if (budget > 0) {
        // (rounded up without an addition: a full cycle's budget is LONG_MAX)
        long covered = budget / SWEEP_COST + (budget % SWEEP_COST != 0);
        end = covered < size - slot ? slot + static_cast<int>(covered) : size;
    }
    budget -= static_cast<long>(end - slot) * SWEEP_COST;
    for (; slot < end; slot++) {
        Collectable** pp = reinterpret_cast<Collectable**>(&buckets[slot]);
        Collectable* o = *pp;
        if (o == nullptr) continue;
        prefetch_chain(buckets, slot, size);
        do {
            uint8_t m = o->marked;
            if ((m & dead_test) == dead_white) {
                *pp = o->next;
                String* s = static_cast<String*>(o);
                size_t len = str_len(s);
                size_t bytes = str_block_bytes(len);
                count++;
                freed += static_cast<uint32_t>(bytes);
                mem_free(L, str_block(s, len), bytes);
            } else {
                o->marked = static_cast<uint8_t>((m & ~(MARK_WHITES | MARK_BLACK)) | white);
                pp = &o->next;
            }
        } while ((o = *pp) != nullptr);
    }
    g->string_table.count -= count;
    g->estimate -= freed;
    if (slot >= size) {
        // The slot's word becomes the object sweep's cursor.
        g->sweep_cursor = &g->all_objects;
        g->gcstate = static_cast<uint8_t>(GCPhase::SWEEP);
    } else {
        g->sweep_string_slot = slot;
    }
    return budget;
}

// Sweeps the object list until the budget is spent or the list ends; at the
// end the string table and the shared buffer are trimmed.
long sweep_objects(lua_State* L, long budget) {
    global_State* g = shared_state(L);
    uint32_t before = g->totalbytes;
    // count * SWEEP_COST covers the budget, rounded up; neither that
    // rounding nor the subtraction may overflow (a full cycle's budget is
    // LONG_MAX, and long has 32 bits on the board).
    size_t count = budget > 0 ? static_cast<size_t>(budget / SWEEP_COST + (budget % SWEEP_COST != 0)) : 1;
    g->sweep_cursor = sweep_chain(L, g->sweep_cursor, count);
    budget -= static_cast<long>(count - 1) * SWEEP_COST;
    budget -= SWEEP_COST;
    g->estimate -= before - g->totalbytes;
    if (*g->sweep_cursor == nullptr) {
        // Shrink the string table when it is mostly empty.
        if (g->string_table.count < static_cast<uint32_t>(g->string_table.size / 4) &&
            g->string_table.size > 2 * STRING_TABLE_MIN)
            strtab_resize(L, g->string_table.size / 2);
        // The shared buffer goes back unless a concatenation holds it.
        if (g->buff.data && !(g->gcflags & GCFLAG_BUFFER_BUSY)) {
            mem_realloc(L, g->buff.data, g->buff.size, 0);
            g->buff.data = nullptr;
            g->buff.size = 0;
        }
        g->gcstate = static_cast<uint8_t>(GCPhase::FINALIZE);
    }
    return budget;
}

// Runs the collector for `budget` units or until it reaches the phase
// `stop` (at least one piece of work, so a step from the pause starts a
// cycle); returns what is left of the budget (negative when the last
// object traversed was larger than what remained).
long advance(lua_State* L, long budget, GCPhase stop) {
    global_State* g = shared_state(L);
    do {
        switch (static_cast<GCPhase>(g->gcstate)) {
        case GCPhase::PAUSE: begin_cycle(L); break;
        case GCPhase::PROPAGATE:
            budget = traverse_grays(L, budget);
            if (g->gray_list == nullptr) finish_marking(L);
            break;
        case GCPhase::SWEEP_STRINGS: budget = sweep_strings(L, budget); break;
        case GCPhase::SWEEP: budget = sweep_objects(L, budget); break;
        case GCPhase::FINALIZE:
            if (g->pending_finalizers) {
                run_next_finalizer(L);
                budget -= FINALIZE_COST;
            } else {
                g->gcstate = static_cast<uint8_t>(GCPhase::PAUSE);
                g->gcdept = 0;
            }
            break;
        }
    } while (budget > 0 && g->gcstate != static_cast<uint8_t>(stop));
    return budget;
}

constexpr long UNLIMITED = 0x7FFFFFFF;

void set_pause_threshold(global_State* g) {
    g->GCthreshold = static_cast<uint32_t>((g->estimate / 100) * static_cast<uint32_t>(g->gcpause));
}

}  // namespace

void gc_link_closed_upvalue(lua_State* L, UpVal* u) {
    global_State* g = shared_state(L);
    u->next = g->all_objects;
    g->all_objects = u;
    if (g->gcstate == static_cast<uint8_t>(GCPhase::PROPAGATE)) {
        if (!is_white(u)) {
            to_black(u);
            mark_value(g, u->v);
        }
    } else {
        // Sweeping (or paused): keep it alive through the rest of the sweep.
        to_white(g, u);
    }
}

// The main thread is the first object of the state, so it sits at the tail
// of the object list and every userdata, linked right behind it, in the
// list's last segment: the search for userdata to finalize walks that
// segment alone. (A finalized userdata goes back to the head; it is never
// finalized again.)
void gc_link_udata(lua_State* L, Userdata* u) {
    global_State* g = shared_state(L);
    lua_State* main = g->main_thread;
    u->tt = LUA_TUSERDATA;
    u->marked = g->white_bit;
    u->next = main->next;
    main->next = u;
}

Proto* proto_new(lua_State* L) {
    Proto* p = static_cast<Proto*>(mem_realloc(L, nullptr, 0, sizeof(Proto)));
    memset(static_cast<void*>(p), 0, sizeof(Proto));
    gc_link(L, p, TAG_PROTO);
    return p;
}

void barrier_forward(lua_State* L, Collectable* owner, Collectable* value) {
    global_State* g = shared_state(L);
    if (g->gcstate == static_cast<uint8_t>(GCPhase::PROPAGATE))
        mark(g, value);
    else
        to_white(g, owner);
}

void barrier_back(lua_State* L, Table* t) {
    global_State* g = shared_state(L);
    to_gray(t);
    t->gray_link = g->regray_list;
    g->regray_list = t;
}

void gc_step(lua_State* L) {
    global_State* g = shared_state(L);
    if (gc_blocked(g)) return;
    g->gcflags |= GCFLAG_BLOCKED;
    // One step pays GC_STEP_SIZE bytes of allocation with gcstepmul percent
    // of units per byte; gcdept holds the bytes allocated past the threshold
    // that no step has paid for yet.
    long budget = static_cast<long>(GC_STEP_SIZE / 100) * g->gcstepmul;
    if (budget <= 0) budget = UNLIMITED;
    if (g->totalbytes > g->GCthreshold) g->gcdept += g->totalbytes - g->GCthreshold;
    long left = advance(L, budget, GCPhase::PAUSE);
    if (g->gcstate != static_cast<uint8_t>(GCPhase::PAUSE)) {
        // Work beyond the budget (one large table traversed at the end of
        // the step) pays for allocation too: the next step comes later by
        // as many bytes, so each allocated byte costs gcstepmul percent of
        // units, no more. Not under a memory limit: there the collector
        // keeps ahead, since a chunk load near the limit cannot collect.
        uint32_t paid = GC_STEP_SIZE;
        bool limited = g->memlimit != 0 && (g->egcmode & EGC_ON_MEM_LIMIT);
        if (left < 0 && g->gcstepmul > 0 && !limited) {
            uint64_t credit = static_cast<uint64_t>(-left) * 100 / static_cast<uint64_t>(g->gcstepmul);
            // The threshold stays representable.
            uint64_t room = 0xFFFFFFFFull - g->totalbytes;
            room = room > GC_STEP_SIZE ? room - GC_STEP_SIZE : 0;
            paid += static_cast<uint32_t>(credit < room ? credit : room);
        }
        if (g->gcdept < paid) {
            g->GCthreshold = g->totalbytes + (paid - g->gcdept);
            g->gcdept = 0;
        } else {
            g->gcdept -= paid;
            g->GCthreshold = g->totalbytes;
        }
    } else {
        set_pause_threshold(g);
    }
    g->gcflags &= static_cast<uint8_t>(~GCFLAG_BLOCKED);
}

void gc_full(lua_State* L) {
    global_State* g = shared_state(L);
    if (gc_blocked(g)) return;
    g->gcflags |= GCFLAG_BLOCKED;
    if (g->gcstate <= static_cast<uint8_t>(GCPhase::PROPAGATE)) {
        // Abandon the marking: everything is swept back to white first.
        g->gray_list = nullptr;
        g->regray_list = nullptr;
        g->weak = nullptr;
        g->sweep_string_slot = 0;
        g->gcstate = static_cast<uint8_t>(GCPhase::SWEEP_STRINGS);
        luaR_clearcache();
    }
    while (g->gcstate != static_cast<uint8_t>(GCPhase::FINALIZE)) advance(L, UNLIMITED, GCPhase::FINALIZE);
    begin_cycle(L);
    while (g->gcstate != static_cast<uint8_t>(GCPhase::PAUSE)) advance(L, UNLIMITED, GCPhase::PAUSE);
    set_pause_threshold(g);
    g->gcflags &= static_cast<uint8_t>(~GCFLAG_BLOCKED);
}

void gc_pay_debt(lua_State* L) {
    global_State* g = shared_state(L);
    // Each step pays one step size of the debt. The check points are sparse
    // (a loop may fill a large table between two of them), so one step per
    // check would let garbage pile up over several cycles: steps run until
    // the debt is paid, the cycle ends, or the collector is blocked.
    do gc_step(L);
    while (g->totalbytes >= g->GCthreshold && !gc_blocked(g) && g->gcstate != static_cast<uint8_t>(GCPhase::PAUSE));
}

void gc_finalize_all(lua_State* L) {
    global_State* g = shared_state(L);
    // Everything waiting or still unfinalized goes to pending_finalizers, in order.
    queue_finalizers(L, &g->all_objects, false);
    uint8_t old = g->gcflags;
    g->gcflags |= GCFLAG_BLOCKED;
    while (g->pending_finalizers) run_next_finalizer(L);
    g->gcflags = old;
}

void gc_free_all(lua_State* L) {
    global_State* g = shared_state(L);
    // Finalizers of every userdata still waiting are not run here: the
    // front-end closes the state only after its own work is done.
    g->gcflags |= GCFLAG_BLOCKED;
    while (g->pending_finalizers) {
        Collectable* o = g->pending_finalizers;
        g->pending_finalizers = o->next;
        o->next = g->all_objects;
        g->all_objects = o;
    }
    Collectable* o = g->all_objects;
    Collectable* behind_main = g->main_thread->next;  // the userdata
    g->all_objects = g->main_thread;
    g->main_thread->next = nullptr;
    while (o) {
        Collectable* next = o->next;
        if (o == g->main_thread) {
            o = behind_main;
            continue;
        }
        if (o->tt == LUA_TTHREAD) {
            lua_State* th = static_cast<lua_State*>(o);
            for (Collectable* u = th->open_upvalues; u;) {
                Collectable* n = u->next;
                release_object(L, u);
                u = n;
            }
            th->open_upvalues = nullptr;
        }
        release_object(L, o);
        o = next;
    }
    for (Collectable* u = g->main_thread->open_upvalues; u;) {
        Collectable* n = u->next;
        release_object(L, u);
        u = n;
    }
    g->main_thread->open_upvalues = nullptr;
    record_sites_free(L);
}

}  // namespace kv

extern "C" void luaC_step(lua_State* L) { kv::gc_step(L); }
extern "C" void luaC_fullgc(lua_State* L) { kv::gc_full(L); }
