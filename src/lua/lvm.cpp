// The register virtual machine. Lua-to-Lua calls and returns stay inside
// one run of luaV_execute; `nexeccalls` counts the Lua frames it entered,
// so RETURN knows when to leave.
#include <string.h>
#include "lvm.h"
#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "lrotable.h"

// Runs the bytecode of Lua functions and supplies the value operations that need coercion or
// metamethods. The dispatch loop handles the common cases in its own code, such as integer
// operands, plain tables, existing fields and calls with fixed parameters. When the operand types
// rule that out, it calls the luaV_ functions, which look up a metamethod and run it through
// callTMres or callTM. The loop keeps pc, base, the constants and the closure in locals, so it
// stores pc in L->savedpc around work that can raise an error and reloads base after work that can
// move the stack.
const TValue* luaV_tonumber(const TValue* obj, TValue* n) {
    if (ttisnumber(obj)) return obj;
    lua_Number num;
    if (ttisstring(obj) && luaO_str2d(svalue(obj), &num)) {
        setnvalue(n, num);
        return n;
    }
    return nullptr;
}

// Converts a number in place, so the caller's own slot becomes a string. Returns 0 and leaves the
// slot alone when the value is neither string nor number.
int luaV_tostring(lua_State* L, StkId obj) {
    if (ttisstring(obj)) return 1;
    if (!ttisnumber(obj)) return 0;
    // The longest 32-bit integer, -2147483648, has 11 characters and fills the 12 bytes with its
    // terminator.
    char s[12];
    int len = luaO_num2str(s, nvalue(obj));
    setsvalue(L, obj, luaS_newlstr(L, s, size_t(len)));
    return 1;
}

namespace {

// Runs the count and line hooks for the instruction just before pc. The previous savedpc is kept
// before it is overwritten, because comparing it with pc is how a new line is noticed.
void traceexec(lua_State* L, const Instruction* pc) {
    lu_byte mask = L->hookmask;
    const Instruction* oldpc = L->savedpc;
    L->savedpc = pc;
    if ((mask & LUA_MASKCOUNT) && L->hookcount == 0) {
        // The counter starts over before the hook runs, so a hook that raises an error does not
        // leave it at 0.
        resethookcount(L);
        luaD_callhook(L, LUA_HOOKCOUNT, -1);
    }
    if (mask & LUA_MASKLINE) {
        Proto* p = ci_func(L->ci)->l.p;
        int npc = pcRel(pc, p);
        int newline = getline(p, npc);
        // A line event fires on a function's first instruction, on a backward jump and on a change
        // of line. The backward test makes a loop written on one line report it again on each
        // round.
        if (npc == 0 || pc <= oldpc || newline != getline(p, pcRel(oldpc, p))) luaD_callhook(L, LUA_HOOKLINE, newline);
    }
}

// Calls f(p1, p2) and stores its first result at res.
void callTMres(lua_State* L, StkId res, const TValue* f, const TValue* p1, const TValue* p2) {
    // Both luaD_checkstack and the call can move the stack. The destination is therefore kept as
    // an offset and the operands are copied first, as they may point into the stack themselves.
    ptrdiff_t result = savestack(L, res);
    TValue fv = *f, a = *p1, b = *p2;
    luaD_checkstack(L, 3);
    setobj2s(L, L->top, &fv);
    setobj2s(L, L->top + 1, &a);
    setobj2s(L, L->top + 2, &b);
    L->top += 3;
    luaD_call(L, L->top - 3, 1);
    res = restorestack(L, result);
    // The single result is popped and then copied. When res was the old L->top, as in the
    // comparison functions, the result simply stays in that free slot just above the top.
    L->top--;
    setobjs2s(L, res, L->top);
}

// The form for __newindex handlers: it asks for no results, so the top ends where it was before
// the four pushes.
void callTM(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2, const TValue* p3) {
    TValue fv = *f, a = *p1, b = *p2, c = *p3;
    luaD_checkstack(L, 4);
    setobj2s(L, L->top, &fv);
    setobj2s(L, L->top + 1, &a);
    setobj2s(L, L->top + 2, &b);
    setobj2s(L, L->top + 3, &c);
    L->top += 4;
    luaD_call(L, L->top - 4, 0);
}

// Light functions have a type of their own. Without the second test such a handler would be
// indexed like a table instead of being called.
inline bool isanyfunction(const TValue* v) { return ttisfunction(v) || ttislightfunction(v); }

}  // namespace

// Each round does a raw lookup in tv. On a miss the handler is either called or becomes the next
// value to index, and the round limit turns a cyclic __index chain into an error.
void luaV_gettable(lua_State* L, const TValue* t, TValue* key, StkId val) {
    ptrdiff_t valr = savestack(L, val);
    // A destination outside the stack is used as it is; one inside is rebuilt from its offset, in
    // case the stack has moved.
    bool onstack = val >= L->stack && val < L->stack + L->stacksize;
    TValue tv = *t, kv = *key;
    for (int loop = 0; loop < MAXTAGLOOP; loop++) {
        const TValue* tm;
        if (ttistable(&tv)) {
            Table* h = hvalue(&tv);
            const TValue* res = luaH_get(h, &kv);
            if (!ttisnil(res) || (tm = luaT_fasttm(L, h->metatable, TM_INDEX)) == nullptr) {
                StkId v = onstack ? restorestack(L, valr) : val;
                setobj2s(L, v, res);
                return;
            }
        } else if (ttisrotable(&tv)) {
            const TValue* res = luaH_get_ro(rvalue(&tv), &kv);
            const luaR_entry* mt;
            if (!ttisnil(res) || (mt = luaR_getmeta(rvalue(&tv))) == nullptr ||
                ttisnil(tm = luaH_getstr_ro(mt, G(L)->tmname[TM_INDEX]))) {
                StkId v = onstack ? restorestack(L, valr) : val;
                setobj2s(L, v, res);
                return;
            }
        } else if (ttisnil(tm = luaT_gettmbyobj(L, &tv, TM_INDEX))) {
            // In the first round the error gets the caller's own pointer, since a variable name
            // can be worked out from a stack position but not from the local copy.
            luaG_typeerror(L, loop == 0 ? t : &tv, "index");
        }
        if (isanyfunction(tm)) {
            callTMres(L, onstack ? restorestack(L, valr) : val, tm, &tv, &kv);
            return;
        }
        tv = *tm;
    }
    luaG_runerror(L, "loop in gettable");
}

