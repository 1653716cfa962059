// The slow paths of the execution loop, shared with the API: indexing with
// metamethods, arithmetic on strings and through metamethods, comparison,
// concatenation and conversions.
//
// A metamethod call may reallocate the stack, so results aimed at stack
// slots are kept as offsets across it, and operands are copied first (the
// copies' objects stay reachable from the slots or tables they came from).
#include <string.h>
#include "vm.h"
#include "thread.h"
#include "table.h"
#include "tm.h"
#include "raise.h"
#include "call.h"
#include "intern.h"
#include "number.h"
#include "gc.h"
#include "heap.h"
#include "format.h"
#include "rotable.h"

namespace kv {

namespace {

// True for any address in the allocated stack, including free slots above the top. Such an address
// goes stale when the stack is reallocated, so it has to be turned into an offset first; an
// address elsewhere, such as a local TValue, can be kept as it is.
bool in_stack(lua_State* L, const TValue* p) { return p >= L->stack && p < L->stack + L->stacksize; }

bool is_native_fn(const TValue* f) { return is_lightfunction(f) || (is_function(f) && closure_of(f)->is_native); }

// Whether the metamethod f is called for the instruction of the Lua frame
// on top (not for a native function through the API, nor for a hook, which
// runs with hooks disabled).
bool for_the_loop(lua_State* L) {
    const CallRecord* ci = L->ci;
    return L->hooks_enabled && is_function(ci->func) && !closure_of(ci->func)->is_native;
}

// Calls the metamethod whose function and arguments are the n values on
// the top. For the loop's instruction, a Lua function is left there for
// the loop to run as a frame of its own (tm_pending; it takes the result
// from the instruction), and a native one runs as a call from Lua code
// does, at no native level. Otherwise, and at the native-call limit, it is
// a call from native code. Returns true when the call is left pending.
bool call_tm_top(lua_State* L, int n, int nresults, bool may_defer, uint8_t flags) {
    TValue* func = L->top - n;
    if (may_defer && for_the_loop(L)) {
        if (is_native_fn(func)) {
            if (enter_call(L, func, nresults) == CallKind::YIELDED) {
                L->status = 0;
                runtime_error(L, "attempt to yield across metamethod/C-call boundary");
            }
            return false;
        }
        if (is_function(func) && !L->hook_mask && L->nCcalls + 1 < MAX_NATIVE_DEPTH) {  // a Lua function
            L->tm_pending = static_cast<uint8_t>(n | flags);
            return true;
        }
    }
    call_value(L, func, nresults);
    return false;
}

// Calls f(a, b) and stores its first result at `result` (which may be a
// stack slot; its offset is kept across the call), unless the call is left
// to the loop (true).
bool call_tm_result(lua_State* L, TValue* result, const TValue& f, const TValue& a, const TValue& b,
                    bool may_defer = true, uint8_t flags = 0) {
    bool stack_result = in_stack(L, result);
    ptrdiff_t off = stack_result ? save_stack(L, result) : 0;
    stack_check(L, 3);
    L->top[0] = f;
    L->top[1] = a;
    L->top[2] = b;
    L->top += 3;
    if (call_tm_top(L, 3, 1, may_defer, flags)) return true;
    L->top--;
    TValue r = *L->top;
    if (stack_result) result = restore_stack(L, off);
    *result = r;
    return false;
}

bool call_tm3(lua_State* L, const TValue& f, const TValue& a, const TValue& b, const TValue& c) {
    stack_check(L, 4);
    L->top[0] = f;
    L->top[1] = a;
    L->top[2] = b;
    L->top[3] = c;
    L->top += 4;
    return call_tm_top(L, 4, 0, true, 0);
}

// A pending call pushed above `slot` moves down to it (the slot was only
// a place for the result, which the loop now takes).
void settle_pending(lua_State* L, TValue* slot) {
    int n = L->tm_pending & TM_PENDING_COUNT;
    TValue* from = L->top - n;
    for (int j = 0; j < n; j++) slot[j] = from[j];
    L->top = slot + n;
}

}  // namespace

namespace {
// Calls the __index function tm with (t, key) into result; the globals hook
// on a string key is answered without the call while no debug hook would
// see it.
void call_index_tm(lua_State* L, TValue* result, const TValue* tm, const TValue& t, const TValue& key) {
    if (is_lightfunction(tm) && is_string(&key) && !L->hook_mask &&
        luaR_globalhook(tm->value.f, string_of(&key), result))
        return;
    call_tm_result(L, result, *tm, t, key);
}

// get_table from the `loop`th value of the __index chain on.
void get_table_from(lua_State* L, TValue t, TValue key, const TValue* t_in, TValue* result, int loop) {
    for (; loop < MAX_TAG_LOOP; loop++) {
        const TValue* tm;
        if (is_table(&t)) {
            Table* h = table_of(&t);
            const TValue* v = table_get(h, &key);
            if (!is_nil(v) || (tm = tm_in(L, table_meta(h), TM::INDEX)) == nullptr) {
                *result = *v;
                return;
            }
        } else if (is_rotable(&t)) {
            const TValue* v = luaH_get_ro(rotable_of(&t), &key);
            if (!is_nil(v)) {
                *result = *v;
                return;
            }
            Table* mt = rotable_as_mt(luaR_getmeta(rotable_of(&t)));
            tm = mt ? tm_in(L, mt, TM::INDEX) : nullptr;
            if (tm == nullptr) {
                set_nil(result);
                return;
            }
        } else if ((tm = tm_of(L, &t, TM::INDEX)) == nullptr) {
            type_error(L, t_in, "index");
        }
        if (is_function(tm) || is_lightfunction(tm)) {
            call_index_tm(L, result, tm, t, key);
            return;
        }
        t = *tm;
    }
    runtime_error(L, "loop in gettable");
}
}  // namespace

void get_table(lua_State* L, const TValue* t_in, const TValue* key_in, TValue* result) {
    // Table and key are passed by value, so result may be the same slot as either operand.
    get_table_from(L, *t_in, *key_in, t_in, result, 0);
}

void get_table_after_miss(lua_State* L, const TValue* t_in, const TValue* key_in, TValue* result) {
    // The first step of get_table_from without its raw lookup.
    const TValue* tm = tm_in(L, table_meta(table_of(t_in)), TM::INDEX);
    if (tm == nullptr) {
        set_nil(result);
    } else if (is_function(tm) || is_lightfunction(tm)) {
        call_index_tm(L, result, tm, *t_in, *key_in);
    } else {
        get_table_from(L, *tm, *key_in, t_in, result, 1);
    }
}

void set_table(lua_State* L, const TValue* t_in, const TValue* key_in, const TValue* val_in) {
    TValue t = *t_in;
    TValue key = *key_in;
    TValue val = *val_in;
    // One extra slot holds each intermediate __newindex value where the
    // collector sees it; the stack stays pinned meanwhile.
    stack_check(L, 1);
    uint8_t was_pinned = L->marked & MARK_PINNED;
    pin_stack(L);
    TValue* hold = L->top++;
    ptrdiff_t hold_at = save_stack(L, hold);
    set_nil(hold);
    for (int loop = 0; loop < MAX_TAG_LOOP; loop++) {
        const TValue* tm;
        if (is_table(&t)) {
            Table* h = table_of(&t);
            const TValue* old = table_get(h, &key);
            if (!is_nil(old) || (tm = tm_in(L, table_meta(h), TM::NEWINDEX)) == nullptr) {
                TValue* slot = table_set(L, h, &key);
                *slot = val;
                barrier_table(L, h, &val);
                break;
            }
        } else if (is_rotable(&t)) {
            Table* mt = rotable_as_mt(luaR_getmeta(rotable_of(&t)));
            tm = mt ? tm_in(L, mt, TM::NEWINDEX) : nullptr;
            if (tm == nullptr) break;  // nothing to write: ignored
        } else if ((tm = tm_of(L, &t, TM::NEWINDEX)) == nullptr) {
            type_error(L, t_in, "index");
        }
        if (is_function(tm) || is_lightfunction(tm)) {
            if (call_tm3(L, *tm, t, key, val)) {
                settle_pending(L, restore_stack(L, hold_at));
                if (!was_pinned) unpin_stack(L);
                return;
            }
            break;
        }
        t = *tm;
        *restore_stack(L, hold_at) = t;
        if (loop == MAX_TAG_LOOP - 1) runtime_error(L, "loop in settable");
    }
    L->top = restore_stack(L, hold_at);
    if (!was_pinned) unpin_stack(L);
}

// The result points either to v itself or to scratch, so it is good only as long as both are. v is
// left unchanged, even when it is a string that converts.
const TValue* to_number(const TValue* v, TValue* scratch) {
    if (is_number(v)) return v;
    lua_Number n;
    if (is_string(v) && luaO_str2d(str_data(string_of(v)), &n)) {
        set_number(scratch, n);
        return scratch;
    }
    return nullptr;
}

bool to_string_in_place(lua_State* L, TValue* v) {
    if (is_string(v)) return true;
    if (!is_number(v)) return false;
    char buf[16];
    int n = format_number(buf, number_of(v));
    // v is a stack slot: pinned while the string is made.
    uint8_t was_pinned = L->marked & MARK_PINNED;
    pin_stack(L);
    String* s = str_new(L, buf, static_cast<size_t>(n));
    if (!was_pinned) unpin_stack(L);
    set_string(v, s);
    return true;
}

// Indexed by the op argument of arith, so the order has to match its switch: 0 is ADD, 4 is MOD
// and 6 is UNM.
static const TM arith_events[] = {TM::ADD, TM::SUB, TM::MUL, TM::DIV, TM::MOD, TM::POW, TM::UNM};

void arith(lua_State* L, TValue* ra, const TValue* rb, const TValue* rc, int op) {
    TValue sb, sc;
    const TValue* b = to_number(rb, &sb);
    const TValue* c = to_number(rc, &sc);
    if (b && c) {
        lua_Number x = number_of(b), y = number_of(c), r = 0;
        switch (op) {
        case 0: r = num_add(x, y); break;
        case 1: r = num_sub(x, y); break;
        case 2: r = num_mul(x, y); break;
        case 3:
            if (y == 0) runtime_error(L, "divide by zero");
            r = num_div(x, y);
            break;
        case 4:
            if (y == 0) runtime_error(L, "modulo by zero");
            r = num_mod(x, y);
            break;
        case 5: r = num_pow(x, y); break;
        case 6: r = num_neg(x); break;
        }
        set_number(ra, r);
        return;
    }
    TM event = arith_events[op];
    const TValue* tm = tm_of(L, rb, event);
    if (tm == nullptr) tm = tm_of(L, rc, event);
    if (tm == nullptr) arith_error(L, rb, rc);
    call_tm_result(L, ra, *tm, *rb, *rc);
}

void length_of(lua_State* L, TValue* ra, const TValue* rb) {
    switch (rb->tt) {
    case LUA_TTABLE: set_number(ra, table_length(table_of(rb))); return;
    case LUA_TSTRING: set_number(ra, static_cast<lua_Number>(str_len(string_of(rb)))); return;
    case LUA_TROTABLE: set_number(ra, luaH_getn_ro(rotable_of(rb))); return;
    default: {
        const TValue* tm = tm_of(L, rb, TM::LEN);
        if (tm == nullptr) type_error(L, rb, "get length of");
        TValue nil;
        set_nil(&nil);
        call_tm_result(L, ra, *tm, *rb, nil);
    }
    }
}

bool raw_equal(const TValue* a, const TValue* b) {
    if (a->tt != b->tt) return false;
    switch (a->tt) {
    case LUA_TNIL: return true;
    case LUA_TBOOLEAN: return a->value.b == b->value.b;
    case LUA_TNUMBER: return a->value.n == b->value.n;
    default: return a->value.p == b->value.p;
    }
}

// The __eq of two operands when both metatables give the same one.
static const TValue* equal_tm(lua_State* L, Table* m1, Table* m2) {
    const TValue* t1 = tm_in(L, m1, TM::EQ);
    if (t1 == nullptr) return nullptr;
    // One shared metatable settles it without a second lookup. With two metatables the handlers
    // have to be raw equal, so a handler known to one side only is never called.
    if (m1 == m2) return t1;
    const TValue* t2 = tm_in(L, m2, TM::EQ);
    if (t2 == nullptr || !raw_equal(t1, t2)) return nullptr;
    return t1;
}

bool equal_values(lua_State* L, const TValue* a, const TValue* b) {
    if (a->tt != b->tt) return false;
    Table *m1, *m2;
    switch (a->tt) {
    case LUA_TTABLE:
        if (table_of(a) == table_of(b)) return true;
        m1 = table_meta(table_of(a));
        m2 = table_meta(table_of(b));
        break;
    case LUA_TUSERDATA:
        if (udata_of(a) == udata_of(b)) return true;
        m1 = udata_of(a)->metatable;
        m2 = udata_of(b)->metatable;
        break;
    default: return raw_equal(a, b);
    }
    const TValue* tm = equal_tm(L, m1, m2);
    if (tm == nullptr) return false;
    TValue r;
    stack_check(L, 1);
    TValue* slot = L->top++;
    set_nil(slot);
    ptrdiff_t at = save_stack(L, slot);
    if (call_tm_result(L, restore_stack(L, at), *tm, *a, *b)) {
        settle_pending(L, restore_stack(L, at));
        return false;  // the loop takes the result
    }
    r = *restore_stack(L, at);
    L->top = restore_stack(L, at);
    return !is_false(&r);
}

// Compares byte strings that may hold zeros, piece by piece with strcoll.
static int compare_strings(const String* a, const String* b) {
    const char* l = str_data(a);
    size_t ll = str_len(a);
    const char* r = str_data(b);
    size_t lr = str_len(b);
    for (;;) {
        int t = strcoll(l, r);
        if (t != 0) return t;
        size_t len = strlen(l);
        if (len == lr) return len == ll ? 0 : 1;
        if (len == ll) return -1;
        len++;
        l += len;
        ll -= len;
        r += len;
        lr -= len;
    }
}

// The order metamethod's verdict: 1 true, 0 false, -1 no metamethod.
static int order_tm(lua_State* L, const TValue* a, const TValue* b, TM event, uint8_t flags = 0) {
    const TValue* t1 = tm_of(L, a, event);
    if (t1 == nullptr) return -1;
    const TValue* t2 = tm_of(L, b, event);
    if (t2 == nullptr || !raw_equal(t1, t2)) return -1;
    stack_check(L, 1);
    TValue* slot = L->top++;
    set_nil(slot);
    ptrdiff_t at = save_stack(L, slot);
    if (call_tm_result(L, restore_stack(L, at), *t1, *a, *b, true, flags)) {
        settle_pending(L, restore_stack(L, at));
        return 0;  // the loop takes the result
    }
    TValue r = *restore_stack(L, at);
    L->top = restore_stack(L, at);
    return is_false(&r) ? 0 : 1;
}

bool less_than(lua_State* L, const TValue* a, const TValue* b) {
    // Order is defined only within one type, so comparing a number with a numeric string raises an
    // error instead of converting.
    if (a->tt != b->tt) order_error(L, a, b);
    if (is_number(a)) return number_of(a) < number_of(b);
    if (is_string(a)) return compare_strings(string_of(a), string_of(b)) < 0;
    int r = order_tm(L, a, b, TM::LT);
    if (r < 0) order_error(L, a, b);
    return r != 0;
}

bool less_equal(lua_State* L, const TValue* a, const TValue* b) {
    if (a->tt != b->tt) order_error(L, a, b);
    if (is_number(a)) return number_of(a) <= number_of(b);
    if (is_string(a)) return compare_strings(string_of(a), string_of(b)) <= 0;
    int r = order_tm(L, a, b, TM::LE);
    if (r >= 0) return r != 0;
    r = order_tm(L, b, a, TM::LT, TM_PENDING_NEGATE);
    if (r < 0) order_error(L, a, b);
    return r == 0;
}

static inline bool is_text(const TValue* v) { return is_string(v) || is_number(v); }

static inline size_t text_length(const TValue* v) {
    return is_string(v) ? str_len(string_of(v)) : static_cast<size_t>(number_length(number_of(v)));
}

// Joins from the right: runs of strings and numbers at once in the shared
// buffer, numbers written there as digits (no string is made for them);
// other pairs through __concat. The stack is pinned while a run is joined.
void concat(lua_State* L, int total, int last) {
    do {
        TValue* top = L->base + last + 1;
        int n = 2;
        if (!is_text(top - 2) || !is_text(top - 1)) {
            const TValue* tm = tm_of(L, top - 2, TM::CONCAT);
            if (tm == nullptr) tm = tm_of(L, top - 1, TM::CONCAT);
            if (tm == nullptr) concat_error(L, top - 2, top - 1);
            ptrdiff_t at = save_stack(L, top - 2);
            TValue f = *tm, x = top[-2], y = top[-1];
            if (call_tm_result(L, restore_stack(L, at), f, x, y, total == 2)) return;
        } else if (is_string(top - 1) && str_len(string_of(top - 1)) == 0) {
            to_string_in_place(L, top - 2);
        } else {
            global_State* g = shared_state(L);
            size_t limit = g->memlimit ? g->memlimit : static_cast<size_t>(-1) - 2;
            size_t len = text_length(top - 1);
            for (n = 1; n < total; n++) {
                const TValue* v = top - n - 1;
                if (!is_text(v)) break;
                size_t l = text_length(v);
                if (l >= limit || len >= limit - l) runtime_error(L, "string length overflow");
                len += l;
            }
            if (len >= limit) runtime_error(L, "string length overflow");
            uint8_t was_pinned = L->marked & MARK_PINNED;
            pin_stack(L);
            g->gcflags |= GCFLAG_BUFFER_BUSY;
            if (g->buff.size < len) {
                g->buff.data = static_cast<char*>(mem_realloc(L, g->buff.data, g->buff.size, len));
                g->buff.size = len;
            }
            top = L->base + last + 1;
            char* out = g->buff.data;
            for (int i = n; i > 0; i--) {
                const TValue* v = top - i;
                if (is_string(v)) {
                    String* s = string_of(v);
                    memcpy(out, str_data(s), str_len(s));
                    out += str_len(s);
                } else {
                    out += write_number(out, number_of(v));
                }
            }
            String* r = str_new(L, g->buff.data, len);
            g->gcflags &= static_cast<uint8_t>(~GCFLAG_BUFFER_BUSY);
            top = L->base + last + 1;
            set_string(top - n, r);
            if (!was_pinned) unpin_stack(L);
        }
        total -= n - 1;
        last -= n - 1;
    } while (total > 1);
}

}  // namespace kv
