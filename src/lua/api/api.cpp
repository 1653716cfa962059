// The C API: index translation and thin calls into the core.
#include <stdio.h>
#include <string.h>
#include "api_index.h"
#include "core/thread.h"
#include "core/table.h"
#include "core/function.h"
#include "core/intern.h"
#include "core/heap.h"
#include "core/raise.h"
#include "core/call.h"
#include "core/vm.h"
#include "core/gc.h"
#include "core/tm.h"
#include "core/format.h"
#include "core/rotable.h"
#include "core/number.h"
#include "core/debuginfo.h"

using namespace kv;

namespace kv {

// Its tag is nil, so code that switches on tt, such as lua_objlen or lua_topointer, falls into the
// default branch for a missing value. Telling it apart from a real nil takes the separate is_none
// test, as in lua_type.
TValue none_value = {{nullptr}, LUA_TNIL};

Table* globals_of(lua_State* L) { return table_of(&L->globals_table); }

// Resolves the indices that name no stack slot to the address of their value. The environment is
// the odd one: the result is L->env, a per-thread copy filled on each request, so the next request
// overwrites it and writing to it leaves the closure's own environment unchanged. That is why
// lua_replace handles LUA_ENVIRONINDEX itself.
TValue* special_slot(lua_State* L, int idx) {
    switch (idx) {
    case LUA_REGISTRYINDEX: return &shared_state(L)->registry_value;
    case LUA_ENVIRONINDEX: {
        TValue* f = L->ci->func;
        if (is_function(f))
            set_table(&L->env, closure_of(f)->env);
        else
            L->env = L->globals_table;  // light functions see the globals
        return &L->env;
    }
    case LUA_GLOBALSINDEX: return &L->globals_table;
    default: {
        TValue* f = L->ci->func;
        // Upvalue i is addressed as LUA_GLOBALSINDEX - i, so the subtraction gives i back.
        // LUA_GLOBALSINDEX - 2 yields n = 2 and element 1 of the array; in a closure with one
        // upvalue it yields none_value instead.
        int n = LUA_GLOBALSINDEX - idx;
        if (!is_function(f)) return &none_value;
        Closure* c = closure_of(f);
        return (c->is_native && n <= c->upvalue_count) ? &native_upvalues(c)[n - 1] : &none_value;
    }
    }
}

}  // namespace kv

namespace {

TValue* at(lua_State* L, int idx) { return index_slot(L, idx); }

// The table behind an index for the raw operations (a table or a rotable).
const TValue* raw_get_any(lua_State* L, const TValue* t, const TValue* key) {
    // Whatever is not a table is taken for a rotable without a test, so the caller must make sure
    // that the index holds one of the two.
    if (is_table(t)) return table_get(table_of(t), key);
    return luaH_get_ro(rotable_of(t), key);
    (void)L;
}

// Packs the call into the single pointer that protected_run hands to do_call. It lives in
// lua_pcall's own C frame, which outlasts the protected run.
struct CallArgs {
    TValue* func;
    int nresults;
};

void do_call(lua_State* L, void* ud) {
    CallArgs* c = static_cast<CallArgs*>(ud);
    call_value(L, c->func, c->nresults);
}

// With LUA_MULTRET the number of results is not known beforehand, so they may reach the frame's
// limit. The limit is then raised to the new top; with a fixed count it stays as it was.
void adjust_results(lua_State* L, int nres) {
    if (nres == LUA_MULTRET && L->top >= L->ci->top) L->ci->top = L->top;
}

}  // namespace

