// Thread stacks and call records, and the birth and death of a state.
//
// Growing a stack reallocates it and then corrects every pointer into it:
// the frames' func/base/top, the thread's base and top, and the open
// upvalues. The collector shrinks a stack and its records the same way
// when a thread uses a small part of them (thread_shrink); a pinned
// thread's stack and records are never shrunk, and a thread is pinned
// while its own stack or records are reallocated.
#include <string.h>
#include "thread.h"
#include "heap.h"
#include "raise.h"
#include "intern.h"
#include "gc.h"
#include "function.h"
#include "table.h"
#include "tm.h"
#include "format.h"
#include "rotable.h"

// A test build may move a stack and its records at every traversal of the
// collector (see shrink_block).
#ifndef KV_STACK_MOVE_STRESS
#define KV_STACK_MOVE_STRESS 0
#endif

namespace kv {

static void correct_stack(lua_State* L, TValue* old_stack) {
    auto fix = [&](TValue* p) { return L->stack + (p - old_stack); };
    L->top = fix(L->top);
    L->base = fix(L->base);
    for (Collectable* o = L->open_upvalues; o; o = o->next) {
        UpVal* u = static_cast<UpVal*>(o);
        u->v = fix(u->v);
    }
    for (CallRecord* ci = L->first_call; ci <= L->ci; ci++) {
        ci->top = fix(ci->top);
        ci->base = fix(ci->base);
        ci->func = fix(ci->func);
    }
}

void stack_resize(lua_State* L, int new_size) {
    TValue* old = L->stack;
    int real = new_size + EXTRA_STACK;
    // Pin while the vector is reallocated: a collection inside the
    // allocation must not shrink the stack it is about to replace.
    uint8_t was_pinned = L->marked & MARK_PINNED;
    pin_stack(L);
    TValue* p = static_cast<TValue*>(mem_realloc(L,
                                                 L->stack,
                                                 static_cast<size_t>(L->stacksize) * sizeof(TValue),
                                                 static_cast<size_t>(real) * sizeof(TValue)));
    if (!was_pinned) unpin_stack(L);
    for (int i = L->stacksize; i < real; i++) set_nil(p + i);
    L->stack = p;
    L->stacksize = real;
    L->stack_last_slot = p + new_size - 1;
    correct_stack(L, old);
}

// Doubles until n more slots fit, so a run of pushes after one check (or
// a little beyond it) never lands outside the vector.
void stack_grow(lua_State* L, int n) {
    int size = L->stacksize - EXTRA_STACK;
    int used = static_cast<int>(L->top - L->stack);
    int want = size;
    // stack_check calls here when at most n slots lie above top below the
    // last one, that is when size <= used + n + 1: grow past that bound, or
    // the same check fails again at once and every call reallocates.
    while (want <= used + n + 1) want *= 2;
    stack_resize(L, want);
}

void callinfo_resize(lua_State* L, int new_size) {
    CallRecord* old = L->first_call;
    uint8_t was_pinned = L->marked & MARK_PINNED;
    pin_stack(L);
    CallRecord* p = static_cast<CallRecord*>(mem_realloc(L,
                                                         L->first_call,
                                                         static_cast<size_t>(L->call_capacity) * sizeof(CallRecord),
                                                         static_cast<size_t>(new_size) * sizeof(CallRecord)));
    if (!was_pinned) unpin_stack(L);
    L->ci = p + (L->ci - old);
    L->first_call = p;
    L->call_capacity = new_size;
    L->calls_end = p + new_size - 1;
}

CallRecord* callinfo_grow(lua_State* L) {
    if (L->call_capacity > MAX_CALL_RECORDS) {
        // Already past the limit: the handler of the overflow itself overflowed.
        throw_error(L, LUA_ERRERR);
    }
    callinfo_resize(L, 2 * L->call_capacity);
    if (L->call_capacity > MAX_CALL_RECORDS) runtime_error(L, "stack overflow");
    return ++L->ci;
}

// A block made smaller without raising (the collector calls this from
// inside any allocation); null when the allocator refused, the block then
// being unchanged. With KV_STACK_MOVE_STRESS every resize moves the block,
// so that a stale address into a stack shows under the sanitizer.
static void* shrink_block(lua_State* L, void* block, size_t old_size, size_t new_size) {
    global_State* g = shared_state(L);
#if KV_STACK_MOVE_STRESS
    void* p = g->frealloc(g->ud, nullptr, 0, new_size);
    if (p != nullptr) {
        memcpy(p, block, new_size);
        g->frealloc(g->ud, block, old_size, 0);
    }
#else
    void* p = g->frealloc(g->ud, block, old_size, new_size);
#endif
    if (p != nullptr) g->totalbytes = static_cast<uint32_t>(g->totalbytes - old_size + new_size);
    return p;
}

// The size to shrink to: the first size doubled until it holds twice what
// is in use (the sizes growth makes, so the depth at which the records
// overflow stays where it is); only when at most a quarter is in use and
// the vector is above twice its first size, so that a thread that goes up
// and down a little never reallocates. 0 when it stays.
static int shrunk_size(int size, int used, int first) {
    if (size <= 2 * first || used > size / 4) return KV_STACK_MOVE_STRESS ? size : 0;
    int want = first;
    while (want < 2 * used) want *= 2;
    return want < size ? want : 0;
}

void thread_shrink(lua_State* L, const TValue* highest) {
    // The slots up to the highest frame top stay, and at least as many
    // above them (at least MIN_STACK: the first size is twice that). So
    // every frame keeps its room, and a check for a few slots made before
    // an allocation still holds after it.
    int size = L->stacksize - EXTRA_STACK;
    int used = static_cast<int>(highest - L->stack) + 1;
    int want = shrunk_size(size, used, BASIC_STACK);
    if (want != 0) {
        TValue* old = L->stack;
        int real = want + EXTRA_STACK;
        auto* p = static_cast<TValue*>(shrink_block(L,
                                                    old,
                                                    static_cast<size_t>(L->stacksize) * sizeof(TValue),
                                                    static_cast<size_t>(real) * sizeof(TValue)));
        if (p != nullptr) {
            // Slots above the highest one in use may hold stale values.
            for (int i = used; i < real; i++) set_nil(p + i);
            L->stack = p;
            L->stacksize = real;
            L->stack_last_slot = p + want - 1;
            correct_stack(L, old);
        }
    }
    // The records up to the current one stay; the others are free.
    int records = static_cast<int>(L->ci - L->first_call) + 1;
    int records_want = shrunk_size(L->call_capacity, records, BASIC_CALL_RECORDS);
    if (records_want != 0) {
        CallRecord* old = L->first_call;
        auto* p = static_cast<CallRecord*>(shrink_block(L,
                                                        old,
                                                        static_cast<size_t>(L->call_capacity) * sizeof(CallRecord),
                                                        static_cast<size_t>(records_want) * sizeof(CallRecord)));
        if (p != nullptr) {
            L->ci = p + (L->ci - old);
            L->first_call = p;
            L->call_capacity = records_want;
            L->calls_end = p + records_want - 1;
        }
    }
}

void push_text(lua_State* L, const char* s, size_t len) {
    String* ts = str_new(L, s, len);
    set_string(L->top, ts);
    L->top++;
}

void concat_top(lua_State* L, int n) {
    // Every piece stays on the stack until the joined string exists.
    size_t total = 0;
    for (int i = n; i > 0; i--) total += str_len(string_of(L->top - i));
    global_State* g = shared_state(L);
    g->gcflags |= GCFLAG_BUFFER_BUSY;
    if (g->buff.size < total) {
        g->buff.data = static_cast<char*>(mem_realloc(L, g->buff.data, g->buff.size, total));
        g->buff.size = total;
    }
    size_t at = 0;
    for (int i = n; i > 0; i--) {
        String* s = string_of(L->top - i);
        memcpy(g->buff.data + at, str_data(s), str_len(s));
        at += str_len(s);
    }
    String* r = str_new(L, g->buff.data, total);
    g->gcflags &= static_cast<uint8_t>(~GCFLAG_BUFFER_BUSY);
    L->top -= n;
    set_string(L->top, r);
    L->top++;
}

static void thread_init(lua_State* L1, global_State* g) {
    L1->g = g;
    L1->stack = nullptr;
    L1->stacksize = 0;
    L1->first_call = nullptr;
    L1->ci = nullptr;
    L1->call_capacity = 0;
    L1->calls_end = nullptr;
    L1->nCcalls = 0;
    L1->resume_depth = 0;
    L1->status = 0;
    L1->tm_pending = 0;
    L1->hook_mask = 0;
    L1->hooks_enabled = 1;
    L1->hook_period = 0;
    L1->hookcount = 0;
    L1->hook = nullptr;
    L1->resume_pc = nullptr;
    L1->open_upvalues = nullptr;
    L1->gray_link = nullptr;
    L1->catcher = nullptr;
    L1->resumer = nullptr;
    L1->resume_kind = 0;
    L1->error_handler = 0;
    set_nil(&L1->globals_table);
    set_nil(&L1->env);
    L1->top = nullptr;
    L1->base = nullptr;
    L1->stack_last_slot = nullptr;
}

// Stack and first call record of a thread; `owner` pays for them.
static void thread_stack_init(lua_State* L1, lua_State* owner) {
    L1->first_call = static_cast<CallRecord*>(mem_realloc(owner, nullptr, 0, BASIC_CALL_RECORDS * sizeof(CallRecord)));
    L1->ci = L1->first_call;
    L1->call_capacity = BASIC_CALL_RECORDS;
    L1->calls_end = L1->first_call + BASIC_CALL_RECORDS - 1;
    int real = BASIC_STACK + EXTRA_STACK;
    L1->stack = static_cast<TValue*>(mem_realloc(owner, nullptr, 0, real * sizeof(TValue)));
    L1->stacksize = real;
    for (int i = 0; i < real; i++) set_nil(L1->stack + i);
    L1->top = L1->stack;
    L1->stack_last_slot = L1->stack + BASIC_STACK - 1;
    CallRecord* ci = L1->ci;
    ci->func = L1->top;
    set_nil(L1->top++);  // the function slot of the base frame
    L1->base = ci->base = L1->top;
    ci->top = L1->top + MIN_STACK;
    ci->resume_pc = nullptr;
    ci->wanted = 0;
    ci->tail_calls = 0;
}

lua_State* thread_new(lua_State* L) {
    lua_State* L1 = static_cast<lua_State*>(mem_realloc(L, nullptr, 0, sizeof(lua_State)));
    thread_init(L1, shared_state(L));
    // Anchored on the creating thread's stack before its own vectors exist.
    gc_link(L, L1, LUA_TTHREAD);
    set_thread(L->top, L1);
    L->top++;
    thread_stack_init(L1, L);
    L->top--;
    L1->hook_mask = L->hook_mask;
    L1->hook_period = L->hook_period;
    L1->hook = L->hook;
    L1->hookcount = L1->hook_period;
    L1->globals_table = L->globals_table;
    return L1;
}

void thread_free(lua_State* L, lua_State* L1) {
    close_upvalues(L1, L1->stack);
    mem_free_array(L, L1->first_call, static_cast<size_t>(L1->call_capacity));
    mem_free_array(L, L1->stack, static_cast<size_t>(L1->stacksize));
    mem_realloc(L, L1, sizeof(lua_State), 0);
}

// ---- the state ------------------------------------------------------------

struct StateBlock {
    lua_State l;
    global_State g;
};

// _G: _G, its __index, ipairs, pairs, newproxy, package, require, module,
// io. The registry: _LOADED, _LOADLIB, FILE*, the three standard files of
// io, and the rpc module's three names.
constexpr int GLOBALS_AT_OPEN = 9;
constexpr int REGISTRY_AT_OPEN = 9;

static void state_fill(lua_State* L, void*) {
    global_State* g = shared_state(L);
    thread_stack_init(L, L);
    // The string table starts at its fixed first size and doubles as
    // strings come, before each new string, as it always grows.
    g->string_table.buckets = mem_new_array<String*>(L, STRING_TABLE_MIN);
    for (int i = 0; i < STRING_TABLE_MIN; i++) g->string_table.buckets[i] = nullptr;
    g->string_table.size = STRING_TABLE_MIN;
    // Sized for the entries the standard libraries put there when a state
    // is opened (a hash part of exactly that many nodes): a fresh state
    // holds no unused nodes, and the first key a program adds grows the
    // part to the next power of two as any table grows.
    Table* gt = table_new(L, 0, GLOBALS_AT_OPEN);
    set_table(&L->globals_table, gt);
    Table* reg = table_new(L, 0, REGISTRY_AT_OPEN);
    set_table(&g->registry_value, reg);
    g->GCthreshold = 4 * g->totalbytes;
}

lua_State* state_open(lua_Alloc f, void* ud) {
    void* block = f(ud, nullptr, 0, sizeof(StateBlock));
    if (block == nullptr) return nullptr;
    StateBlock* sb = static_cast<StateBlock*>(block);
    lua_State* L = &sb->l;
    global_State* g = &sb->g;
    memset(static_cast<void*>(g), 0, sizeof(global_State));
    L->next = nullptr;
    L->tt = LUA_TTHREAD;
    g->white_bit = MARK_WHITE0;
    L->marked = g->white_bit;
    thread_init(L, g);
    g->frealloc = f;
    g->ud = ud;
    g->main_thread = L;
    g->upvalue_ring.u.open.prev = &g->upvalue_ring;
    g->upvalue_ring.u.open.next = &g->upvalue_ring;
    g->gcstate = static_cast<uint8_t>(GCPhase::PAUSE);
    g->all_objects = L;
    g->sweep_cursor = &g->all_objects;
    g->totalbytes = sizeof(StateBlock);
    g->gcpause = GC_PAUSE;
    g->gcstepmul = GC_STEPMUL;
    g->egcmode = EGC_ON_ALLOC_FAILURE;
    set_nil(&g->registry_value);
    if (run_protected(L, state_fill, nullptr) != 0) {
        state_close_all(L);
        return nullptr;
    }
    return L;
}

void state_close_all(lua_State* L) {
    global_State* g = shared_state(L);
    L = g->main_thread;
    if (L->stack) close_upvalues(L, L->stack);
    gc_free_all(L);
    if (g->string_table.buckets) strtab_free(L);
    luaR_clearcache();
    if (g->buff.data) mem_realloc(L, g->buff.data, g->buff.size, 0);
    if (L->first_call) mem_free_array(L, L->first_call, static_cast<size_t>(L->call_capacity));
    if (L->stack) mem_free_array(L, L->stack, static_cast<size_t>(L->stacksize));
    g->frealloc(g->ud, reinterpret_cast<StateBlock*>(L), sizeof(StateBlock), 0);
}

}  // namespace kv