// The stack is pinned for the whole write; one extra slot at the top keeps
// the intermediate metamethod value visible to the collector.
void luaV_settable(lua_State* L, const TValue* t, TValue* key, StkId val) {
    // The operands are copied because luaD_checkstack can move the stack; t is rebuilt afterwards
    // so that an error can still refer to the original slot.
    TValue tv = *t, kv = *key, vv = *val;
    bool ton = t >= L->stack && t < L->stack + L->stacksize;
    ptrdiff_t tr = savestack(L, t);
    luaD_checkstack(L, 1);
    if (ton) t = restorestack(L, tr);
    StkId slot = L->top++;
    setnilvalue(slot);
    pin_stack(L);
    for (int loop = 0; loop < MAXTAGLOOP; loop++) {
        const TValue* tm;
        if (ttistable(&tv)) {
            Table* h = hvalue(&tv);
            // luaH_set makes the key when it is missing, so the slot can be written at once if
            // there is no __newindex. A nil in it means the key held no value before, the case in
            // which __newindex applies.
            TValue* oldval = luaH_set(L, h, &kv);
            if (!ttisnil(oldval) || (tm = luaT_fasttm(L, h->metatable, TM_NEWINDEX)) == nullptr) {
                setobj2t(L, oldval, &vv);
                // The collector may already have visited the table but not the new value. Without
                // the barrier it could free a value that the table still refers to.
                luaC_barriert(L, h, &vv);
                break;
            }
            // the slot luaH_set made stays with a nil value: a dead entry
        } else if (ttisrotable(&tv)) {
            const luaR_entry* mt = luaR_getmeta(rvalue(&tv));
            // A rotable without __newindex ends the loop here: nothing is stored and no error is
            // raised.
            if (mt == nullptr || ttisnil(tm = luaH_getstr_ro(mt, G(L)->tmname[TM_NEWINDEX]))) break;
        } else if (ttisnil(tm = luaT_gettmbyobj(L, &tv, TM_NEWINDEX))) {
            // luaG_typeerror does not return, so the pin and the extra slot are undone before it.
            unpin_stack(L);
            L->top--;
            luaG_typeerror(L, loop == 0 ? t : &tv, "index");
        }
        if (isanyfunction(tm)) {
            // The handler may need a larger stack, so the pin ends before the call. The extra slot
            // stays until afterwards, with the call's values pushed above it.
            unpin_stack(L);
            callTM(L, tm, &tv, &kv, &vv);
            L->top--;
            return;
        }
        tv = *tm;
        setobj2s(L, L->top - 1, &tv);
        // The error is raised inside the last round because the code after the loop treats the
        // write as finished.
        if (loop == MAXTAGLOOP - 1) {
            unpin_stack(L);
            luaG_runerror(L, "loop in settable");
        }
    }
    unpin_stack(L);
    L->top--;
}

namespace {

// The first operand's handler wins and the second's is tried when there is none. Returning 0
// leaves res untouched, so the caller can raise an error that suits the operation.
int call_binTM(lua_State* L, const TValue* p1, const TValue* p2, StkId res, TMS event) {
    const TValue* tm = luaT_gettmbyobj(L, p1, event);
    if (ttisnil(tm)) tm = luaT_gettmbyobj(L, p2, event);
    if (ttisnil(tm)) return 0;
    callTMres(L, res, tm, p1, p2);
    return 1;
}

// Equality uses a handler just when both metatables give the same one. A shared metatable needs a
// single lookup; any disagreement returns null, which the caller takes as not equal.
const TValue* get_compTM(lua_State* L, Table* mt1, Table* mt2, TMS event) {
    const TValue* tm1 = luaT_fasttm(L, mt1, event);
    if (tm1 == nullptr) return nullptr;
    if (mt1 == mt2) return tm1;
    const TValue* tm2 = luaT_fasttm(L, mt2, event);
    if (tm2 == nullptr) return nullptr;
    if (luaO_rawequalObj(tm1, tm2)) return tm1;
    return nullptr;
}

// Returns 0 or 1 from the handler, or -1 when the operands do not share one. The -1 must stay
// distinct from false, since it sends the caller on to its next attempt or to an error.
int call_orderTM(lua_State* L, const TValue* p1, const TValue* p2, TMS event) {
    const TValue* tm1 = luaT_gettmbyobj(L, p1, event);
    if (ttisnil(tm1)) return -1;
    const TValue* tm2 = luaT_gettmbyobj(L, p2, event);
    if (!luaO_rawequalObj(tm1, tm2)) return -1;
    callTMres(L, L->top, tm1, p1, p2);
    return !l_isfalse(L->top);
}

// Collation order, piece by piece across embedded zeros.
int l_strcmp(const TString* ls, const TString* rs) {
    const char* l = getstr(ls);
    size_t ll = ls->len;
    const char* r = getstr(rs);
    size_t lr = rs->len;
    for (;;) {
        // strcoll stops at a zero byte, so equal pieces are stepped over together with their
        // terminators and the comparison goes on behind them.
        int temp = strcoll(l, r);
        if (temp != 0) return temp;
        size_t len = strlen(l);
        // For "a\0b" against "a" the first pieces are equal and len is 1. That ends the right
        // string (lr is 1) but not the left (ll is 3), so the result is 1: the left is greater.
        if (len == lr) return len == ll ? 0 : 1;
        if (len == ll) return -1;
        len++;
        l += len; ll -= len;
        r += len; lr -= len;
    }
}

int lessequal(lua_State* L, const TValue* l, const TValue* r) {
    if (ttype(l) != ttype(r)) luaG_ordererror(L, l, r);
    if (ttisnumber(l)) return nvalue(l) <= nvalue(r);
    if (ttisstring(l)) return l_strcmp(rawtsvalue(l), rawtsvalue(r)) <= 0;
    int res;
    if ((res = call_orderTM(L, l, r, TM_LE)) != -1) return res;
    // Without __le, l <= r is answered as not (r < l), which is why the operands are swapped and
    // the result is negated.
    if ((res = call_orderTM(L, r, l, TM_LT)) != -1) return !res;
    luaG_ordererror(L, l, r);
}

}  // namespace

