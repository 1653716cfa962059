// The execution loop. Dispatch goes through a table of label addresses;
// operands are decoded by the constexpr helpers of opcodes.h; integer fast
// paths run inline and everything else goes to vm_ops.cpp. Loaded code
// also holds specialised opcodes (quicken.h), whose handlers come last and
// share their slow paths with the general ones.
//
// Invariants: while a Lua frame runs, L->top is its frame top (ci->top),
// except right after an instruction that leaves an open number of values
// (CALL C=0, VARARG B=0), where L->top marks their end for the next one.
// `base` and `k` are reloaded after anything that may move the stack (a
// call, a metamethod, an allocation): the RELOAD step below.
//
// Two fields of the thread are written lazily for a Lua frame on top: its
// pc and base live in the locals `pc` and `base` (and the base in the call
// record), and reach L->resume_pc and L->base at SAVE_PC, before anything
// that may raise, collect, move the stack or look at the frame (and before
// a hook). The calls and returns between Lua frames in this loop leave both
// stale; nothing reads them before the next SAVE_PC, and after it they stay
// current (a moved stack fixes L->base, a call's return restores it), so
// RELOAD may read L->base.
// While any hook is set the loop dispatches through the hooked table, and
// every call and return takes the general path, which runs the hooks.
//
// The loop runs the `depth` Lua frames on top when it is entered and every
// Lua frame they call; it returns when the bottom one returns, which its
// record tells (is_entry_record: marked on entry, idempotently, as a resumed
// coroutine enters the loop again for a record marked before its yield).
// A tail call keeps the record, and with it the mark; an error abandons
// the record, and whoever reuses it writes its count afresh.
//
// The loop also runs, as frames of its own, what Lua code calls that would
// otherwise nest on the C stack: a Lua function under pcall or xpcall, a
// Lua metamethod of an instruction, a Lua __tostring under tostring, and
// the coroutine a resume from Lua continues (the loop then runs that
// thread until it yields or returns). Their records carry a mark of their
// kind (call.h) that the return reads; each still counts one native level.
// From its first protected call or resume the loop runs under a catch
// record of its own (run_caught), which unwinds an error to the boundary
// record that catches it.
#include "vm.h"
#include "call.h"
#include "thread.h"
#include "table.h"
#include "function.h"
#include "tm.h"
#include "raise.h"
#include "gc.h"
#include "number.h"
#include "debuginfo.h"
#include "romstr.h"
#include "rotable.h"