extern "C" {

// ---- state ----------------------------------------------------------------

static int default_panic(lua_State* L) {
    fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", lua_tostring(L, -1));
    return 0;
}

lua_State* lua_newstate(lua_Alloc f, void* ud) {
    lua_State* L = state_open(f, ud);
    return L;
}

lua_State* lua_open(void) {
    lua_State* L = state_open(l_alloc, nullptr);
    if (L) {
        // The allocator's user pointer can be set only now, since there is no state to point to
        // before state_open returns. lua_getallocf reports this pointer.
        shared_state(L)->ud = L;
        shared_state(L)->panic = default_panic;
    }
    return L;
}

// The system around the engine, when it is linked in (the engine alone,
// in the tests and tools, has none of it).
int platform_cpu_set_global_interrupts(int status) __attribute__((weak));
// A weak function that nothing defines has a null address, which is why lua_close tests each of
// these names before calling it.
void kivo_int_cleanup(void) __attribute__((weak));
void linenoise_cleanup(int id) __attribute__((weak));

static void run_finalizers(lua_State* L, void*) { gc_finalize_all(L); }

void lua_close(lua_State* L) {
    // The caller may pass a coroutine, but the unwinding below works on the main thread's stack
    // and call frames.
    L = shared_state(L)->main_thread;
    // The interrupt glue lets go of the state with interrupts off.
    int old = platform_cpu_set_global_interrupts ? platform_cpu_set_global_interrupts(0) : 0;
    lua_sethook(L, nullptr, 0, 0);
    if (kivo_int_cleanup) kivo_int_cleanup();
    if (platform_cpu_set_global_interrupts) platform_cpu_set_global_interrupts(old);
    // The prompt's history belongs to the state's session.
    if (linenoise_cleanup) linenoise_cleanup(0);
    // Open upvalues still point into the stack. They take over their values here, before the stack
    // is emptied and its slots are used again by the finalizers, which may run closures that read
    // them.
    close_upvalues(L, L->stack);
    L->ci = L->first_call;
    L->base = L->top = L->ci->base;
    // The close may come from deep inside nested native calls; the finalizers start counting from
    // zero and get the full depth.
    L->nCcalls = 0;
    // Pending finalizers run protected; an error in one ends that one only.
    protected_run(L, run_finalizers, nullptr, save_stack(L, L->top), 0);
    // This comes last because the finalizers above still need a working state.
    state_close_all(L);
}

lua_State* lua_newthread(lua_State* L) {
    // The collector gets its turn before the thread exists: between its creation and the push
    // nothing on the stack refers to it. The other creating functions that call gc_check first
    // keep the same order.
    gc_check(L);
    lua_State* L1 = thread_new(L);
    set_thread(L->top, L1);
    api_push(L);
    return L1;
}

lua_CFunction lua_atpanic(lua_State* L, lua_CFunction panicf) {
    lua_CFunction old = shared_state(L)->panic;
    shared_state(L)->panic = panicf;
    return old;
}

// ---- stack ----------------------------------------------------------------

int lua_gettop(lua_State* L) { return static_cast<int>(L->top - L->base); }

// A target at or above the base grows the stack with nils or cuts it; the fill loop does nothing
// when cutting. A negative idx counts from the top: -1 changes nothing, -3 adds -2 and so drops
// two values. Growing does not reserve space, so the caller must have room.
void lua_settop(lua_State* L, int idx) {
    if (idx >= 0) {
        while (L->top < L->base + idx) set_nil(L->top++);
        L->top = L->base + idx;
    } else {
        L->top += idx + 1;
    }
}

void lua_pushvalue(lua_State* L, int idx) {
    *L->top = *at(L, idx);
    api_push(L);
}

void lua_remove(lua_State* L, int idx) {
    TValue* p = at(L, idx);
    while (++p < L->top) p[-1] = p[0];
    L->top--;
}

void lua_insert(lua_State* L, int idx) {
    TValue* p = at(L, idx);
    // Shifts values up by one, using the free slot at L->top, so one slot must be available there.
    // Inserting at 1 in a, b, c gives a, a, b with c in the spare slot; the last assignment
    // fetches c from there and leaves c, a, b. The top itself does not move.
    for (TValue* q = L->top; q > p; q--) q[0] = q[-1];
    *p = *L->top;
}

void lua_replace(lua_State* L, int idx) {
    // Writing through at() would reach only the copy in L->env, so the new environment goes
    // straight into the running closure. A light function has no place to keep one, hence the
    // error.
    if (idx == LUA_ENVIRONINDEX) {
        TValue* f = L->ci->func;
        if (!is_function(f)) luaG_runerror(L, "attempt to set environment on lightfunction");
        if (!is_table(L->top - 1)) luaG_runerror(L, "table expected");
        closure_of(f)->env = table_of(L->top - 1);
        barrier_value(L, closure_of(f), L->top - 1);
    } else {
        TValue* o = at(L, idx);
        *o = L->top[-1];
        // Indices below LUA_GLOBALSINDEX are upvalues, stored inside the closure. The collector
        // may have scanned that closure already, so it must be told about the new reference.
        if (idx < LUA_GLOBALSINDEX) barrier_value(L, closure_of(L->ci->func), L->top - 1);
    }
    L->top--;
}

int lua_checkstack(lua_State* L, int size) {
    if (size <= 0) return 1;
    // The first test bounds size before it is added to the current height, which keeps the sum
    // from overflowing. A refusal returns 0 with the stack unchanged.
    if (size > MAX_STACK_REQUEST || (L->top - L->base) + size > MAX_STACK_REQUEST) return 0;
    // Growing may fail with a memory error like any allocation.
    stack_check(L, size);
    // The frame's limit is only raised here, so a smaller request after a larger one does not take
    // back space already granted.
    if (L->ci->top < L->top + size) L->ci->top = L->top + size;
    return 1;
}

void lua_xmove(lua_State* from, lua_State* to, int n) {
    if (from == to) return;
    // The top is lowered first, and the values are then read from just above it, lowest first, so
    // their order is kept: moving 2 of a, b, c appends b, c. The receiving stack must already have
    // room for n values.
    from->top -= n;
    for (int i = 0; i < n; i++) *to->top++ = from->top[i];
}

// ---- access ---------------------------------------------------------------

int lua_type(lua_State* L, int idx) {
    TValue* o = at(L, idx);
    return is_none(o) ? LUA_TNONE : o->tt;
}

const char* lua_typename(lua_State*, int t) { return kv::type_name(t); }

int lua_iscfunction(lua_State* L, int idx) {
    TValue* o = at(L, idx);
    return is_lightfunction(o) || (is_function(o) && closure_of(o)->is_native);
}

int lua_isnumber(lua_State* L, int idx) {
    // Receives the number converted from a numeric string, so the value on the stack keeps its
    // type. lua_tonumber uses the same scratch value, unlike lua_tolstring, which converts in
    // place.
    TValue s;
    return to_number(at(L, idx), &s) != nullptr;
}

int lua_isstring(lua_State* L, int idx) {
    int t = lua_type(L, idx);
    return t == LUA_TSTRING || t == LUA_TNUMBER;
}

int lua_isuserdata(lua_State* L, int idx) {
    int t = lua_type(L, idx);
    return t == LUA_TUSERDATA || t == LUA_TLIGHTUSERDATA;
}

int lua_rawequal(lua_State* L, int a, int b) {
    TValue* x = at(L, a);
    TValue* y = at(L, b);
    // Two missing values share the address of none_value and would compare as equal; the tests
    // make a missing value equal to nothing, itself included.
    return !is_none(x) && !is_none(y) && raw_equal(x, y);
}

int lua_equal(lua_State* L, int a, int b) {
    TValue* x = at(L, a);
    TValue* y = at(L, b);
    return !is_none(x) && !is_none(y) && equal_values(L, x, y);
}

int lua_lessthan(lua_State* L, int a, int b) {
    TValue* x = at(L, a);
    TValue* y = at(L, b);
    // Two numbers (table.sort's common case) compare here; the none value
    // is not a number.
    if (is_number(x) && is_number(y)) return number_of(x) < number_of(y);
    return !is_none(x) && !is_none(y) && less_than(L, x, y);
}

lua_Number lua_tonumber(lua_State* L, int idx) {
    TValue s;
    const TValue* v = to_number(at(L, idx), &s);
    return v ? number_of(v) : 0;
}

lua_Integer lua_tointeger(lua_State* L, int idx) { return lua_tonumber(L, idx); }

int lua_toboolean(lua_State* L, int idx) { return !is_false(at(L, idx)); }

// A number is replaced in its slot by its string, so calling this on a key during a lua_next
// traversal changes the key and confuses the next step. The returned pointer belongs to the string
// object and holds only while that string is reachable.
const char* lua_tolstring(lua_State* L, int idx, size_t* len) {
    TValue* o = at(L, idx);
    if (!is_string(o)) {
        if (!is_number(o)) {
            if (len) *len = 0;
            return nullptr;
        }
        // The conversion allocates; o is a stack slot (or an upvalue) and
        // keeps the number until the string replaces it.
        char buf[16];
        int n = format_number(buf, number_of(o));
        String* s = str_new(L, buf, static_cast<size_t>(n));
        // Creating the string may have moved the stack, so the slot is looked up again. The string
        // is stored before gc_check so that a collection finds it referenced, and the slot is
        // looked up once more afterwards.
        o = at(L, idx);
        set_string(o, s);
        gc_check(L);
        o = at(L, idx);
    }
    if (len) *len = str_len(string_of(o));
    return str_data(string_of(o));
}

size_t lua_objlen(lua_State* L, int idx) {
    TValue* o = at(L, idx);
    switch (o->tt) {
    case LUA_TSTRING: return str_len(string_of(o));
    case LUA_TUSERDATA: return udata_of(o)->len;
    case LUA_TTABLE: return static_cast<size_t>(table_length(table_of(o)));
    case LUA_TROTABLE: return static_cast<size_t>(luaH_getn_ro(rotable_of(o)));
    case LUA_TNUMBER: {
        size_t l;
        // The length of a number is that of its text, so 123 gives 3. As a side effect the slot
        // holds a string from here on.
        lua_tolstring(L, idx, &l);
        return l;
    }
    default: return 0;
    }
}

lua_CFunction lua_tocfunction(lua_State* L, int idx) {
    TValue* o = at(L, idx);
    if (is_lightfunction(o)) return lightfunction_of(o);
    return (is_function(o) && closure_of(o)->is_native) ? closure_of(o)->fn : nullptr;
}

void* lua_touserdata(lua_State* L, int idx) {
    TValue* o = at(L, idx);
    if (o->tt == LUA_TUSERDATA) return udata_block(udata_of(o));
    if (o->tt == LUA_TLIGHTUSERDATA) return o->value.p;
    return nullptr;
}

lua_State* lua_tothread(lua_State* L, int idx) {
    TValue* o = at(L, idx);
    return o->tt == LUA_TTHREAD ? thread_of(o) : nullptr;
}

const void* lua_topointer(lua_State* L, int idx) {
    TValue* o = at(L, idx);
    switch (o->tt) {
    case LUA_TTABLE:
    case LUA_TFUNCTION:
    case LUA_TTHREAD: return o->value.gc;
    case LUA_TROTABLE:
    case LUA_TLIGHTFUNCTION:
    case LUA_TLIGHTUSERDATA: return o->value.p;
    case LUA_TUSERDATA: return lua_touserdata(L, idx);
    default: return nullptr;
    }
}

// ---- push -----------------------------------------------------------------

void lua_pushnil(lua_State* L) {
    set_nil(L->top);
    api_push(L);
}
void lua_pushnumber(lua_State* L, lua_Number n) {
    set_number(L->top, n);
    api_push(L);
}
void lua_pushinteger(lua_State* L, lua_Integer n) {
    set_number(L->top, n);
    api_push(L);
}

void lua_pushlstring(lua_State* L, const char* s, size_t l) {
    gc_check(L);
    String* ts = str_new(L, s, l);  // may move the stack: the top is read after
    set_string(L->top, ts);
    api_push(L);
}

void lua_pushstring(lua_State* L, const char* s) {
    if (s == nullptr)
        lua_pushnil(L);
    else
        lua_pushlstring(L, s, strlen(s));
}

const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list ap) {
    gc_check(L);
    return push_vfstring(L, fmt, ap);
}