int luaV_lessthan(lua_State* L, const TValue* l, const TValue* r) {
    // Ordering does not coerce: 1 < "2" is an error, although arithmetic would accept the string.
    if (ttype(l) != ttype(r)) luaG_ordererror(L, l, r);
    if (ttisnumber(l)) return nvalue(l) < nvalue(r);
    if (ttisstring(l)) return l_strcmp(rawtsvalue(l), rawtsvalue(r)) < 0;
    int res = call_orderTM(L, l, r, TM_LT);
    if (res != -1) return res;
    luaG_ordererror(L, l, r);
}

// Both values must already have the same type, because t2 is read according to the type of t1.
int luaV_equalval(lua_State* L, const TValue* t1, const TValue* t2) {
    const TValue* tm;
    switch (ttype(t1)) {
        case LUA_TNIL: return 1;
        case LUA_TNUMBER: return nvalue(t1) == nvalue(t2);
        case LUA_TBOOLEAN: return bvalue(t1) == bvalue(t2);
        case LUA_TUSERDATA:
            if (rawuvalue(t1) == rawuvalue(t2)) return 1;
            tm = get_compTM(L, rawuvalue(t1)->metatable, rawuvalue(t2)->metatable, TM_EQ);
            break;
        case LUA_TTABLE:
            if (hvalue(t1) == hvalue(t2)) return 1;
            tm = get_compTM(L, hvalue(t1)->metatable, hvalue(t2)->metatable, TM_EQ);
            break;
        // The remaining types compare by address. That works for strings because equal strings are
        // one shared object in Lua 5.1.
        default: return gcvalue(t1) == gcvalue(t2);
    }
    if (tm == nullptr) return 0;
    callTMres(L, L->top, tm, t1, t2);
    return !l_isfalse(L->top);
}

// Joins the `total` values ending at register `last` of the current frame.
void luaV_concat(lua_State* L, int total, int last) {
    // Joins from the right end. Each round replaces n values by one: for "a", "b", "c" n reaches
    // 3, "abc" goes into the register of "a", and total falls from 3 to 1.
    do {
        // Recomputed in each round, since a __concat handler can move the stack.
        StkId top = L->base + last + 1;
        int n = 2;
        // The right value is converted here, while the left is just tested. If either fails,
        // __concat handles this pair alone and n stays 2.
        if (!(ttisstring(top - 2) || ttisnumber(top - 2)) || !luaV_tostring(L, top - 1)) {
            if (!call_binTM(L, top - 2, top - 1, top - 2, TM_CONCAT)) luaG_concaterror(L, top - 2, top - 1);
        } else if (rawtsvalue(top - 1)->len == 0) {
            (void)luaV_tostring(L, top - 2);
        } else {
            global_State* g = G(L);
            // A memory limit, when set, also bounds the length of the joined string.
            size_t bound = g->memlimit ? size_t(g->memlimit) : MAX_SIZET_ - 2 + 1;
            pin_stack(L);
            size_t tl = rawtsvalue(top - 1)->len;
            if (tl >= bound) { unpin_stack(L); luaG_runerror(L, "string length overflow"); }
            for (n = 1; n < total && luaV_tostring(L, top - n - 1); n++) {
                size_t l = rawtsvalue(top - n - 1)->len;
                // The test subtracts instead of computing tl + l, which could wrap around. bound -
                // tl cannot, because tl stays below bound from the first check on.
                if (l >= bound - tl) { unpin_stack(L); luaG_runerror(L, "string length overflow"); }
                tl += l;
            }
            char* buffer = luaZ_openspace(L, &g->buff, tl);
            tl = 0;
            // i counts down from n, so the leftmost value is copied first.
            for (int i = n; i > 0; i--) {
                size_t l = rawtsvalue(top - i)->len;
                memcpy(buffer + tl, svalue(top - i), l);
                tl += l;
            }
            setsvalue(L, top - n, luaS_newlstr(L, buffer, tl));
            unpin_stack(L);
        }
        total -= n - 1;
        last -= n - 1;
    } while (total > 1);
}

// Numeric strings are converted into temporaries, leaving the registers as they were. If either
// operand is not convertible, the metamethod receives both original values.
void luaV_arith(lua_State* L, StkId ra, const TValue* rb, const TValue* rc, TMS op) {
    TValue tempb, tempc;
    const TValue *b, *c;
    if ((b = luaV_tonumber(rb, &tempb)) != nullptr && (c = luaV_tonumber(rc, &tempc)) != nullptr) {
        lua_Number nb = nvalue(b), nc = nvalue(c), r = 0;
        // An event n places after TM_ADD gives the opcode n places after OP_ADD, so the two
        // enumerations must keep the same order.
        int opc = OP_ADD + (op - TM_ADD);
        // A false return is reported as a zero divisor, worded by the operation.
        if (!luaO_arith(opc, nb, nc, &r)) luaG_runerror(L, op == TM_DIV ? "divide by zero" : "modulo by zero");
        setnvalue(ra, r);
    } else if (!call_binTM(L, rb, rc, ra, op)) {
        luaG_aritherror(L, rb, rc);
    }
}

// Takes no account of metamethods. A number is measured by its decimal text without being
// converted, so -45 gives 3; types without a length give 0.
size_t luaV_objlen(lua_State* L, const TValue* o, bool) {
    switch (ttype(o)) {
        case LUA_TSTRING: return rawtsvalue(o)->len;
        case LUA_TUSERDATA: return rawuvalue(o)->len;
        case LUA_TTABLE: return size_t(luaH_getn(hvalue(o)));
        case LUA_TROTABLE: return size_t(luaH_getn_ro(rvalue(o)));
        case LUA_TNUMBER: {
            char s[12];
            return size_t(luaO_num2str(s, nvalue(o)));
        }
        default: (void)L; return 0;
    }
}