namespace kv {

namespace {

// The floating-point byte of table sizes: x < 8 is x, otherwise
// (8 + (x & 7)) * 2^((x >> 3) - 1).
constexpr int fb_to_int(int x) {
    int e = (x >> 3) & 31;
    return e == 0 ? x : ((x & 7) + 8) << (e - 1);
}

// Count and line hooks before the instruction at pc - 1 of the frame at
// base.
[[gnu::noinline, gnu::cold]] void trace_exec(lua_State* L, const Instruction* pc, TValue* base) {
    uint8_t mask = L->hook_mask;
    const Instruction* oldpc = L->resume_pc;
    L->resume_pc = pc;
    L->base = base;
    if ((mask & LUA_MASKCOUNT) && L->hookcount > 0 && --L->hookcount == 0) {
        L->hookcount = L->hook_period;
        call_hook(L, LUA_HOOKCOUNT, -1);
    }
    if (mask & LUA_MASKLINE) {
        Proto* p = closure_of(L->ci->func)->proto;
        int npc = static_cast<int>(pc - p->code) - 1;
        int opc = static_cast<int>(oldpc - p->code) - 1;
        int newline = line_at(p, npc);
        if (npc == 0 || pc <= oldpc || newline != line_at(p, opc)) call_hook(L, LUA_HOOKLINE, newline);
    }
}

// A raw read with the common key kinds inline: an integer in the array
// part, a string in the hash part.
[[gnu::always_inline]] inline const TValue* raw_get(Table* h, const TValue* key) {
    if (is_number(key)) {
        uint32_t idx = static_cast<uint32_t>(number_of(key)) - 1u;
        if (idx < static_cast<uint32_t>(h->array_size)) return &h->array[idx];
        return table_get_int(h, number_of(key));
    }
    if (is_string(key)) return table_get_str(h, string_of(key));
    return table_get(h, key);
}

// t[key] when it needs no call: a raw hit, a miss in a table without a
// metatable or whose RAM metatable is known to lack __index, or a hit (or a
// final miss) one __index table away. `raw` is the raw lookup for the key's
// kind, so the key's type is tested once for both tables. Null sends the
// caller to the full routine (rotable metatables, __index functions,
// chains, the first miss that fills the absent-event cache).
template <typename Raw>
[[gnu::always_inline]] inline const TValue* index_fast(lua_State* L, Table* h, Raw raw) {
    const TValue* v = raw(h);
    if (!is_nil(v)) return v;
    Table* mt = table_meta(h);
    if (mt == nullptr) return v;
    Table* ih;
    if (!cached_index_table(L, mt, &ih)) {
        if (luaR_isrotable(mt)) return nullptr;
        if (mt->absent_tm & (1u << static_cast<int>(TM::INDEX))) return v;
        const TValue* idx = table_get_str(mt, rom_event_name(static_cast<int>(TM::INDEX)));
        if (!is_table(idx)) return nullptr;
        ih = table_of(idx);
        cache_index_table(L, mt, ih);
    }
    const TValue* w = raw(ih);
    return (!is_nil(w) || table_meta(ih) == nullptr) ? w : nullptr;
}

// index_fast for a string key, on the slots themselves: a miss is a null
// slot, with no shared nil to load.
[[gnu::always_inline]] inline const TValue* index_str(lua_State* L, Table* h, String* key) {
    // The layout is tested once for the lookup and the metatable.
    const TValue* n;
    Table* mt;
    if (is_record(h)) {
        n = record_slot(h, key);
        if (n != nullptr && !is_nil(n)) return n;
        mt = h->shape->metatable;
    } else {
        const HashNode* nd = find_str(h, key);
        if (nd != nullptr && !is_nil(&nd->val)) return &nd->val;
        mt = h->meta;
    }
    if (mt == nullptr) return &nil_value;
    Table* ih;
    if (cached_index_table(L, mt, &ih)) {
        // Only general tables are cached (and stay general).
        const HashNode* nd = find_str(ih, key);
        if (nd != nullptr && !is_nil(&nd->val)) return &nd->val;
        return ih->meta == nullptr ? &nil_value : nullptr;
    }
    if (luaR_isrotable(mt)) return nullptr;
    if (mt->absent_tm & (1u << static_cast<int>(TM::INDEX))) return &nil_value;
    const TValue* idx = str_slot(mt, rom_event_name(static_cast<int>(TM::INDEX)));
    if (idx == nullptr || !is_table(idx)) return nullptr;
    ih = table_of(idx);
    cache_index_table(L, mt, ih);
    n = str_slot(ih, key);
    if (n != nullptr && !is_nil(n)) return n;
    return table_meta(ih) == nullptr ? &nil_value : nullptr;
}

// index_fast with the key's kind decided once.
[[gnu::always_inline]] inline const TValue* index_any(lua_State* L, Table* h, const TValue* key) {
    if (is_number(key)) {
        uint32_t idx = static_cast<uint32_t>(number_of(key)) - 1u;
        if (idx < static_cast<uint32_t>(h->array_size)) {
            const TValue* v = &h->array[idx];
            // (an array part: the general layout)
            if (!is_nil(v) || h->meta == nullptr) return v;
        }
        lua_Number n = number_of(key);
        return index_fast(L, h, [n](Table* t) { return table_get_int(t, n); });
    }
    if (is_string(key)) return index_str(L, h, string_of(key));
    return index_fast(L, h, [key](Table* t) { return table_get(t, key); });
}

// A metatable that certainly has no __newindex: none, or a RAM metatable
// whose cache has seen the field missing.
[[gnu::always_inline]] inline bool no_newindex(const Table* h) {
    const Table* mt = table_meta(h);
    return mt == nullptr || (!luaR_isrotable(mt) && (mt->absent_tm & (1u << static_cast<int>(TM::NEWINDEX))));
}

// A raw write that needs no allocation and no metamethod: into a slot that
// already holds a value (__newindex applies only to absent keys), or into
// an empty slot of the array part when no __newindex can apply. Empty
// slots of the hash part are left to the full routine: a dead key there
// may name a string the collector has already freed.
[[gnu::always_inline]] inline bool store_existing(lua_State* L, const TValue* t, const TValue* key, const TValue* val) {
    if (!is_table(t)) return false;
    Table* h = table_of(t);
    TValue* slot;
    if (is_number(key)) {
        uint32_t idx = static_cast<uint32_t>(number_of(key)) - 1u;
        if (idx < static_cast<uint32_t>(h->array_size)) {
            slot = &h->array[idx];
            if (is_nil(slot) && !no_newindex(h)) return false;
            *slot = *val;
            barrier_table(L, h, val);
            return true;
        }
        slot = const_cast<TValue*>(table_get_int(h, number_of(key)));  // key 0 inline
    } else if (is_string(key)) {
        slot = str_slot(h, string_of(key));
        if (slot == nullptr) return false;
        forget_index_table(L, h);
    } else {
        slot = const_cast<TValue*>(table_get(h, key));
    }
    if (is_nil(slot)) return false;
    *slot = *val;
    barrier_table(L, h, val);
    return true;
}

// A write of a field name that needs no call: an existing field is
// overwritten in place (no __newindex applies to a key that holds a value).
[[gnu::always_inline]] inline bool store_field(lua_State* L, const TValue* t, String* key, const TValue* val) {
    if (!is_table(t)) return false;
    Table* h = table_of(t);
    TValue* n;
    if (is_record(h)) {
        n = record_slot(h, key);
    } else {
        HashNode* nd = find_str(h, key);
        n = nd ? &nd->val : nullptr;
    }
    if (n == nullptr) return false;
    if (is_nil(n)) {
        // A record's empty field: its key lives in the shape, so the slot
        // is the key's whatever the collector did (a constructor fills
        // its record here). A new field may be a metamethod's name.
        if (!is_record(h) || !no_newindex(h)) return false;
        h->absent_tm = 0;
    }
    *n = *val;
    forget_index_table(L, h);
    barrier_table(L, h, val);
    return true;
}

// The register the A field names. With 16-byte values (64-bit hosts) the
// field's byte offset is one shift and one mask.
inline TValue* register_a(TValue* base, Instruction i) {
    if constexpr (sizeof(TValue) == 16) {
        uint32_t offset = (i >> (POS_A - 4)) & (static_cast<uint32_t>(MAX_ARG_A) << 4);
        return reinterpret_cast<TValue*>(reinterpret_cast<char*>(base) + offset);
    } else {
        return base + arg_a(i);
    }
}

// An RK operand without a branch: the constant bit picks the constants or
// the registers, and the index becomes a byte offset with one shift and one
// mask. (The operand kind changes from one instruction to the next, so a
// branch on it is often mispredicted.)
template <int Pos>
[[gnu::always_inline]] inline const TValue* rk_operand(const TValue* base, const TValue* k, Instruction i) {
    constexpr int shift = sizeof(TValue) == 16 ? 4 : 3;
    static_assert(sizeof(TValue) == (1u << shift));
    constexpr uint32_t const_bit = static_cast<uint32_t>(RK_CONST_BIT) << Pos;
    constexpr uint32_t index_mask = static_cast<uint32_t>(RK_CONST_BIT - 1) << shift;
    const char* from = reinterpret_cast<const char*>((i & const_bit) ? k : base);
    return reinterpret_cast<const TValue*>(from + ((i >> (Pos - shift)) & index_mask));
}

// The target of the jump whose sBx field is in `j`, from pc (just past the
// jump). Bx ends at the top bit, so it needs no mask, and taken unsigned and
// widened before the bias is subtracted, the whole sum is one address
// computation on a 64-bit host (a signed 32-bit sBx costs a sign extension).
[[gnu::always_inline]] inline const Instruction* jump_from(const Instruction* pc, Instruction j) {
    static_assert(POS_BX + SIZE_BX == 32, "Bx is the top field");
    return pc + (static_cast<ptrdiff_t>(j >> POS_BX) - MAX_ARG_SBX);
}

void for_error(lua_State* L, const char* what) { runtime_error(L, "'for' %s must be a number", what); }

}  // namespace

namespace {

enum class LoopExit : uint8_t { DONE, NEED_CATCH };

// The end of a marked record's frame other than the loop's entry, its
// results moved down (L->ci is the caller, a Lua frame of this loop, whose
// resume pc is just past the instruction that made the call).
void finish_marked(lua_State* L, FrameKind kind) {
    if (kind == FrameKind::PCALL || kind == FrameKind::XPCALL) {
        finish_protected(L, kind);
        return;
    }
    L->nCcalls--;
    CallRecord* ci = L->ci;
    const TValue* result = L->top - 1;  // the one result (none for a write)
    Instruction i = ci->resume_pc[-1];
    switch (source_op(i)) {
    case Op::SETTABLE:
    case Op::SETGLOBAL: break;
    case Op::TFORLOOP: {  // a Lua iterator: its results are in place from R(A+3)
        TValue* cb = ci->base + arg_a(i) + 3;
        const Instruction* pc = ci->resume_pc;
        if (!is_nil(cb)) {
            cb[-1] = cb[0];
            pc = jump_from(pc, *pc);
        }
        ci->resume_pc = L->resume_pc = pc + 1;
        L->top = ci->top;
        gc_check(L);  // as at the end of the call from the loop
        return;
    }
    case Op::EQ:
    case Op::LT:
    case Op::LE: {
        bool r = !is_false(result) != (kind == FrameKind::TM_NEGATED);
        const Instruction* pc = ci->resume_pc;
        if (r == (arg_a(i) != 0)) pc = jump_from(pc, *pc);
        ci->resume_pc = L->resume_pc = pc + 1;
        break;
    }
    case Op::CALL: {  // tostring: its one result, cut or filled to what the call wants
        TValue* ra = ci->base + arg_a(i);
        *ra = *result;
        int want = arg_c(i) - 1;
        if (want < 0) {
            L->top = ra + 1;
            return;
        }
        for (int j = 1; j < want; j++) set_nil(ra + j);
        break;
    }
    default: ci->base[arg_a(i)] = *result; break;
    }
    L->top = ci->top;
    if (source_op(i) == Op::CONCAT) gc_check(L);
}

LoopExit run_loop(lua_State* L, int depth, bool caught);

// The loop under a catch record, from its first protected call or resume
// on. The record is the catcher of the thread L that entered the loop and
// of every coroutine the loop resumed (each records its resumer, back to
// L). An error that a boundary record of the raising thread catches
// continues the loop there; one that none catches ends a coroutine the
// loop resumed, and its resumer goes on with it (coroutine.resume's false
// and the error, or the error raised again for a wrapped coroutine); one
// that reaches L and no boundary of L's frames above the entry goes on to
// the next catch record. (A coroutine never holds a boundary across a
// yield: the depth the boundary counts forbids the yield.)
[[gnu::noinline]] void run_caught(lua_State* L, ptrdiff_t entry_index, uint8_t hooks_enabled) {
    CatchRecord rec;
    rec.previous = L->catcher;
    L->catcher = &rec;
    lua_State* volatile cur = L;
    volatile bool raise_again = false;
    for (;;) {
        rec.status = 0;
        rec.raiser = nullptr;
        Table* building = shared_state(L)->tables_building;
        if (setjmp(rec.jump) == 0) {
            if (raise_again) {
                // A wrapped coroutine's error, on the top of its resumer,
                // with the resumer's position when it is a string.
                raise_again = false;
                // (as luaL_where gives it: none without line information)
                if ((is_string(cur->top - 1) || is_number(cur->top - 1)) && current_line(cur, cur->ci) > 0)
                    add_position(cur);
                raise_with_handler(cur);
            }
            int depth = cur == L ? static_cast<int>(L->ci - (L->first_call + entry_index)) + 1 : 0;
            run_loop(cur, depth, true);
            L->catcher = rec.previous;
            return;
        }
        release_tables_built(L, building);
        int status = rec.status;
        lua_State* t = rec.raiser;
        for (;;) {
            if (t == L) {
                if (recover_protected(L, L->first_call + entry_index, status, hooks_enabled)) {
                    cur = L;
                    break;
                }
                L->catcher = rec.previous;
                throw_error(L, status);
            }
            if (recover_protected(t, t->first_call, status, hooks_enabled)) {
                cur = t;
                break;
            }
            lua_State* r;
            raise_again = !fail_resume(t, status, &r);
            cur = r;
            break;
        }
    }
}

}  // namespace

void execute(lua_State* L, int depth) {
    ptrdiff_t entry_index = (L->ci - L->first_call) - (depth - 1);
    uint8_t hooks_enabled = L->hooks_enabled;
    if (run_loop(L, depth, false) == LoopExit::NEED_CATCH) run_caught(L, entry_index, hooks_enabled);
}

namespace {

LoopExit run_loop(lua_State* L, int depth, bool caught) {
    // The dispatch index: on 64-bit hosts the instruction's low byte (the
    // opcode and the two low bits of A), one zero-extending move instead of
    // a copy and a mask, so each opcode's label appears once per value of
    // those two bits (the slots past the last opcode are never reached: the
    // compiler, the chunk verifier and the rewrite give valid opcodes only).
    // The board indexes by the opcode alone and keeps its table small.
#define OP_LABELS \
    &&op_MOVE, &&op_LOADK, &&op_LOADBOOL, &&op_LOADNIL, &&op_GETUPVAL, &&op_GETGLOBAL, &&op_GETTABLE, &&op_SETGLOBAL, \
        &&op_SETUPVAL, &&op_SETTABLE, &&op_NEWTABLE, &&op_SELF, &&op_ADD, &&op_SUB, &&op_MUL, &&op_DIV, &&op_MOD, \
        &&op_POW, &&op_UNM, &&op_NOT, &&op_LEN, &&op_CONCAT, &&op_JMP, &&op_EQ, &&op_LT, &&op_LE, &&op_TEST, \
        &&op_TESTSET, &&op_CALL, &&op_TAILCALL, &&op_RETURN, &&op_FORLOOP, &&op_FORPREP, &&op_TFORLOOP, &&op_SETLIST, \
        &&op_CLOSE, &&op_CLOSURE, &&op_VARARG
#define HOOKED4 &&hooked, &&hooked, &&hooked, &&hooked
#define HOOKED_OPS HOOKED4, HOOKED4, HOOKED4, HOOKED4, HOOKED4, HOOKED4, HOOKED4, HOOKED4, HOOKED4, &&hooked, &&hooked
    static_assert(OP_COUNT == 38, "the label lists name every opcode");
    // The specialised opcodes follow the instruction set's (quicken.h).
#define QUICK_LABELS \
    &&op_GETTABLE_KS, &&op_SETTABLE_KS, &&op_SELF_KS, &&op_GETTABLE_R, &&op_GETTABLE_K, &&op_SETTABLE_R, &&op_ADD_RR, \
        &&op_ADD_RK, &&op_ADD_KR, &&op_SUB_RR, &&op_SUB_RK, &&op_SUB_KR, &&op_MUL_RR, &&op_MUL_RK, &&op_MUL_KR, \
        &&op_DIV_RR, &&op_DIV_RK, &&op_MOD_RR, &&op_MOD_RK, &&op_EQ_RR, &&op_EQ_RK, &&op_LT_RR, &&op_LT_RK, \
        &&op_LE_RR, &&op_LE_RK
#define HOOKED_QUICK HOOKED4, HOOKED4, HOOKED4, HOOKED4, HOOKED4, HOOKED4, &&hooked
    static_assert(QUICK_OP_END == OP_COUNT + 25, "the label lists name every specialised opcode");
#if KV_DISPATCH_LOW_BYTE
    constexpr uint32_t dispatch_mask = 0xff;
    static_assert(POS_A + 2 == 8 && (1 << SIZE_OP) == 64, "the low byte is the opcode and two bits of A");
#define UNUSED_OPS nullptr
    static void* const labels[256] = {
        OP_LABELS,
        QUICK_LABELS,
        UNUSED_OPS,
        OP_LABELS,
        QUICK_LABELS,
        UNUSED_OPS,
        OP_LABELS,
        QUICK_LABELS,
        UNUSED_OPS,
        OP_LABELS,
        QUICK_LABELS,
        UNUSED_OPS,
    };
    // Every entry of the hooked table runs the count and line hooks first,
    // then the instruction's own label (calls and returns their general
    // path): with no hook set the dispatch pays no test, only the table
    // choice after anything that may set a hook.
    static void* const hooked_labels[256] = {
        HOOKED_OPS,
        HOOKED_QUICK,
        UNUSED_OPS,
        HOOKED_OPS,
        HOOKED_QUICK,
        UNUSED_OPS,
        HOOKED_OPS,
        HOOKED_QUICK,
        UNUSED_OPS,
        HOOKED_OPS,
        HOOKED_QUICK,
        UNUSED_OPS,
    };
#undef UNUSED_OPS
#else
    constexpr uint32_t dispatch_mask = (1u << SIZE_OP) - 1;
    static void* const labels[1 << SIZE_OP] = {OP_LABELS, QUICK_LABELS};
    static void* const hooked_labels[1 << SIZE_OP] = {HOOKED_OPS, HOOKED_QUICK};
#endif
#undef QUICK_LABELS
#undef HOOKED_QUICK
#undef OP_LABELS
#undef HOOKED_OPS
#undef HOOKED4
    static_assert(sizeof(hooked_labels) == sizeof(labels));
    Closure* cl;
    TValue* k;
    TValue* base;
    const Instruction* pc;
    Instruction i;
    TValue* ra;
    void* const* dispatch;  // labels or hooked_labels (reloaded after calls)

// Enters the frame on top of the call records.
#define ENTER_FRAME() \
    cl = closure_of(L->ci->func); \
    k = closure_consts(cl); \
    base = L->base; \
    dispatch = L->hook_mask ? hooked_labels : labels; \
    pc = L->resume_pc
// Saves the pc and base for anything that may raise or inspect the frame.
#define SAVE_PC() (L->resume_pc = pc, L->base = base)
#define RELOAD() (base = L->base, dispatch = L->hook_mask ? hooked_labels : labels)
// An interrupt may set a hook (Ctrl+C on the console) while a loop runs
// that calls nothing: every taken jump reads the mask again, so such a loop
// sees the hook on its next turn.
#define POLL_HOOK() (dispatch = *static_cast<volatile uint8_t*>(&L->hook_mask) ? hooked_labels : labels)
// After a slow path that may leave a Lua metamethod's call to the loop.
#define TM_CHECK() \
    do { \
        if (L->tm_pending) goto tm_call; \
    } while (0)
// Each handler decodes its own A operand (OP), so the shared tail is short
// enough for the compiler to copy into every handler.
#define NEXT() \
    i = *pc++; \
    goto* dispatch[i & dispatch_mask]
#define OP(name) op_##name : ra = register_a(base, i)
#define REG_OR_CONST_B() (rk_is_const(arg_b(i)) ? k + rk_index(arg_b(i)) : base + arg_b(i))
#define REG_OR_CONST_C() (rk_is_const(arg_c(i)) ? k + rk_index(arg_c(i)) : base + arg_c(i))
// An arithmetic instruction with operands rb and rc: two numbers inline
// (`numbers` tells, `fast` computes), anything else through arith().
#define ARITH_WITH(rb_at, rc_at, numbers, op_index, fast) \
    { \
        const TValue* rb = rb_at; \
        const TValue* rc = rc_at; \
        if (numbers) { \
            lua_Number x = number_of(rb), y = number_of(rc); \
            fast; \
        } else { \
            SAVE_PC(); \
            arith(L, ra, rb, rc, op_index); \
            RELOAD(); \
            TM_CHECK(); \
        } \
        NEXT(); \
    }
// The operands of an arithmetic or comparison instruction and the test
// that both are numbers, for ARITH_OF and COMPARE_OF: any RK pair, or the
// specialised forms, B a register and C a register (RR) or a constant
// number (RK, which needs no test), or the other way round (KR).
#define OPERANDS_ANY rk_operand<POS_B>(base, k, i), rk_operand<POS_C>(base, k, i), is_number(rb) && is_number(rc)
#define OPERANDS_RR base + arg_b(i), base + arg_c(i), is_number(rb) && is_number(rc)
#define OPERANDS_RK base + arg_b(i), k + rk_index(arg_c(i)), is_number(rb)
#define OPERANDS_KR k + rk_index(arg_b(i)), base + arg_c(i), is_number(rc)
#define ARITH_OF(operands, op_index, fast) ARITH_WITH(operands, op_index, fast)
#define ARITH(op_index, fast) ARITH_OF(OPERANDS_ANY, op_index, fast)
// The integer result of op, or the error when the divisor is 0.
#define SET_CHECKED(op, zero_message) \
    if (y == 0) { \
        SAVE_PC(); \
        runtime_error(L, zero_message); \
    } \
    set_number(ra, op(x, y))
// A table read from register B with the key at `key_at`, whose kind
// `lookup` (the fast lookup for it) is chosen for.
#define GET_WITH(key_at, lookup) \
    { \
        const TValue* rb = base + arg_b(i); \
        const TValue* key = key_at; \
        if (is_table(rb)) { \
            if (const TValue* v = lookup) { \
                *ra = *v; \
                NEXT(); \
            } \
        } \
        SAVE_PC(); \
        get_table(L, rb, key, ra); \
        RELOAD(); \
        TM_CHECK(); \
        NEXT(); \
    }
// A table write into register A with the key at `key_at` and the value at
// RK(C): `store` is the write without a call for the key's kind.
#define SET_WITH(key_at, store) \
    { \
        const TValue* key = key_at; \
        const TValue* val = rk_operand<POS_C>(base, k, i); \
        if (store) { \
            NEXT(); \
        } \
        SAVE_PC(); \
        set_table(L, ra, key, val); \
        RELOAD(); \
        TM_CHECK(); \
        NEXT(); \
    }
// A comparison: two numbers inline, anything else through `slow`; the
// jump that follows is taken when the result equals A.
#define COMPARE_WITH(rb_at, rc_at, numbers, op, slow) \
    { \
        const TValue* rb = rb_at; \
        const TValue* rc = rc_at; \
        bool r; \
        if (numbers) { \
            r = number_of(rb) op number_of(rc); \
        } else { \
            SAVE_PC(); \
            r = slow(L, rb, rc); \
            RELOAD(); \
            TM_CHECK(); \
        } \
        if (r == (arg_a(i) != 0)) { \
            pc = jump_from(pc, *pc); \
            POLL_HOOK(); \
        } \
        pc++; \
        NEXT(); \
    }
#define COMPARE_OF(operands, op, slow) COMPARE_WITH(operands, op, slow)
#define COMPARE(op, slow) COMPARE_OF(OPERANDS_ANY, op, slow)

    if (depth > 0) {
        CallRecord* entry = L->ci - (depth - 1);
        if (!is_entry_record(entry)) entry->wanted = marked_wanted(entry->wanted, FrameKind::LOOP_ENTRY);
    }
reentry:
    ENTER_FRAME();
    NEXT();

hooked:
    if (L->hook_mask & (LUA_MASKLINE | LUA_MASKCOUNT)) {
        trace_exec(L, pc, base);
        RELOAD();
    }
    ra = register_a(base, i);
    if (op_of(i) == Op::CALL) {
        if (arg_b(i) != 0) L->top = ra + arg_b(i);
        goto call_general;
    }
    if (op_of(i) == Op::RETURN) goto return_general;
    // By the opcode alone (specialised ones included: the first 64 entries
    // hold every label): an index of its own, so the dispatch's index is
    // not kept alive for this path.
    goto* labels[static_cast<int>(op_of(i))];

    OP(MOVE);
    *ra = base[arg_b(i)];
    NEXT();
    OP(LOADK);
    *ra = k[arg_bx(i)];
    NEXT();
    OP(LOADBOOL);
    set_bool(ra, arg_b(i) != 0);
    if (arg_c(i)) pc++;
    NEXT();
    OP(LOADNIL);
    {
        TValue* last = base + arg_b(i);
        do set_nil(last--);
        while (last >= ra);
        NEXT();
    }
    OP(GETUPVAL);
    *ra = *lua_upvalues(cl)[arg_b(i)]->v;
    NEXT();
    OP(GETGLOBAL);
    {
        TValue g;
        set_table(&g, cl->env);
        const TValue* key = k + arg_bx(i);
        const TValue* v = table_get_str(cl->env, string_of(key));
        if (!is_nil(v) || table_meta(cl->env) == nullptr) {
            *ra = *v;
        } else {
            SAVE_PC();
            get_table_after_miss(L, &g, key, ra);
            RELOAD();
            TM_CHECK();
        }
        NEXT();
    }
    OP(GETTABLE);  // loaded code runs GETTABLE_KS, GETTABLE_R or GETTABLE_K instead
    GET_WITH(REG_OR_CONST_C(), index_any(L, table_of(rb), key))
    OP(SETGLOBAL);
    {
        TValue g;
        set_table(&g, cl->env);
        if (store_existing(L, &g, k + arg_bx(i), ra)) {
            NEXT();
        }
        SAVE_PC();
        set_table(L, &g, k + arg_bx(i), ra);
        RELOAD();
        TM_CHECK();
        NEXT();
    }
    OP(SETUPVAL);
    {
        UpVal* uv = lua_upvalues(cl)[arg_b(i)];
        *uv->v = *ra;
        barrier_value(L, uv, ra);
        NEXT();
    }
    OP(SETTABLE);  // a field name or a register key runs SETTABLE_KS or SETTABLE_R instead
    SET_WITH(rk_operand<POS_B>(base, k, i), store_existing(L, ra, key, val))
    OP(NEWTABLE);
    {
        SAVE_PC();
        int narray = fb_to_int(arg_b(i)), nhash = fb_to_int(arg_c(i));
        // An array constructor of a few items (or an empty one) inline; a record
        // or a larger table out of line.
        Table* t = nhash == 0 && narray <= MAX_INLINE_SLOTS ? table_new_block(L, narray)
                                                            : table_new_constructor(L, narray, nhash);
        RELOAD();
        ra = base + arg_a(i);
        set_table(ra, t);
        gc_check(L);
        RELOAD();
        NEXT();
    }
    OP(SELF);
    {
        TValue obj = base[arg_b(i)];
        const TValue* key = REG_OR_CONST_C();
        ra[1] = obj;
        if (is_table(&obj)) {
            // (A constant method name runs SELF_KS instead.)
            if (const TValue* v = index_any(L, table_of(&obj), key)) {
                *ra = *v;
                NEXT();
            }
        }
        SAVE_PC();
        get_table(L, base + arg_b(i), key, ra);
        RELOAD();
        TM_CHECK();
        NEXT();
    }
    OP(ADD);
    ARITH(0, set_number(ra, num_add(x, y)))
    OP(SUB);
    ARITH(1, set_number(ra, num_sub(x, y)))
    OP(MUL);
    ARITH(2, set_number(ra, num_mul(x, y)))
    OP(DIV);
    ARITH(3, SET_CHECKED(num_div, "divide by zero"))
    OP(MOD);
    ARITH(4, SET_CHECKED(num_mod, "modulo by zero"))
    OP(POW);
    ARITH(5, set_number(ra, num_pow(x, y)))
    OP(UNM);
    {
        const TValue* rb = base + arg_b(i);
        if (is_number(rb)) {
            set_number(ra, num_neg(number_of(rb)));
        } else {
            SAVE_PC();
            arith(L, ra, rb, rb, 6);
            RELOAD();
            TM_CHECK();
        }
        NEXT();
    }
    OP(NOT);
    set_bool(ra, is_false(base + arg_b(i)));
    NEXT();
    OP(LEN);
    {
        const TValue* rb = base + arg_b(i);
        if (is_table(rb)) {
            set_number(ra, table_length(table_of(rb)));
        } else if (is_string(rb)) {
            set_number(ra, static_cast<lua_Number>(str_len(string_of(rb))));
        } else {
            SAVE_PC();
            length_of(L, ra, rb);
            RELOAD();
            TM_CHECK();
        }
        NEXT();
    }
    OP(CONCAT);
    {
        int b = arg_b(i);
        int c = arg_c(i);
        SAVE_PC();
        concat(L, c - b + 1, c);
        RELOAD();
        TM_CHECK();
        base[arg_a(i)] = base[b];
        gc_check(L);
        RELOAD();
        NEXT();
    }
    OP(JMP);
    pc = jump_from(pc, i);
    POLL_HOOK();
    NEXT();
    OP(EQ);
    COMPARE(==, equal_values)
    OP(LT);
    COMPARE(<, less_than)
    OP(LE);
    COMPARE(<=, less_equal)
    OP(TEST);
    if (is_false(ra) != (arg_c(i) != 0)) {
        pc = jump_from(pc, *pc);
        POLL_HOOK();
    }
    pc++;
    NEXT();
    OP(TESTSET);
    {
        const TValue* rb = base + arg_b(i);
        if (is_false(rb) != (arg_c(i) != 0)) {
            *ra = *rb;
            pc = jump_from(pc, *pc);
            POLL_HOOK();
        }
        pc++;
        NEXT();
    }
    OP(CALL);
    {
        int b = arg_b(i);
        TValue* args_end = b != 0 ? ra + b : L->top;
        if (is_function(ra) && lua_call_room(L, closure_of(ra), args_end)) {
            // A Lua function with fixed parameters and room for its frame (the
            // same room enter_call asks of stack_check) and its record (no hook
            // is set: see `hooked`): the frame is pushed here and the loop's
            // locals follow it. The new record's resume pc is left for whoever
            // needs it (the top frame's pc lives in `pc` and reaches
            // L->resume_pc at SAVE_PC; a call out of the frame saves it into the
            // record), and L->base is left stale likewise. Anything
            // else takes enter_call.
            Closure* ncl = closure_of(ra);
            Proto* p = ncl->proto;
            TValue* nbase = ra + 1;
            TValue* ntop = frame_top_of(nbase, p);
            TValue* fill = params_end_of(nbase, p);
            if (fill > args_end) fill = args_end;
            // Missing arguments and the rest of the frame become nil, four
            // slots a step: the room tested above reaches past the frame
            // top by more than the three slots this may overshoot, and the
            // slots above the new top are dead.
            do {
                set_nil(fill);
                set_nil(fill + 1);
                set_nil(fill + 2);
                set_nil(fill + 3);
                fill += 4;
            } while (fill < ntop);
            CallRecord* ci = L->ci;
            ci->resume_pc = pc;
            ++ci;
            L->ci = ci;
            ci->func = ra;
            ci->base = nbase;
            ci->top = ntop;
            set_wanted_no_tail_calls(ci, arg_c(i) - 1);
            base = nbase;
            L->top = ntop;
            pc = closure_code(ncl, p);
            cl = ncl;
            k = closure_consts(ncl, p);
            NEXT();
        }
        L->top = args_end;
    }
call_general : {  // the arguments end at L->top
    int wanted = arg_c(i) - 1;
    SAVE_PC();
    {
        lua_CFunction nf = is_lightfunction(ra)                             ? lightfunction_of(ra)
                           : (is_function(ra) && closure_of(ra)->is_native) ? closure_of(ra)->fn
                                                                            : nullptr;
        LoopCall which = nf ? loop_call_of(nf) : LoopCall::NONE;
        if (which == LoopCall::TOSTRING) {
            // Tables and userdata carry their own metatables; a type's
            // shared one with a __tostring leaves the native function to it.
            if ((ra[1].tt == LUA_TTABLE || ra[1].tt == LUA_TUSERDATA) && start_tostring(L, ra)) goto reentry;
        } else if (which == LoopCall::PCALL || which == LoopCall::XPCALL) {
            if (is_function(ra + 1) && !closure_of(ra + 1)->is_native && !L->hook_mask) {
                // pcall or xpcall of a Lua function: a boundary record,
                // which needs this loop under a catch record of its own
                // (the CALL runs again there).
                if (!caught) {
                    L->resume_pc = pc - 1;
                    return LoopExit::NEED_CATCH;
                }
                ProtectedStart start = start_protected(L, ra, wanted, which == LoopCall::XPCALL);
                if (start == ProtectedStart::PUSHED) goto reentry;
                if (start == ProtectedStart::DONE) {
                    RELOAD();
                    NEXT();
                }
            }
        } else if (which != LoopCall::NONE) {
            // A resume: the loop goes on in the coroutine, whose errors
            // need the catch record too.
            if (lua_State* co = loop_resumable(L, ra, which)) {
                if (!caught) {
                    L->resume_pc = pc - 1;
                    return LoopExit::NEED_CATCH;
                }
                L = start_resume(L, co, ra, which);
                goto reentry;
            }
        }
    }
    // (LUA also for a native function's callback, a frame of this loop)
    CallKind kind = enter_call(L, ra, wanted, true);
    if (kind == CallKind::LUA) goto reentry;
    if (kind == CallKind::YIELDED) {
        if (L->resumer) {  // back in the loop of the thread that resumed it
            L = finish_resume(L);
            goto reentry;
        }
        return LoopExit::DONE;
    }
    // A native function ran; its results are in place. (The call records
    // may have moved.)
    RELOAD();
    if (wanted >= 0) L->top = L->ci->top;
    NEXT();
}
    OP(TAILCALL);
    {
        int b = arg_b(i);
        if (b != 0) L->top = ra + b;
        SAVE_PC();
        CallKind kind = enter_call(L, ra, LUA_MULTRET, true);
        if (kind == CallKind::YIELDED) {
            if (L->resumer) {  // back in the loop of the thread that resumed it
                L = finish_resume(L);
                goto reentry;
            }
            return LoopExit::DONE;
        }
        // A native function's callback: the native function's record stays
        // between this frame and the callback, and its results come back here
        // for the RETURN that follows.
        if (kind == CallKind::LUA && is_entry_record(L->ci)) goto reentry;
        if (kind == CallKind::LUA) {
            // The new Lua frame replaces this one.
            CallRecord* now = L->ci;
            CallRecord* prev = now - 1;
            TValue* func = prev->func;
            TValue* pfunc = now->func;
            if (L->open_upvalues) close_upvalues(L, prev->base);
            prev->base = func + (now->base - pfunc);
            L->base = prev->base;
            int n = 0;
            for (; pfunc + n < L->top; n++) func[n] = pfunc[n];
            prev->top = L->top = func + n;
            prev->resume_pc = L->resume_pc;
            prev->tail_calls++;
            L->ci--;
            goto reentry;
        }
        RELOAD();
        NEXT();  // the RETURN that follows hands the native results on
    }
    OP(RETURN);
    {
        int b = arg_b(i);
        if (L->open_upvalues && static_cast<UpVal*>(L->open_upvalues)->v >= base) goto return_general;
        {
            // Back into the calling Lua frame, from the loop's locals (no hook
            // is set: see `hooked`); L->base and L->resume_pc stay stale.
            CallRecord* ci = L->ci;
            TValue* res = ci->func;
            int want = ci->wanted;
            // The two common cases first, neither of them the entry record's
            // (marked) count: one value for one wanted (a call inside an
            // expression), and none wanted (a call statement).
            if (want == 1 && b == 2) {
                *res++ = *ra;
            } else if (want != 0) {
                if (is_entry_record(ci)) goto return_general;
                TValue* top = b != 0 ? ra + b - 1 : L->top;
                int n = want;
                for (; n != 0 && ra < top; n--) *res++ = *ra++;
                while (n-- > 0) set_nil(res++);
            }
            L->ci = --ci;
            base = ci->base;
            L->top = want != LUA_MULTRET ? ci->top : res;
            pc = ci->resume_pc;
            cl = closure_of(ci->func);
            k = closure_consts(cl);
            NEXT();
        }
    }
return_general : {
    int b = arg_b(i);
    TValue* top = b != 0 ? ra + b - 1 : L->top;
    if (L->open_upvalues && static_cast<UpVal*>(L->open_upvalues)->v >= base) {
        L->top = top;
        close_upvalues(L, base);
    }
    L->top = top;
    SAVE_PC();
    CallRecord* ci = L->ci;
    bool marked = is_entry_record(ci);
    FrameKind kind = FrameKind::LOOP_ENTRY;
    if (marked) {
        kind = frame_kind(ci);
        ci->wanted = plain_wanted(ci);
    }
    bool fixed = (L->hook_mask & LUA_MASKRET) ? leave_call(L, ra) : leave_frame(L, ra);
    if (marked) {
        if (kind == FrameKind::LOOP_ENTRY) return LoopExit::DONE;
        if (kind == FrameKind::COROUTINE) {
            L = finish_resume(L);
            goto reentry;
        }
        if (kind == FrameKind::CALLBACK) {
            // Back in the native function that asked for the call: it goes
            // on, and may ask for the next one.
            if (finish_callback(L) == CallKind::YIELDED) {
                if (L->resumer) {
                    L = finish_resume(L);
                    goto reentry;
                }
                return LoopExit::DONE;
            }
            goto reentry;
        }
        finish_marked(L, kind);
    } else if (fixed) {
        L->top = L->ci->top;
    }
    goto reentry;
}
tm_call : {  // a slow path left a Lua metamethod's call on the top
    uint8_t pending = L->tm_pending;
    L->tm_pending = 0;
    int n = pending & TM_PENDING_COUNT;
    // A Lua function and no hook: a frame only (growing the stack may raise).
    enter_call(L, L->top - n, n == 4 ? 0 : 1);
    L->ci->wanted =
        marked_wanted(L->ci->wanted, (pending & TM_PENDING_NEGATE) ? FrameKind::TM_NEGATED : FrameKind::TM_RESULT);
    L->nCcalls++;
    goto reentry;
}
    OP(FORLOOP);
    {
        lua_Number step = number_of(ra + 2);
        lua_Number idx = num_add(number_of(ra), step);
        lua_Number limit = number_of(ra + 1);
        // Two tests, each with its own jump back: a merged condition costs the
        // common (upward) loop a flag materialised and tested again.
        if (step > 0) {
            if (idx <= limit) goto for_continue;
        } else if (limit <= idx) {
            goto for_continue;
        }
        NEXT();
    for_continue:
        pc = jump_from(pc, i);
        POLL_HOOK();
        set_number(ra, idx);
        set_number(ra + 3, idx);
        NEXT();
    }
    OP(FORPREP);
    {
        TValue s0, s1, s2;
        SAVE_PC();
        const TValue* init = to_number(ra, &s0);
        const TValue* limit = to_number(ra + 1, &s1);
        const TValue* step = to_number(ra + 2, &s2);
        if (init == nullptr) for_error(L, "initial value");
        if (limit == nullptr) for_error(L, "limit");
        if (step == nullptr) for_error(L, "step");
        lua_Number st = number_of(step);
        set_number(ra + 1, number_of(limit));
        set_number(ra + 2, st);
        set_number(ra, num_sub(number_of(init), st));
        pc = jump_from(pc, i);
        NEXT();
    }
    OP(TFORLOOP);
    {
        TValue* cb = ra + 3;
        cb[2] = ra[2];
        cb[1] = ra[1];
        cb[0] = ra[0];
        L->top = cb + 3;
        SAVE_PC();
        if (is_function(cb) && lua_call_room(L, closure_of(cb), cb + 3) && !L->hook_mask &&
            L->nCcalls + 1 < MAX_NATIVE_DEPTH) {
            // A Lua iterator: a frame of this loop, marked so that its return
            // finishes the instruction (finish_marked). It counts a native
            // level, as the call from the loop below does.
            L->ci->resume_pc = pc;
            push_lua_frame(L, cb, closure_of(cb)->proto, marked_wanted(arg_c(i), FrameKind::TM_RESULT));
            L->nCcalls++;
            goto reentry;
        }
        call_value(L, cb, arg_c(i));
        RELOAD();
        L->top = L->ci->top;
        cb = base + arg_a(i) + 3;
        if (!is_nil(cb)) {
            cb[-1] = cb[0];
            pc = jump_from(pc, *pc);
        }
        pc++;
        NEXT();
    }
    OP(SETLIST);
    {
        int n = arg_b(i);
        int c = arg_c(i);
        // With B = 0 the values run to the top, which may lie above the frame
        // top: the top stays there until they are stored, so a collection
        // inside the resize marks them.
        bool open = n == 0;
        if (open) n = static_cast<int>(L->top - ra) - 1;
        if (c == 0) c = static_cast<int>(*pc++);
        SAVE_PC();
        // The compiler always puts a table here; a damaged chunk may not.
        if (!is_table(ra)) type_error(L, ra, "index");
        uint8_t was_pinned = L->marked & MARK_PINNED;
        pin_stack(L);
        Table* h = table_of(ra);
        int last = (c - 1) * FIELDS_PER_FLUSH + n;
        if (last > h->array_size) table_resize_array(L, h, last);
        // Every key 1..last now has its slot in the array part.
        for (; n > 0; n--, last--) {
            TValue* v = ra + n;
            h->array[last - 1] = *v;
            barrier_table(L, h, v);
        }
        if (!was_pinned) unpin_stack(L);
        if (open) L->top = L->ci->top;
        NEXT();
    }
    OP(CLOSE);
    close_upvalues(L, ra);
    NEXT();
    OP(CLOSURE);
    {
        Proto* np = cl->proto->protos[arg_bx(i)];
        SAVE_PC();
        uint8_t was_pinned = L->marked & MARK_PINNED;
        pin_stack(L);
        Closure* ncl = closure_new_lua(L, np, cl->env);
        RELOAD();
        ra = base + arg_a(i);
        // Anchored in its register before its upvalues are found (which may
        // allocate); unset upvalue slots are null and skipped by the collector.
        set_closure(ra, ncl);
        for (int j = 0; j < np->upvalue_count; j++, pc++) {
            if (op_of(*pc) == Op::GETUPVAL) {
                lua_upvalues(ncl)[j] = lua_upvalues(cl)[arg_b(*pc)];
            } else {
                lua_upvalues(ncl)[j] = find_upvalue(L, base + arg_b(*pc));
            }
        }
        if (!was_pinned) unpin_stack(L);
        SAVE_PC();
        gc_check(L);
        RELOAD();
        NEXT();
    }
    OP(VARARG);
    {
        int wanted = arg_b(i) - 1;
        int extra = static_cast<int>(base - L->ci->func) - cl->proto->param_count - 1;
        if (wanted < 0) {
            SAVE_PC();
            stack_check(L, extra);
            RELOAD();
            ra = base + arg_a(i);
            wanted = extra;
            L->top = ra + extra;
        }
        for (int j = 0; j < wanted; j++) {
            if (j < extra)
                ra[j] = base[j - extra];
            else
                set_nil(ra + j);
        }
        NEXT();
    }

    // The specialised opcodes (quicken.h): each does what its general form
    // does for the operand kinds the rewrite saw.
    OP(GETTABLE_KS);
    GET_WITH(k + rk_index(arg_c(i)), index_str(L, table_of(rb), string_of(key)))
    OP(SETTABLE_KS);
    SET_WITH(k + rk_index(arg_b(i)), store_field(L, ra, string_of(key), val))
    OP(SELF_KS);
    {
        TValue obj = base[arg_b(i)];
        const TValue* key = k + rk_index(arg_c(i));
        ra[1] = obj;
        if (is_table(&obj)) {
            if (const TValue* v = index_str(L, table_of(&obj), string_of(key))) {
                *ra = *v;
                NEXT();
            }
        }
        SAVE_PC();
        get_table(L, base + arg_b(i), key, ra);
        RELOAD();
        TM_CHECK();
        NEXT();
    }
    OP(GETTABLE_R);
    GET_WITH(base + arg_c(i), index_any(L, table_of(rb), key))
    OP(GETTABLE_K);
    GET_WITH(k + rk_index(arg_c(i)), index_any(L, table_of(rb), key))
    OP(SETTABLE_R);
    SET_WITH(base + arg_b(i), store_existing(L, ra, key, val))
    OP(ADD_RR);
    ARITH_OF(OPERANDS_RR, 0, set_number(ra, num_add(x, y)))
    OP(ADD_RK);
    ARITH_OF(OPERANDS_RK, 0, set_number(ra, num_add(x, y)))
    OP(ADD_KR);
    ARITH_OF(OPERANDS_KR, 0, set_number(ra, num_add(x, y)))
    OP(SUB_RR);
    ARITH_OF(OPERANDS_RR, 1, set_number(ra, num_sub(x, y)))
    OP(SUB_RK);
    ARITH_OF(OPERANDS_RK, 1, set_number(ra, num_sub(x, y)))
    OP(SUB_KR);
    ARITH_OF(OPERANDS_KR, 1, set_number(ra, num_sub(x, y)))
    OP(MUL_RR);
    ARITH_OF(OPERANDS_RR, 2, set_number(ra, num_mul(x, y)))
    OP(MUL_RK);
    ARITH_OF(OPERANDS_RK, 2, set_number(ra, num_mul(x, y)))
    OP(MUL_KR);
    ARITH_OF(OPERANDS_KR, 2, set_number(ra, num_mul(x, y)))
    OP(DIV_RR);
    ARITH_OF(OPERANDS_RR, 3, SET_CHECKED(num_div, "divide by zero"))
    OP(DIV_RK);
    ARITH_OF(OPERANDS_RK, 3, SET_CHECKED(num_div, "divide by zero"))
    OP(MOD_RR);
    ARITH_OF(OPERANDS_RR, 4, SET_CHECKED(num_mod, "modulo by zero"))
    OP(MOD_RK);
    ARITH_OF(OPERANDS_RK, 4, SET_CHECKED(num_mod, "modulo by zero"))
    OP(EQ_RR);
    COMPARE_OF(OPERANDS_RR, ==, equal_values)
    OP(EQ_RK);
    COMPARE_OF(OPERANDS_RK, ==, equal_values)
    OP(LT_RR);
    COMPARE_OF(OPERANDS_RR, <, less_than)
    OP(LT_RK);
    COMPARE_OF(OPERANDS_RK, <, less_than)
    OP(LE_RR);
    COMPARE_OF(OPERANDS_RR, <=, less_equal)
    OP(LE_RK);
    COMPARE_OF(OPERANDS_RK, <=, less_equal)

#undef ENTER_FRAME
#undef SAVE_PC
#undef RELOAD
#undef NEXT
#undef OP
#undef REG_OR_CONST_B
#undef REG_OR_CONST_C
#undef ARITH
#undef ARITH_WITH
#undef ARITH_OF
#undef COMPARE
#undef COMPARE_WITH
#undef COMPARE_OF
#undef OPERANDS_ANY
#undef OPERANDS_RR
#undef OPERANDS_RK
#undef OPERANDS_KR
#undef GET_WITH
#undef SET_WITH
}

}  // namespace

}  // namespace kv