const char* lua_pushfstring(lua_State* L, const char* fmt, ...) {
    gc_check(L);
    va_list ap;
    va_start(ap, fmt);
    const char* s = push_vfstring(L, fmt, ap);
    va_end(ap);
    return s;
}

void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n) {
    gc_check(L);
    TValue* f = L->ci->func;
    Table* env = (is_function(f) && closure_of(f)->env) ? closure_of(f)->env : globals_of(L);
    Closure* c = closure_new_native(L, fn, n, env);
    // The upvalues stay below the top until the closure has been allocated, so they remain
    // referenced meanwhile. With x, y on the stack and n = 2, x becomes upvalue 1, y upvalue 2,
    // and the closure lands where x was.
    L->top -= n;
    for (int i = 0; i < n; i++) native_upvalues(c)[i] = L->top[i];
    set_closure(L->top, c);
    api_push(L);
}

void lua_pushboolean(lua_State* L, int b) {
    set_bool(L->top, b != 0);
    api_push(L);
}
void lua_pushlightuserdata(lua_State* L, void* p) {
    set_lightuserdata(L->top, p);
    api_push(L);
}
void lua_pushlightfunction(lua_State* L, void* p) {
    set_lightfunction(L->top, reinterpret_cast<lua_CFunction>(p));
    api_push(L);
}
void lua_pushrotable(lua_State* L, void* p) {
    set_rotable(L->top, static_cast<const luaR_entry*>(p));
    api_push(L);
}

