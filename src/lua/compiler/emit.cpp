// Code emission for the function being compiled: instructions with their
// lines, the register stack, the constant table with its index, jump chains
// and labels, local-variable records and block scopes.
#include "parser.h"
#include <assert.h>
#include <string.h>

namespace kv {

namespace {

// Grows a prototype array to hold at least `need` elements; the new slots are
// zeroed (null pointers, nil values: a TValue of zero bits is not assumed,
// the caller clears those). The count field always equals the capacity.
template <class T>
void grow_array(lua_State* L, T*& arr, int& cap, int need) {
    if (need <= cap) return;
    int grown = grown_capacity(cap, sizeof(T));
    if (grown < need) grown = need;
    arr = static_cast<T*>(mem_realloc(L, arr, sizeof(T) * size_t(cap), sizeof(T) * size_t(grown)));
    for (int i = cap; i < grown; i++) arr[i] = T{};
    cap = grown;
}

uint32_t mix(uint32_t h) { return h * 0x9E3779B1u; }

}  // namespace

int Parser::emit(Instruction i, int line) {
    FunctionBuilder* f = fs;
    Proto* p = f->f;
    if (f->pc >= p->code_size) {
        if (f->pc >= kMaxCode) lex.error("code size overflow", 0);
        int cap = p->code_size;
        grow_array(L, p->code, p->code_size, f->pc + 1);
        (void)cap;
    }
    p->code[f->pc] = i;
    put_line(line);
    return f->pc++;
}

// The runs are built in the block the prototype's raw_lines points at
// (line_count ints of room), which the prototype owns: an error frees it
// with the prototype, and packing takes it over without a copy.
void Parser::put_line(int line) {
    FunctionBuilder* f = fs;
    if (f->lines.bytes + 5 > f->line_cap) {
        Proto* p = f->f;
        int cap = f->line_cap < 32 ? 32 : (grown_capacity(f->line_cap, 1) + 3) & ~3;
        f->lineinfo = static_cast<uint8_t*>(mem_realloc(L, f->lineinfo, size_t(f->line_cap), size_t(cap)));
        p->raw_lines = reinterpret_cast<int*>(f->lineinfo);
        p->line_count = cap / int(sizeof(int));
        f->line_cap = cap;
    }
    f->lines.add(f->lineinfo, f->pc, line);
}

void Parser::set_last_line(int line) {
    FunctionBuilder* f = fs;
    f->lines.drop_last(f->lineinfo);
    f->pc--;
    put_line(line);
    f->pc++;
}

void Parser::reserve(int n) {
    fs->free_reg += n;
    need_frame(0);
}

void Parser::need_frame(int n) {
    int top = fs->free_reg + n;
    if (top > fs->f->max_stack) {
        if (top >= kMaxRegisters) lex.syntax_error("function or expression too complex");
        fs->f->max_stack = static_cast<uint8_t>(top);
    }
}

// Constant operands and registers of active locals are not temporaries and are left alone.
// Temporaries go in stack order: with free_reg at 6, only register 5 may be released.
void Parser::free_reg(int r) {
    if (r >= RK_CONST_BIT || r < fs->active_locals) return;
    fs->free_reg--;
    assert(r == fs->free_reg);
}

// Releases the higher register first, as free_reg demands. For a = 4 and b = 5 with free_reg at 6,
// register 5 goes first, then 4.
void Parser::free_two(int a, int b) {
    if (a > b || (a >= RK_CONST_BIT)) {
        free_reg(a);
        free_reg(b);
    } else {
        free_reg(b);
        free_reg(a);
    }
}

void Parser::emit_loadk(int reg, int k, int line) { emit_abx(Op::LOADK, reg, unsigned(k), line); }

void Parser::emit_nil(int from, int n, int line) {
    FunctionBuilder* f = fs;
    // Registers are nil when a function starts, and a LOADNIL just before
    // can be widened, but only when no jump lands here: a loop's back edge
    // or a branch arriving here must find the LOADNIL it needs.
    if (f->pc > f->last_target) {
        if (f->pc == 0) {
            // At the very start only registers at or above the active locals are known to be nil;
            // those below may hold arguments.
            if (from >= f->active_locals) return;
        } else {
            Instruction& prev = f->f->code[f->pc - 1];
            if (op_of(prev) == Op::LOADNIL) {
                int pfrom = arg_a(prev), pto = arg_b(prev);
                // The new range must overlap or directly follow the old one. After a LOADNIL of 2
                // to 3, a request for 4 to 5 widens it to 2 to 5, but one starting at 5 would
                // leave a gap and gets its own instruction.
                if (pfrom <= from && from <= pto + 1) {
                    if (from + n - 1 > pto) set_arg_b(prev, from + n - 1);
                    return;
                }
            }
        }
    }
    emit_abc(Op::LOADNIL, from, from + n - 1, 0, line);
}

// ---- constants ----

// A function's number and string constants are found by a linear search
// while it has fewer than kLinearConsts constants (most functions: no
// index at all); past that an open-addressed index in scratch memory maps
// them to their slots. An index slot holds the constant's index + 1 (0 is
// empty) in 16 bits while the index has at most 65536 slots (at most three
// quarters used, so every index fits), else in 32. The index grows by half
// (any number of slots: a hash picks its slot by the high bits of a
// product, not by a mask), so a main chunk's index stays near its size.
// It goes when the function closes, before the prototype's block is made.
namespace {

constexpr int kLinearConsts = 8;

uint32_t const_hash(const TValue* v) {
    return is_number(v) ? mix(uint32_t(number_of(v))) : mix(str_hash(string_of(v)) ^ 0x55u);
}

bool same_const(const TValue* a, const TValue* key) {
    if (a->tt != key->tt) return false;
    return is_number(key) ? number_of(a) == number_of(key) : string_of(a) == string_of(key);
}

bool indexed(const TValue* v) { return is_number(v) || is_string(v); }

// The constant equal to key, or -1 and the empty slot where it goes.
template <class Slot>
[[gnu::always_inline]] inline int probe(const Slot* slots, uint32_t cap, const TValue* consts, const TValue* key,
                                        uint32_t* at) {
    for (uint32_t j = uint32_t((uint64_t(const_hash(key)) * cap) >> 32);; j = j + 1 == cap ? 0 : j + 1) {
        Slot k = slots[j];
        if (k == 0) {
            *at = j;
            return -1;
        }
        if (same_const(&consts[k - 1], key)) return int(k - 1);
    }
}

template <class Slot>
void fill_index(Slot* slots, uint32_t cap, const TValue* consts, int n) {
    for (int k = 0; k < n; k++) {
        if (!indexed(&consts[k])) continue;
        uint32_t at = 0;
        probe(slots, cap, consts, &consts[k], &at);
        slots[at] = Slot(k + 1);
    }
}

inline bool wide_index(int cap) { return cap > 65536; }

}  // namespace

void Parser::grow_kslots() {
    FunctionBuilder* f = fs;
    int cap = f->kcap ? f->kcap + f->kcap / 2 : 2 * kLinearConsts;
    size_t width = wide_index(cap) ? sizeof(uint32_t) : sizeof(uint16_t);
    void* slots = scratch_alloc(L, scratch, width * size_t(cap));
    memset(slots, 0, width * size_t(cap));
    if (wide_index(cap))
        fill_index(static_cast<uint32_t*>(slots), uint32_t(cap), f->f->consts, f->nconst);
    else
        fill_index(static_cast<uint16_t*>(slots), uint32_t(cap), f->f->consts, f->nconst);
    scratch_free(L, scratch, f->kslots);
    f->kslots = slots;
    f->kcap = cap;
}

static int new_const(Parser* P, lua_State* L) {
    FunctionBuilder* f = P->fs;
    Proto* p = f->f;
    if (f->nconst >= int(MAX_ARG_BX)) P->lex.error("constant table overflow", 0);
    if (f->nconst >= p->const_count) {
        int old = p->const_count;
        int grown = grown_capacity(old, sizeof(TValue));
        p->consts = static_cast<TValue*>(
            mem_realloc(L, p->consts, sizeof(TValue) * size_t(old), sizeof(TValue) * size_t(grown)));
        for (int i = old; i < grown; i++) set_nil(&p->consts[i]);
        p->const_count = grown;
    }
    return f->nconst++;
}

// The slow path of const_number and const_string: the linear search found
// nothing (or the function has an index).
int Parser::find_const(const TValue* key) {
    FunctionBuilder* f = fs;
    if (!f->kslots && f->nconst < kLinearConsts) {
        int k = new_const(this, L);
        f->f->consts[k] = *key;
        return k;
    }
    if (!f->kslots || (f->kused + 1) * 4 > f->kcap * 3) {
        grow_kslots();
        f->kused = 0;
        for (int i = 0; i < f->nconst; i++) f->kused += indexed(&f->f->consts[i]);
    }
    uint32_t cap = uint32_t(f->kcap), at = 0;
    int found = wide_index(f->kcap) ? probe(static_cast<uint32_t*>(f->kslots), cap, f->f->consts, key, &at)
                                    : probe(static_cast<uint16_t*>(f->kslots), cap, f->f->consts, key, &at);
    if (found >= 0) return found;
    int k = new_const(this, L);
    f->f->consts[k] = *key;
    if (wide_index(f->kcap))
        static_cast<uint32_t*>(f->kslots)[at] = uint32_t(k + 1);
    else
        static_cast<uint16_t*>(f->kslots)[at] = uint16_t(k + 1);
    f->kused++;
    return k;
}

int Parser::const_number(lua_Number n) {
    FunctionBuilder* f = fs;
    if (!f->kslots) {
        const TValue* c = f->f->consts;
        for (int i = 0, end = f->nconst; i < end; i++)
            if (is_number(&c[i]) && number_of(&c[i]) == n) return i;
    }
    TValue key{};
    set_number(&key, n);
    return find_const(&key);
}

int Parser::const_string(String* s) {
    FunctionBuilder* f = fs;
    if (!f->kslots) {
        const TValue* c = f->f->consts;
        for (int i = 0, end = f->nconst; i < end; i++)
            if (is_string(&c[i]) && string_of(&c[i]) == s) return i;
    }
    TValue key{};
    set_string(&key, s);
    return find_const(&key);
}

int Parser::const_nil() {
    // Nil and the booleans are kept out of the hash index; a remembered position, negative until
    // first use, prevents duplicates.
    if (fs->k_nil < 0) {
        fs->k_nil = new_const(this, L);
        set_nil(&fs->f->consts[fs->k_nil]);
    }
    return fs->k_nil;
}

int Parser::const_bool(bool b) {
    int& slot = b ? fs->k_true : fs->k_false;
    if (slot < 0) {
        slot = new_const(this, L);
        set_bool(&fs->f->consts[slot], b);
    }
    return slot;
}

// ---- jumps ----

static int link_of(const Instruction* code, int pc) {
    // Jumps waiting for a target form a chain through their own offset fields. A jump at 10 linked
    // to one at 4 holds -7, and 10 + 1 - 7 gives 4 again.
    int off = arg_sbx(code[pc]);
    return off == kNoJump ? kNoJump : pc + 1 + off;
}

// Writes either a final target or a link to the next waiting jump; both are relative to the
// following instruction and share the same range limit.
void Parser::set_jump(int pc, int target) {
    int off = target == kNoJump ? kNoJump : target - (pc + 1);
    if (off < -MAX_ARG_SBX || off > MAX_ARG_SBX) lex.syntax_error("control structure too long");
    set_arg_sbx(fs->f->code[pc], off);
}

int Parser::emit_jump(int line) { return emit(make_asbx(Op::JMP, 0, kNoJump), line); }

// Puts the jump at the head of the chain. For an empty label nothing is written, so pc must still
// hold the kNoJump from emit_jump, which ends the chain.
void Parser::add_jump(Label& l, int pc) {
    if (l.head != kNoJump) set_jump(pc, l.head);
    l.head = pc;
}

// Hangs the chain of into behind the tail of from: 9, 7 merged into 5, 2 gives 9, 7, 5, 2. The
// label from is emptied, so its jumps are not patched twice.
void Parser::merge(Label& into, Label& from) {
    if (from.head == kNoJump) return;
    if (into.head != kNoJump) {
        int tail = from.head;
        for (int n; (n = link_of(fs->f->code, tail)) != kNoJump;) tail = n;
        set_jump(tail, into.head);
    }
    into.head = from.head;
    from.head = kNoJump;
}

void Parser::jump_to(int target, int line) {
    int pc = emit_jump(line);
    set_jump(pc, target);
}

void Parser::patch_to(Label& l, int target) {
    Instruction* code = fs->f->code;
    for (int pc = l.head; pc != kNoJump;) {
        // The link is read first because set_jump overwrites it.
        int next = link_of(code, pc);
        // The target wants no value from this test, so TESTSET, which also copies the tested
        // register, becomes a plain TEST of that register.
        if (pc > 0 && op_of(code[pc - 1]) == Op::TESTSET) {
            Instruction& t = code[pc - 1];
            t = make_abc(Op::TEST, arg_b(t), 0, arg_c(t));
        }
        set_jump(pc, target);
        pc = next;
    }
    l.head = kNoJump;
}

// Makes the same change as patch_to but leaves the chain waiting, so the label can still be merged
// or bound.
void Parser::drop_values(Label& l) {
    Instruction* code = fs->f->code;
    for (int pc = l.head; pc != kNoJump; pc = link_of(code, pc)) {
        if (pc > 0 && op_of(code[pc - 1]) == Op::TESTSET) {
            Instruction& t = code[pc - 1];
            t = make_abc(Op::TEST, arg_b(t), 0, arg_c(t));
        }
    }
}

// Recording the target keeps emit_nil from relying on code before this point, which a jump
// arriving here would skip.
int Parser::here_target() {
    fs->last_target = fs->pc;
    return fs->pc;
}

void Parser::bind_here(Label& l) {
    if (l.head == kNoJump) return;
    patch_to(l, here_target());
}

void Parser::bind_value(Label& l, int reg, bool sense) {
    if (l.head == kNoJump) return;
    Instruction* code = fs->f->code;
    bool plain = false;  // some jump carries no value (a comparison or a constant decided it)
    for (int pc = l.head; pc != kNoJump; pc = link_of(code, pc))
        if (!(pc > 0 && op_of(code[pc - 1]) == Op::TESTSET)) plain = true;
    int load = kNoJump;
    int line = lex.last_line;
    if (plain) {
        int over = emit_jump(line);
        load = emit_abc(Op::LOADBOOL, reg, sense ? 1 : 0, 0, line);
        set_jump(over, fs->pc);
    }
    code = fs->f->code;
    int target = here_target();
    for (int pc = l.head; pc != kNoJump;) {
        int next = link_of(code, pc);
        if (pc > 0 && op_of(code[pc - 1]) == Op::TESTSET) {
            Instruction& t = code[pc - 1];
            if (arg_b(t) == reg)
                t = make_abc(Op::TEST, reg, 0, arg_c(t));
            else
                set_arg_a(t, reg);
            set_jump(pc, target);
        } else {
            set_jump(pc, load);
        }
        pc = next;
    }
    l.head = kNoJump;
}

// ---- locals and blocks ----

void Parser::limit_error(FunctionBuilder* f, int limit, const char* what) {
    const char* msg =
        f->f->line_defined == 0
            ? lua_pushfstring(L, "main function has more than %d %s", limit, what)
            : lua_pushfstring(L, "function at line %d has more than %d %s", f->f->line_defined, limit, what);
    lex.error(msg, 0);
}

// Reserves the n-th pending local, counted from 0, without making it active. active_slots maps its
// future register to its debug record; activate_locals must follow to bring it into scope.
void Parser::declare_local(String* name, int n) {
    FunctionBuilder* f = fs;
    if (f->active_locals + n + 1 > kMaxLocals) limit_error(f, kMaxLocals, "local variables");
    Proto* p = f->f;
    if (f->local_record_count >= kMaxLocalRecords) lex.error("too many local variables", 0);
    grow_array(L, p->locals, p->local_count, f->local_record_count + 1);
    p->locals[f->local_record_count].name = name;
    f->active_slots[f->active_locals + n] = static_cast<uint16_t>(f->local_record_count++);
}

void Parser::declare_local(const char* name, int n) { declare_local(lex.intern(name, strlen(name)), n); }

// The scope begins at the next instruction, so code already emitted for the initial values lies
// outside it.
void Parser::activate_locals(int n) {
    FunctionBuilder* f = fs;
    for (int i = 0; i < n; i++) f->f->locals[f->active_slots[f->active_locals + i]].start_pc = f->pc;
    f->active_locals += n;
}

// The block is linked by address and belongs to the caller, so it must stay alive until
// leave_block. No temporaries may be in use on entry.
void Parser::enter_block(BlockScope& b, bool loop) {
    b.parent = fs->block;
    b.breaks = Label{};
    b.active_locals = fs->active_locals;
    b.captured = false;
    b.loop = loop;
    fs->block = &b;
    assert(fs->free_reg == fs->active_locals);
}

void Parser::leave_block() {
    FunctionBuilder* f = fs;
    BlockScope* b = f->block;
    f->block = b->parent;
    while (f->active_locals > b->active_locals) f->f->locals[f->active_slots[--f->active_locals]].end_pc = f->pc;
    if (b->captured) emit_abc(Op::CLOSE, b->active_locals, 0, 0, lex.last_line);
    f->free_reg = f->active_locals;
    // Breaks land after the CLOSE above and so skip it, which is why close_upvalues_for_break
    // emits its own.
    bind_here(b->breaks);
}

void Parser::close_upvalues_for_break() {
    bool captured = false;
    BlockScope* b = fs->block;
    // Collects the captured flags of the blocks between the break and the innermost loop, since
    // the jump leaves them all at once.
    while (b && !b->loop) {
        captured |= b->captured;
        b = b->parent;
    }
    if (!b) lex.syntax_error("no loop to break");
    // One CLOSE from the loop block's first register upward covers the inner blocks too, and must
    // precede the jump to be executed.
    if (captured || b->captured) emit_abc(Op::CLOSE, b->active_locals, 0, 0, lex.last_line);
    add_jump(b->breaks, emit_jump(lex.last_line));
}

}  // namespace kv