namespace {
// Raw lookup with the key's type tested once; field names are string
// constants, so the string case comes first.
inline const TValue* rawget_fast(Table* h, const TValue* key) {
    if (ttisstring(key)) return luaH_getstr(h, rawtsvalue(key));
    return luaH_get(h, key);
}

// One step of t[k] through the metatable mt of a table whose raw lookup
// found nothing: the result when __index is absent or a plain table (the
// class pattern), the next metatable to follow in *next, or null when the
// full lookup must run (a rotable metatable, a function or any other
// __index value). The absence of __index is recorded in mt's cache bits.
inline const TValue* index_step(lua_State* L, Table* mt, const TValue* key, Table** next) {
    *next = nullptr;
    // Must come before mt->flags is read, because a rotable is not a Table.
    if (luaR_isrotable(mt)) return nullptr;
    if (mt->flags & (1u << TM_INDEX)) return luaO_nilobject;   // known to be absent
    const TValue* tm = luaH_getstr(mt, G(L)->tmname[TM_INDEX]);
    if (!ttistable(tm)) {
        if (!ttisnil(tm)) return nullptr;
        // The bit lets later misses skip the lookup. Adding __index to mt has to clear it, or the
        // new entry would go unseen.
        mt->flags |= lu_byte(1u << TM_INDEX);
        return luaO_nilobject;
    }
    Table* h = hvalue(tm);
    const TValue* res = rawget_fast(h, key);
    // A nil result with *next left null means the chain has ended and nil is the answer; otherwise
    // the search goes on in that metatable.
    if (ttisnil(res)) *next = h->metatable;
    return res;
}

// The rest of an __index chain of plain tables, from metatable mt on. Null
// means the full lookup must run.
__attribute__((noinline)) const TValue* index_chain(lua_State* L, Table* mt, const TValue* key) {
    // Four steps bound the walk. A longer or cyclic chain yields null and is searched again from
    // the start by luaV_gettable, which has its own limit and error.
    for (int loop = 0; loop < 4; loop++) {
        // mt is passed by value and also overwritten through next; index_step works on its own
        // copy, so clearing *next first does no harm.
        const TValue* res = index_step(L, mt, key, &mt);
        if (res == nullptr || mt == nullptr) return res;
    }
    return nullptr;
}

// t[k] for a table t: a present key, no metatable, or an __index chain of
// plain tables. Null means the full lookup must run.
inline const TValue* index_fast(lua_State* L, Table* h, const TValue* key) {
    const TValue* res = rawget_fast(h, key);
    // A miss without a metatable returns a pointer to nil, not a null pointer; null is kept for a
    // lookup that this path cannot decide.
    if (!ttisnil(res) || h->metatable == nullptr) return res;
    return index_chain(L, h->metatable, key);
}

// The same with the first metatable step made in line: method lookups
// nearly always find the method in the object's class.
inline const TValue* method_fast(lua_State* L, Table* h, const TValue* key) {
    const TValue* res = rawget_fast(h, key);
    Table* mt = h->metatable;
    if (!ttisnil(res) || mt == nullptr) return res;
    res = index_step(L, mt, key, &mt);
    if (res == nullptr || mt == nullptr) return res;
    return index_chain(L, mt, key);
}
}  // namespace

// Register A as a byte offset taken straight from the instruction word:
// one shift and one mask, no scaling of the index.
static_assert((sizeof(TValue) & (sizeof(TValue) - 1)) == 0, "register offsets are shifted instruction fields");
// With 8-byte values the shift is 3 less than POS_A, so register 5 comes out as 40, its byte
// offset, and the mask removes bits of the neighbouring fields.
inline TValue* reg_a(TValue* base, Instruction i) {
    constexpr int shift = POS_A - __builtin_ctz(sizeof(TValue));
    constexpr Instruction mask = Instruction(0xFF) * sizeof(TValue);
    return reinterpret_cast<TValue*>(reinterpret_cast<char*>(base) + ((i >> shift) & mask));
}
#define RA(i) reg_a(base, i)
#define RB(i) (base + inst_b(i))
#define RC(i) (base + inst_c(i))
// The operand is either a register or an entry of the constant table, so the resulting pointer
// need not lie in the stack.
#define RKB(i) (rk_isk(inst_b(i)) ? k + rk_index(inst_b(i)) : base + inst_b(i))
#define RKC(i) (rk_isk(inst_c(i)) ? k + rk_index(inst_c(i)) : base + inst_c(i))
#define KBx(i) (k + inst_bx(i))
// Saving pc lets an error find its line, and base is reloaded in case x moved the stack. Pointers
// such as ra and rb are not refreshed and must be derived again before further use.
#define Protect(x) { L->savedpc = pc; x; base = L->base; }
// pc is already past the jump, so the distance counts from the following instruction: -1 would run
// the jump itself again.
#define dojump(pc, n) { (pc) += (n); }
#define vmcase(op) L_##op:
// Fetches, runs due hooks, sets ra and jumps. After a yield in a hook, pc - 1 is saved because the
// fetched instruction has not run yet and must be fetched again on resuming.
#define vmnext                                                                                                  \
    do {                                                                                                        \
        i = *pc++;                                                                                              \
        if ((L->hookmask & (LUA_MASKLINE | LUA_MASKCOUNT)) && (--L->hookcount == 0 || (L->hookmask & LUA_MASKLINE))) { \
            traceexec(L, pc);                                                                                   \
            if (L->status == LUA_YIELD) {                                                                       \
                L->savedpc = pc - 1;                                                                            \
                return;                                                                                         \
            }                                                                                                   \
            base = L->base;                                                                                     \
        }                                                                                                       \
        ra = RA(i);                                                                                             \
        goto* disptab[inst_op(i)];                                                                              \
    } while (0)