int lua_pushthread(lua_State* L) {
    set_thread(L->top, L);
    api_push(L);
    return shared_state(L)->main_thread == L;
}

// ---- get ------------------------------------------------------------------

void lua_gettable(lua_State* L, int idx) {
    TValue* t = at(L, idx);
    // The key's slot is also the destination, so the result replaces the key and the stack height
    // stays the same.
    get_table(L, t, L->top - 1, L->top - 1);
}

void lua_getfield(lua_State* L, int idx, const char* k) {
    TValue* t = at(L, idx);
    // A stack slot is remembered as an offset, because its address goes stale if the stack moves.
    // For an index resolved outside the stack, such as the registry or an upvalue, -1 means that
    // the pointer is kept as it is.
    ptrdiff_t t_at = (t >= L->stack && t < L->stack + L->stacksize) ? save_stack(L, t) : -1;
    // The key string is created with the stack pinned, then pushed.
    uint8_t was_pinned = L->marked & MARK_PINNED;
    pin_stack(L);
    String* key = str_new(L, k);
    // Unpins only what this call pinned, so a caller that had already pinned the stack keeps it
    // so. lua_rawset and lua_rawseti follow the same rule.
    if (!was_pinned) unpin_stack(L);
    set_string(L->top, key);
    api_push(L);
    if (t_at >= 0) t = restore_stack(L, t_at);
    get_table(L, t, L->top - 1, L->top - 1);
}

void lua_rawget(lua_State* L, int idx) {
    TValue* t = at(L, idx);
    L->top[-1] = *raw_get_any(L, t, L->top - 1);
}

void lua_rawgeti(lua_State* L, int idx, int n) {
    TValue* t = at(L, idx);
    if (is_table(t))
        *L->top = *table_get_int(table_of(t), n);
    else
        *L->top = *luaH_getnum_ro(rotable_of(t), n);
    api_push(L);
}

void lua_createtable(lua_State* L, int narr, int nrec) {
    gc_check(L);
    Table* t = table_new(L, narr, nrec);  // may move the stack: the top is read after
    set_table(L->top, t);
    api_push(L);
}

void* lua_newuserdata(lua_State* L, size_t size) {
    gc_check(L);
    TValue* f = L->ci->func;
    Table* env = (is_function(f) && closure_of(f)->env) ? closure_of(f)->env : globals_of(L);
    Userdata* u = udata_new(L, size, env);
    set_udata(L->top, u);
    api_push(L);
    return udata_block(u);
}

int lua_getmetatable(lua_State* L, int idx) {
    TValue* o = at(L, idx);
    Table* mt = is_none(o) ? nullptr : metatable_of(L, o);
    if (mt == nullptr) return 0;
    // The metatable pointer may stand for a rotable, as lua_setmetatable stores it, so it must be
    // pushed back under its real type. When there is no metatable, 0 is returned and nothing is
    // pushed.
    if (luaR_isrotable(mt))
        set_rotable(L->top, as_rotable(mt));
    else
        set_table(L->top, mt);
    api_push(L);
    return 1;
}