// Unsigned arithmetic makes overflow wrap instead of being undefined: 2147483647 + 1 gives
// -2147483648. Operands that are not both numbers go to luaV_arith.
#define ARITH_OP(opc, tm, expr)                                        \
    {                                                                  \
        const TValue* rb = RKB(i);                                     \
        const TValue* rc = RKC(i);                                     \
        if (ttisnumber(rb) && ttisnumber(rc)) {                        \
            uint32_t nb = uint32_t(nvalue(rb)), nc = uint32_t(nvalue(rc)); \
            setnvalue(ra, lua_Number(expr));                           \
        } else {                                                       \
            Protect(luaV_arith(L, ra, rb, rc, tm));                    \
        }                                                              \
        vmnext;                                                        \
    }

// On x86-64 hosts every jump target of the execution loop starts on a
// 32-byte boundary: those processors fetch and cache decoded code in aligned
// blocks, and without it the speed of an instruction's code depends on where
// the compiler happened to place it (10 to 25 % from one build to the next).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VM_CODE_ALIGN __attribute__((optimize("align-labels=32")))
#else
#define VM_CODE_ALIGN
#endif

// The frame to run must already be set up in L, as the loop takes its code, registers and
// constants from there. It also returns when the coroutine yields, before the counted frames are
// finished.
VM_CODE_ALIGN void luaV_execute(lua_State* L, int nexeccalls) {
    LClosure* cl;
    StkId base;
    TValue* k;
    const Instruction* pc;
// Reached again after a frame change made through L. L->ci, L->base and L->savedpc must all
// describe the new frame by then.
reentry:
    pc = L->savedpc;
    cl = &clvalue(L->ci->func)->l;
    base = L->base;
    k = cl->p->k;
    // Threaded dispatch: every instruction ends by jumping straight to the
    // code of the next one.
    static const void* const disptab[64] = {
        &&L_OP_MOVE, &&L_OP_LOADK, &&L_OP_LOADBOOL, &&L_OP_LOADNIL, &&L_OP_GETUPVAL, &&L_OP_GETGLOBAL,
        &&L_OP_GETTABLE, &&L_OP_SETGLOBAL, &&L_OP_SETUPVAL, &&L_OP_SETTABLE, &&L_OP_NEWTABLE, &&L_OP_SELF,
        &&L_OP_ADD, &&L_OP_SUB, &&L_OP_MUL, &&L_OP_DIV, &&L_OP_MOD, &&L_OP_POW, &&L_OP_UNM, &&L_OP_NOT,
        &&L_OP_LEN, &&L_OP_CONCAT, &&L_OP_JMP, &&L_OP_EQ, &&L_OP_LT, &&L_OP_LE, &&L_OP_TEST, &&L_OP_TESTSET,
        &&L_OP_CALL, &&L_OP_TAILCALL, &&L_OP_RETURN, &&L_OP_FORLOOP, &&L_OP_FORPREP, &&L_OP_TFORLOOP,
        &&L_OP_SETLIST, &&L_OP_CLOSE, &&L_OP_CLOSURE, &&L_OP_VARARG,
        &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
        &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad,
        &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad, &&L_bad};
    Instruction i;
    StkId ra;
    // The table holds 38 instructions and 26 entries for L_bad, so an unassigned opcode up to 63
    // still lands on defined code.
    vmnext;
    {
        {
            vmcase(OP_MOVE) setobjs2s(L, ra, RB(i)); vmnext;
            vmcase(OP_LOADK) setobj2s(L, ra, KBx(i)); vmnext;
            vmcase(OP_LOADBOOL)
                setbvalue(ra, inst_b(i));
                // Skipping one instruction lets two adjacent LOADBOOLs turn a comparison into a
                // value: the first loads its result and steps over the second.
                if (inst_c(i)) pc++;
                vmnext;
            vmcase(OP_LOADNIL) {
                TValue* rb = RB(i);
                // Clears downwards with both ends included: A = 2 and B = 4 clear registers 4, 3
                // and 2. At least one register is written, so B must not be below A.
                do { setnilvalue(rb--); } while (rb >= ra);
                vmnext;
            }
            vmcase(OP_GETUPVAL) setobj2s(L, ra, cl->upvals[inst_b(i)]->v); vmnext;
            vmcase(OP_GETGLOBAL) {
                TValue* rb = KBx(i);
                Table* env = cl->env;
                const TValue* res = luaH_getstr(env, rawtsvalue(rb));
                if (!ttisnil(res)) {
                    setobj2s(L, ra, res);
                } else {
                    // The raw lookup missed, so the environment is wrapped in a value for the full
                    // lookup, which honours its __index.
                    TValue g;
                    sethvalue(L, &g, env);
                    Protect(luaV_gettable(L, &g, rb, ra));
                }
                vmnext;
            }
            vmcase(OP_GETTABLE) {
                TValue* rb = RB(i);
                TValue* rc = RKC(i);
                if (ttistable(rb)) {
                    // A null result is not nil: it means that a handler or a long chain is
                    // involved, and the full lookup below starts over.
                    const TValue* res = index_fast(L, hvalue(rb), rc);
                    if (res) {
                        setobj2s(L, ra, res);
                        vmnext;
                    }
                }
                Protect(luaV_gettable(L, rb, rc, ra));
                vmnext;
            }
            vmcase(OP_SETGLOBAL) {
                TValue g;
                sethvalue(L, &g, cl->env);
                Protect(luaV_settable(L, &g, KBx(i), ra));
                vmnext;
            }
            vmcase(OP_SETUPVAL) {
                UpVal* uv = cl->upvals[inst_b(i)];
                setobj(L, uv->v, ra);
                // The upvalue may already have been visited by the collector, so it has to be told
                // about the new value.
                luaC_barrier(L, uv, ra);
                vmnext;
            }
            vmcase(OP_SETTABLE) {
                TValue* kb = RKB(i);
                TValue* rc = RKC(i);
                if (ttistable(ra)) {
                    // an existing field is written in place: __newindex
                    // applies only to absent keys
                    Table* h = hvalue(ra);
                    const TValue* slot = rawget_fast(h, kb);
                    // The slot can be the shared nil object when the key is absent, so this test
                    // must come before the const_cast write.
                    if (!ttisnil(slot)) {
                        setobj2t(L, const_cast<TValue*>(slot), rc);
                        luaC_barriert(L, h, rc);
                        vmnext;
                    }
                }
                Protect(luaV_settable(L, ra, kb, rc));
                vmnext;
            }
            vmcase(OP_NEWTABLE) {
                int b = inst_b(i), c = inst_c(i);
                Table* t = luaH_new(L);
                // The table goes into its register before resizing allocates memory, so that a
                // collection during the resize can reach it.
                sethvalue(L, ra, t);
                if (b != 0 || c != 0) Protect(luaH_resize(L, t, luaO_fb2int(b), luaO_fb2int(c)));
                Protect(luaC_checkGC(L));
                vmnext;
            }
            vmcase(OP_SELF) {
                StkId rb = RB(i);
                TValue* rc = RKC(i);
                // The object is copied to A + 1 before the method is written to A, because B may
                // be the same register as A and the object would be lost.
                setobjs2s(L, ra + 1, rb);
                if (ttistable(rb)) {
                    const TValue* res = method_fast(L, hvalue(rb), rc);
                    if (res) {
                        setobj2s(L, ra, res);
                        vmnext;
                    }
                }
                Protect(luaV_gettable(L, rb, rc, ra));
                vmnext;
            }
            vmcase(OP_ADD) ARITH_OP(OP_ADD, TM_ADD, nb + nc)
            vmcase(OP_SUB) ARITH_OP(OP_SUB, TM_SUB, nb - nc)
            vmcase(OP_MUL) ARITH_OP(OP_MUL, TM_MUL, nb * nc)
            vmcase(OP_DIV)
            vmcase(OP_MOD) {
                const TValue* rb = RKB(i);
                const TValue* rc = RKC(i);
                bool isdiv = inst_op(i) == OP_DIV;
                if (ttisnumber(rb) && ttisnumber(rc)) {
                    lua_Number nc = nvalue(rc);
                    // Division by zero has to be caught before luaO_div or luaO_mod runs; the
                    // error call does not return.
                    if (nc == 0) Protect(luaG_runerror(L, isdiv ? "divide by zero" : "modulo by zero"));
                    setnvalue(ra, isdiv ? luaO_div(nvalue(rb), nc) : luaO_mod(nvalue(rb), nc));
                } else {
                    Protect(luaV_arith(L, ra, rb, rc, isdiv ? TM_DIV : TM_MOD));
                }
                vmnext;
            }
            vmcase(OP_POW) {
                const TValue* rb = RKB(i);
                const TValue* rc = RKC(i);
                if (ttisnumber(rb) && ttisnumber(rc)) setnvalue(ra, luai_ipow(nvalue(rb), nvalue(rc)));
                else Protect(luaV_arith(L, ra, rb, rc, TM_POW));
                vmnext;
            }
            vmcase(OP_UNM) {
                TValue* rb = RB(i);
                // Negating through unsigned keeps -2147483648 defined: it wraps to itself.
                if (ttisnumber(rb)) setnvalue(ra, lua_Number(0u - uint32_t(nvalue(rb))));
                else Protect(luaV_arith(L, ra, rb, rb, TM_UNM));
                vmnext;
            }
            vmcase(OP_NOT) {
                int res = l_isfalse(RB(i));
                setbvalue(ra, res);
                vmnext;
            }
            vmcase(OP_LEN) {
                const TValue* rb = RB(i);
                switch (ttype(rb)) {
                    case LUA_TTABLE: setnvalue(ra, luaH_getn(hvalue(rb))); break;
                    case LUA_TROTABLE: setnvalue(ra, luaH_getn_ro(rvalue(rb))); break;
                    case LUA_TSTRING: setnvalue(ra, lua_Number(rawtsvalue(rb)->len)); break;
                    // Tables and strings were answered above without a metamethod, so __len is
                    // consulted just for the remaining types.
                    default:
                        Protect(if (!call_binTM(L, rb, luaO_nilobject, ra, TM_LEN)) luaG_typeerror(L, rb, "get length of"););
                }
                vmnext;
            }
            vmcase(OP_CONCAT) {
                int b = inst_b(i), c = inst_c(i);
                Protect(luaV_concat(L, c - b + 1, c); luaC_checkGC(L));
                // The joined string is in register B. The destination is computed anew with RA(i),
                // because a handler may have moved the stack and left ra stale.
                setobjs2s(L, RA(i), base + b);
                vmnext;
            }
            vmcase(OP_JMP) dojump(pc, inst_sbx(i)); vmnext;
            vmcase(OP_EQ) {
                TValue* rb = RKB(i);
                TValue* rc = RKC(i);
                // The next word is a JMP whose offset is applied here directly. If it sits at 10
                // with offset 5, pc becomes 15 and the pc++ below makes it 16; on a mismatch pc++
                // merely skips the JMP.
                Protect(if (equalobj(L, rb, rc) == inst_a(i)) dojump(pc, inst_sbx(*pc)););
                pc++;
                vmnext;
            }
            vmcase(OP_LT) {
                TValue* rb = RKB(i);
                TValue* rc = RKC(i);
                if (ttisnumber(rb) && ttisnumber(rc)) {
                    // Two numbers need no Protect, since comparing them can neither raise an error
                    // nor move the stack.
                    if ((nvalue(rb) < nvalue(rc)) == (inst_a(i) != 0)) dojump(pc, inst_sbx(*pc));
                } else {
                    Protect(if (luaV_lessthan(L, rb, rc) == inst_a(i)) dojump(pc, inst_sbx(*pc)););
                }
                pc++;
                vmnext;
            }
            vmcase(OP_LE) {
                TValue* rb = RKB(i);
                TValue* rc = RKC(i);
                if (ttisnumber(rb) && ttisnumber(rc)) {
                    if ((nvalue(rb) <= nvalue(rc)) == (inst_a(i) != 0)) dojump(pc, inst_sbx(*pc));
                } else {
                    Protect(if (lessequal(L, rb, rc) == inst_a(i)) dojump(pc, inst_sbx(*pc)););
                }
                pc++;
                vmnext;
            }
            // Jumps when the truth of the value matches C: with C = 0 a false or nil value takes
            // the jump, with C = 1 a true one does.
            vmcase(OP_TEST)
                if (l_isfalse(ra) != inst_c(i)) dojump(pc, inst_sbx(*pc));
                pc++;
                vmnext;
            vmcase(OP_TESTSET) {
                TValue* rb = RB(i);
                if (l_isfalse(rb) != inst_c(i)) {
                    // The copy happens just when the jump is taken. In x = a or b, a true a is
                    // stored and the evaluation of b is skipped.
                    setobjs2s(L, ra, rb);
                    dojump(pc, inst_sbx(*pc));
                }
                pc++;
                vmnext;
            }
            vmcase(OP_CALL) {
                int b = inst_b(i);
                // C = 0 gives -1, which is LUA_MULTRET: keep all results.
                int nresults = inst_c(i) - 1;
                if (ttisfunction(ra) && !clvalue(ra)->c.isC) {
                    // a Lua function with fixed parameters and room on the
                    // stack: the new frame is made here
                    LClosure* ncl = &clvalue(ra)->l;
                    Proto* p = ncl->p;
                    StkId nbase = ra + 1;
                    StkId ntop = nbase + p->maxstacksize;
                    if (!p->is_vararg && !(L->hookmask & LUA_MASKCALL) && L->ci != L->end_ci &&
                        ntop + 1 < L->stack_last) {
                        // arguments beyond the parameters and all other
                        // registers start as nil
                        StkId st = b != 0 ? ra + b : L->top;
                        // B counts the function too, so ra + b is the first slot after the
                        // arguments. With two arguments and one parameter st is pulled back from
                        // ra + 3 to ra + 2, and the surplus argument becomes nil.
                        if (st > nbase + p->numparams) st = nbase + p->numparams;
                        for (; st < ntop; st++) setnilvalue(st);
                        CallInfo* ci = L->ci;
                        // The caller's position is kept in its own CallInfo, from which OP_RETURN
                        // resumes it.
                        ci->savedpc = pc;
                        ci++;
                        L->ci = ci;
                        ci->func = ra;
                        ci->base = nbase;
                        ci->top = ntop;
                        ci->nresults = nresults;
                        ci->tailcalls = 0;
                        L->base = nbase;
                        L->top = ntop;
                        nexeccalls++;
                        // enter the callee without reloading from the state
                        cl = ncl;
                        base = nbase;
                        k = p->k;
                        pc = p->code;
                        vmnext;
                    }
                }
                // With B = 0 the top was already set by the preceding instruction that left an
                // open number of values.
                if (b != 0) L->top = ra + b;
                L->savedpc = pc;
                switch (luaD_precall(L, ra, nresults)) {
                    case PCRLUA: nexeccalls++; goto reentry;
                    case PCRC:
                        // A C function has already run here. For a fixed count the top returns to
                        // the frame's limit; for an open count it stays, marking the end of the
                        // results for the next instruction.
                        if (nresults >= 0) L->top = L->ci->top;
                        base = L->base;
                        vmnext;
                    default: return;
                }
            }
            vmcase(OP_TAILCALL) {
                int b = inst_b(i);
                if (b != 0) L->top = ra + b;
                L->savedpc = pc;
                switch (luaD_precall(L, ra, LUA_MULTRET)) {
                    case PCRLUA: {
                        // move the new frame down over the caller's
                        CallInfo* ci = L->ci - 1;
                        StkId func = ci->func;
                        StkId pfunc = (ci + 1)->func;
                        // Captured locals of the caller must get their own storage before the copy
                        // below overwrites their registers.
                        if (L->openupval) luaF_close(L, ci->base);
                        // base need not directly follow the function slot in a vararg frame, so
                        // its distance is carried over instead of assumed to be 1.
                        L->base = ci->base = ci->func + ((ci + 1)->base - pfunc);
                        int aux;
                        for (aux = 0; pfunc + aux < L->top; aux++) setobjs2s(L, func + aux, pfunc + aux);
                        ci->top = L->top = func + aux;
                        ci->savedpc = L->savedpc;
                        ci->tailcalls++;
                        // The callee takes over the caller's CallInfo, so nexeccalls does not
                        // change and a chain of tail calls does not deepen the call stack.
                        L->ci--;
                        goto reentry;
                    }
                    case PCRC: base = L->base; vmnext;
                    default: return;
                }
            }
            vmcase(OP_RETURN) {
                int b = inst_b(i);
                // B - 1 values are returned; B = 0 returns everything up to the current top.
                StkId top = b != 0 ? ra + b - 1 : L->top;
                L->top = top;
                // Open upvalues are listed from the highest stack slot down, so if the first lies
                // below base, none belongs to this frame.
                if (L->openupval && L->openupval->v >= base) luaF_close(L, base);
                L->savedpc = pc;
                if (L->hookmask & LUA_MASKRET) {
                    b = luaD_poscall(L, ra);
                    if (--nexeccalls == 0) return;
                    // luaD_poscall returns nonzero for a fixed number of results, in which case
                    // the caller's full register range is restored.
                    if (b) L->top = L->ci->top;
                    goto reentry;
                }
                // move the results down to the function's slot
                CallInfo* ci = L->ci;
                StkId res = ci->func;
                int wanted = ci->nresults;
                L->ci = --ci;
                L->base = ci->base;
                L->savedpc = ci->savedpc;
                int n = wanted;
                // With wanted = 3 and one result, n ends at 2 and two nils follow. With
                // LUA_MULTRET n starts at -1 and never meets 0, so the copy stops at top and no
                // nils are added.
                for (StkId first = ra; n != 0 && first < top; n--) setobjs2s(L, res++, first++);
                while (n-- > 0) setnilvalue(res++);
                L->top = wanted != LUA_MULTRET ? ci->top : res;
                // Tested before the calling frame is used as a Lua closure, because below the last
                // counted frame there may be a C function.
                if (--nexeccalls == 0) {
                    L->top = res;   // the caller of the loop takes the results up to the top
                    return;
                }
                // continue the calling Lua function
                cl = &clvalue(ci->func)->l;
                base = ci->base;
                k = cl->p->k;
                pc = ci->savedpc;
                vmnext;
            }
            vmcase(OP_FORLOOP) {
                lua_Number step = nvalue(ra + 2);
                lua_Number idx = lua_Number(uint32_t(nvalue(ra)) + uint32_t(step));
                lua_Number limit = nvalue(ra + 1);
                if (step > 0 ? idx <= limit : idx >= limit) {
                    dojump(pc, inst_sbx(i));
                    setnvalue(ra, idx);
                    // The body gets a copy in A + 3, so assigning to the loop variable does not
                    // disturb the hidden counter in A.
                    setnvalue(ra + 3, idx);
                }
                vmnext;
            }
            vmcase(OP_FORPREP) {
                const TValue* init = ra;
                const TValue* plimit = ra + 1;
                const TValue* pstep = ra + 2;
                L->savedpc = pc;
                // Numeric strings are converted into the loop's own registers, so OP_FORLOOP can
                // read all three as numbers without testing them.
                if (!(init = luaV_tonumber(init, ra))) luaG_runerror(L, "'for' initial value must be a number");
                if (!(plimit = luaV_tonumber(plimit, ra + 1))) luaG_runerror(L, "'for' limit must be a number");
                if (!(pstep = luaV_tonumber(pstep, ra + 2))) luaG_runerror(L, "'for' step must be a number");
                // One step is taken off in advance because OP_FORLOOP adds it before the first
                // test: for i = 1, 3 stores 0 and starts at 1. If the subtraction wraps, the
                // addition wraps back.
                setnvalue(ra, lua_Number(uint32_t(nvalue(ra)) - uint32_t(nvalue(pstep))));
                dojump(pc, inst_sbx(i));
                vmnext;
            }
            vmcase(OP_TFORLOOP) {
                StkId cb = ra + 3;
                // The iterator, state and control value are copied above the loop's registers,
                // since the call overwrites its function and arguments with the results.
                setobjs2s(L, cb + 2, ra + 2);
                setobjs2s(L, cb + 1, ra + 1);
                setobjs2s(L, cb, ra);
                L->top = cb + 3;
                Protect(luaD_call(L, cb, inst_c(i)));
                L->top = L->ci->top;
                // The call may have moved the stack, so the first result's address is derived
                // again from the reloaded base.
                cb = RA(i) + 3;
                if (!ttisnil(cb)) {
                    // A first result other than nil becomes the next control value and the JMP
                    // leads back to the body; nil skips that JMP and ends the loop.
                    setobjs2s(L, cb - 1, cb);
                    dojump(pc, inst_sbx(*pc));
                }
                pc++;
                vmnext;
            }
            vmcase(OP_SETLIST) {
                int n = inst_b(i);
                int c = inst_c(i);
                if (n == 0) {
                    // An open call or vararg left the values up to the top. They are counted from
                    // it, and the top then returns to the frame's limit.
                    n = int(L->top - ra) - 1;
                    L->top = L->ci->top;
                }
                // A block number too large for C is held in the following word, which pc must step
                // over because it is not an instruction.
                if (c == 0) c = int(*pc++);
                if (!ttistable(ra)) goto L_bad;
                Table* h = hvalue(ra);
                // Index of the last value: with 50 fields per block, block 2 holding 3 values
                // fills 51 to 53.
                int last = (c - 1) * LFIELDS_PER_FLUSH + n;
                L->savedpc = pc;
                pin_stack(L);
                // Growing once to the final size avoids repeated growth while the loop stores from
                // the last index downwards.
                if (last > h->sizearray) luaH_resizearray(L, h, last);
                for (; n > 0; n--) {
                    TValue* val = ra + n;
                    setobj2t(L, luaH_setnum(L, h, last--), val);
                    luaC_barriert(L, h, val);
                }
                unpin_stack(L);
                vmnext;
            }
            // Closures that captured locals from A upwards keep their values once the block's
            // registers are reused.
            vmcase(OP_CLOSE) luaF_close(L, ra); vmnext;
            vmcase(OP_CLOSURE) {
                Proto* p = cl->p->p[inst_bx(i)];
                int nup = p->nups;
                L->savedpc = pc;
                Closure* ncl = luaF_newLclosure(L, nup, cl->env);
                ncl->l.p = p;
                setclvalue(L, ra, ncl);   // anchored before its upvalues are made
                pin_stack(L);
                for (int j = 0; j < nup; j++, pc++) {
                    // The words after CLOSURE describe its upvalues. GETUPVAL shares one of the
                    // enclosing closure's; otherwise luaF_findupval supplies the one for a
                    // register, so closures over the same local see each other's changes. pc ends
                    // past these words.
                    if (inst_op(*pc) == OP_GETUPVAL) ncl->l.upvals[j] = cl->upvals[inst_b(*pc)];
                    else ncl->l.upvals[j] = luaF_findupval(L, base + inst_b(*pc));
                }
                unpin_stack(L);
                Protect(luaC_checkGC(L));
                vmnext;
            }
            vmcase(OP_VARARG) {
                int b = inst_b(i) - 1;
                CallInfo* ci = L->ci;
                // Extra arguments lie directly below base. For f(a, ...) called with three, base
                // is 4 slots above func, so n = 4 - 1 - 1 = 2.
                int n = int(ci->base - ci->func) - cl->p->numparams - 1;
                if (b == LUA_MULTRET) {
                    Protect(luaD_checkstack(L, n));
                    // Growing the stack may have moved it; Protect refreshed base but not ra.
                    ra = RA(i);
                    b = n;
                    L->top = ra + n;
                }
                // For a fixed count, surplus values are ignored and missing ones become nil.
                for (int j = 0; j < b; j++) {
                    if (j < n) setobjs2s(L, ra + j, base - n + j);
                    else setnilvalue(ra + j);
                }
                vmnext;
            }
        }
    L_bad:
        // a malformed instruction (only reachable from a damaged chunk)
        Protect(luaG_runerror(L, "bad instruction"));
    }
}