void lua_getfenv(lua_State* L, int idx) {
    TValue* o = at(L, idx);
    switch (o->tt) {
    case LUA_TFUNCTION: set_table(L->top, closure_of(o)->env); break;
    case LUA_TUSERDATA: set_table(L->top, udata_of(o)->env); break;
    case LUA_TTHREAD: *L->top = thread_of(o)->globals_table; break;
    case LUA_TLIGHTFUNCTION: *L->top = L->globals_table; break;
    default: set_nil(L->top); break;
    }
    api_push(L);
}

// ---- set ------------------------------------------------------------------

void lua_settable(lua_State* L, int idx) {
    TValue* t = at(L, idx);
    set_table(L, t, L->top - 2, L->top - 1);
    L->top -= 2;
}

void lua_setfield(lua_State* L, int idx, const char* k) {
    TValue* t = at(L, idx);
    ptrdiff_t t_at = (t >= L->stack && t < L->stack + L->stacksize) ? save_stack(L, t) : -1;
    String* key = str_new(L, k);  // may move the stack: the top is read after
    set_string(L->top, key);
    api_push(L);
    if (t_at >= 0) t = restore_stack(L, t_at);
    // The key was pushed after the value, so here the key is on top and the value below it, the
    // reverse of lua_settable.
    set_table(L, t, L->top - 1, L->top - 2);
    L->top -= 2;
}

void lua_rawset(lua_State* L, int idx) {
    TValue* t = at(L, idx);
    Table* h = table_of(t);
    uint8_t was_pinned = L->marked & MARK_PINNED;
    // Inserting a key may allocate, while table_set holds a pointer to the key on this stack;
    // pinning keeps that pointer valid.
    pin_stack(L);
    TValue* slot = table_set(L, h, L->top - 2);
    *slot = L->top[-1];
    barrier_table(L, h, L->top - 1);
    if (!was_pinned) unpin_stack(L);
    L->top -= 2;
}

void lua_rawseti(lua_State* L, int idx, int n) {
    TValue* t = at(L, idx);
    Table* h = table_of(t);
    uint8_t was_pinned = L->marked & MARK_PINNED;
    pin_stack(L);
    TValue* slot = table_set_int(L, h, n);
    *slot = L->top[-1];
    barrier_table(L, h, L->top - 1);
    if (!was_pinned) unpin_stack(L);
    L->top--;
}

int lua_setmetatable(lua_State* L, int idx) {
    TValue* o = at(L, idx);
    TValue* mv = L->top - 1;
    // Stays null for a value that is neither table nor rotable, such as nil, which removes the
    // metatable.
    Table* mt = nullptr;
    if (is_table(mv))
        mt = table_of(mv);
    else if (is_rotable(mv))
        mt = rotable_as_mt(rotable_of(mv));
    switch (o->tt) {
    case LUA_TTABLE: table_set_meta(L, table_of(o), mt); break;
    case LUA_TUSERDATA:
        udata_of(o)->metatable = mt;
        // A rotable is not a collected object, so only a real table needs the barrier.
        if (mt && !luaR_isrotable(mt)) barrier_value(L, udata_of(o), mv);
        break;
    default:
        // The remaining types have one metatable per type, not per value: setting it through one
        // string changes it for every string.
        if (o->tt >= 0 && o->tt <= LUA_TTHREAD) shared_state(L)->mt[o->tt] = mt;
        break;
    }
    L->top--;
    return 1;
}

int lua_setfenv(lua_State* L, int idx) {
    TValue* o = at(L, idx);
    int ok = 1;
    Table* env = table_of(L->top - 1);
    switch (o->tt) {
    case LUA_TFUNCTION: closure_of(o)->env = env; break;
    case LUA_TUSERDATA: udata_of(o)->env = env; break;
    case LUA_TTHREAD: set_table(&thread_of(o)->globals_table, env); break;
    default: ok = 0; break;
    }
    // One barrier serves the three accepted types, since each is a collected object reached
    // through value.gc. For other types nothing is stored, yet the table is still popped and 0
    // returned.
    if (ok) barrier_value(L, o->value.gc, L->top - 1);
    L->top--;
    return ok;
}

// ---- calls ----------------------------------------------------------------

void lua_call(lua_State* L, int nargs, int nresults) {
    TValue* func = L->top - (nargs + 1);
    call_value(L, func, nresults);
    adjust_results(L, nresults);
}

int lua_pcall(lua_State* L, int nargs, int nresults, int error_handler) {
    ptrdiff_t handler = 0;
    // Both the handler and the function are passed as offsets, since the stack may move during the
    // call. 0 stands for no handler.
    if (error_handler != 0) handler = save_stack(L, at(L, error_handler));
    CallArgs c{L->top - (nargs + 1), nresults};
    int status = protected_run(L, do_call, &c, save_stack(L, c.func), handler);
    adjust_results(L, nresults);
    return status;
}

struct NativeCall {
    lua_CFunction func;
    void* ud;
};

static void do_cpcall(lua_State* L, void* ud) {
    NativeCall* c = static_cast<NativeCall*>(ud);
    // The closure is created inside the protected run, so running out of memory here comes back as
    // lua_cpcall's status instead of reaching the panic function.
    Closure* cl = closure_new_native(L, c->func, 0, globals_of(L));
    set_closure(L->top, cl);
    api_push(L);
    set_lightuserdata(L->top, c->ud);
    api_push(L);
    call_value(L, L->top - 2, 0);
}

int lua_cpcall(lua_State* L, lua_CFunction func, void* ud) {
    NativeCall c{func, ud};
    return protected_run(L, do_cpcall, &c, save_stack(L, L->top), 0);
}


// ---- coroutines -----------------------------------------------------------

int lua_yield(lua_State* L, int nresults) { return yield(L, nresults); }
int lua_resume(lua_State* L, int narg) { return resume(L, narg); }
// A coroutine resumed from native code nests on its resumer's C stack: it
// counts native calls from where the resumer stands.
void lua_setlevel(lua_State* from, lua_State* to) { to->nCcalls = from->nCcalls; }
int lua_status(lua_State* L) { return L->status; }

// ---- collector ------------------------------------------------------------

int lua_gc(lua_State* L, int what, int data) {
    global_State* g = shared_state(L);
    switch (what) {
    case LUA_GCSTOP: g->gcflags |= GCFLAG_BLOCKED; return 0;
    case LUA_GCRESTART: g->gcflags &= static_cast<uint8_t>(~GCFLAG_BLOCKED); return 0;
    case LUA_GCCOLLECT: gc_full(L); return 0;
    case LUA_GCCOUNT: return static_cast<int>(g->totalbytes >> 10);
    // The remainder of the count in KB: with 5000 bytes in use, LUA_GCCOUNT gives 4 and this gives
    // 904.
    case LUA_GCCOUNTB: return static_cast<int>(g->totalbytes & 0x3FF);
    case LUA_GCSTEP: {
        if (gc_blocked(g)) return 1;
        uint32_t a = static_cast<uint32_t>(data) << 10;
        // Lowers the threshold by data KB to make that much work due; with data = 0 it equals the
        // usage, so the loop still runs once. A request larger than the usage gives 0, because the
        // unsigned subtraction would wrap. The result is 1 when a cycle ends.
        g->GCthreshold = a <= g->totalbytes ? g->totalbytes - a : 0;
        while (g->GCthreshold <= g->totalbytes) {
            gc_step(L);
            if (g->gcstate == static_cast<uint8_t>(GCPhase::PAUSE)) return 1;
            if (gc_blocked(g)) return 0;
        }
        return 0;
    }
    case LUA_GCSETPAUSE: {
        int old = g->gcpause;
        g->gcpause = data;
        return old;
    }
    case LUA_GCSETSTEPMUL: {
        int old = g->gcstepmul;
        g->gcstepmul = data;
        return old;
    }
    case LUA_GCSETMEMLIMIT: {
        uint32_t n = static_cast<uint32_t>(data) * 1024u;
        if (n != 0 && n < g->totalbytes) {
            gc_full(L);
            // If a full collection cannot get below the requested limit, the limit becomes the
            // next multiple of 1024 above the usage. With 10000 bytes in use and 8 KB asked for,
            // it is 10240 and the call returns 10, so the caller learns the limit really set.
            if (n < g->totalbytes) n = (g->totalbytes + 1024u) & ~1023u;
        }
        g->memlimit = n;
        return static_cast<int>(n / 1024);
    }
    case LUA_GCGETMEMLIMIT: return static_cast<int>(g->memlimit / 1024);
    default: return -1;
    }
}

// ---- miscellaneous --------------------------------------------------------

int lua_error(lua_State* L) { raise_with_handler(L); }

int lua_next(lua_State* L, int idx) {
    TValue* t = at(L, idx);
    bool more;
    if (is_table(t)) {
        more = table_next(L, table_of(t), L->top - 1);
    } else {
        TValue* key = L->top - 1;
        // Replaces the key with the next one and puts its value in the slot above, which must be
        // free. A nil key afterwards marks the end: the key is then popped, otherwise the top is
        // raised to take in the value.
        luaR_next(L, rotable_of(t), key, key + 1);
        more = !is_nil(key);
    }
    if (more)
        api_push(L);
    else
        L->top--;
    return more ? 1 : 0;
}

void lua_concat(lua_State* L, int n) {
    if (n >= 2) {
        gc_check(L);
        // The last argument is the position of the topmost value, counted from the base. With five
        // values and n = 3 it is 4; the result ends up in the third slot and the top drops by two.
        // A single value, n = 1, is left as it is, without conversion to a string.
        concat(L, n, static_cast<int>(L->top - L->base) - 1);
        L->top -= n - 1;
    } else if (n == 0) {
        String* empty = str_new(L, "", 0);  // may move the stack: the top is read after
        set_string(L->top, empty);
        api_push(L);
    }
}

lua_Alloc lua_getallocf(lua_State* L, void** ud) {
    if (ud) *ud = shared_state(L)->ud;
    return shared_state(L)->frealloc;
}

}  // extern "C"

// Looks up the string at index 2, where an __index function gets its key, in a read-only entry
// list. The return value counts the pushed results, so a native function can return it directly; 0
// covers a key that is no string, a missing entry and an entry that is not a light function.
extern "C" int luaR_findfunction(lua_State* L, const luaR_entry* entries) {
    TValue* key = index_slot(L, 2);
    if (!is_string(key)) return 0;
    const TValue* v = luaR_findstr(entries, string_of(key));
    if (v == nullptr || !is_lightfunction(v)) return 0;
    *L->top = *v;
    api_push(L);
    return 1;
}

// The auxiliary library's state constructor is the engine's own default.
extern "C" lua_State* luaL_newstate(void) { return lua_open(); }
