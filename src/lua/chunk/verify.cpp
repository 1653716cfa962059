// The code checks (see verify.h).
//
// The virtual machine indexes registers, constants, upvalues and nested
// prototypes with the operands as they are, and follows jumps and skips
// without bounds checks. A function is accepted only when:
//  - every register operand lies below maxstacksize, every constant index
//    below the constant count, every upvalue index below nups, every
//    prototype index below the nested count; global names are strings;
//  - the words that are operands of the instruction before them (the
//    upvalue descriptors after CLOSURE, the block number after SETLIST with
//    C = 0) are never reached as instructions: no jump, skip or fall-through
//    lands on them, and the last word is a real RETURN;
//  - an instruction that leaves a variable number of values on the stack
//    (CALL with C = 0, TAILCALL, VARARG with B = 0) is followed by one that
//    consumes them (CALL, TAILCALL, RETURN or SETLIST with B = 0) starting
//    at or below them, so the stack top is never left inside live
//    registers, where the collector would not see them.
#include "verify.h"
#include <string.h>

namespace kv {

namespace {

constexpr int MAX_SETLIST_BLOCK = 1 << 24;  // keeps (block - 1) * 50 + count in an int

bool fb_ok(int x) { return (x >> 3) <= 28; }  // the table size byte decodes into an int

bool consumes_open(Instruction next, int a) {
    int na = arg_a(next);
    if (arg_b(next) != 0) return false;
    switch (op_of(next)) {
    case Op::CALL:
    case Op::TAILCALL:
    case Op::SETLIST: return na < a;
    case Op::RETURN: return na <= a;
    default: return false;
    }
}

bool fields_ok(const Proto* f) {
    const int top = f->max_stack;
    if (f->code_size < 1 || top > MAX_REGISTERS) return false;
    if (f->vararg_flags & ~(VARARG_HASARG | VARARG_ISVARARG | VARARG_NEEDSARG)) return false;
    if (f->param_count + ((f->vararg_flags & VARARG_NEEDSARG) ? 1 : 0) > top) return false;
    if (f->line_count != 0 && f->line_count != f->code_size) return false;
    if (f->upvalue_name_count != 0 && f->upvalue_name_count != f->upvalue_count) return false;
    for (int i = 0; i < f->local_count; i++)
        if (f->locals[i].name == nullptr) return false;
    for (int i = 0; i < f->upvalue_name_count; i++)
        if (f->upvalue_names[i] == nullptr) return false;
    return true;
}

// Marks the words that start an instruction; returns -1, or the pc of a
// CLOSURE or SETLIST whose trailing words are wrong.
int mark_starts(const Proto* f, char* start) {
    const int n = f->code_size;
    const Instruction* code = f->code;
    memset(start, 0, size_t(n));
    for (int pc = 0; pc < n; pc++) {
        start[pc] = 1;
        Instruction i = code[pc];
        if (op_of(i) == Op::CLOSURE) {
            int bx = int(arg_bx(i));
            if (bx >= f->proto_count) return pc;
            int nup = f->protos[bx]->upvalue_count;
            if (pc + nup >= n - 1) return pc;
            for (int j = 1; j <= nup; j++) {
                Instruction u = code[pc + j];
                if (op_of(u) == Op::GETUPVAL) {
                    if (arg_b(u) >= f->upvalue_count) return pc;
                } else if (op_of(u) == Op::MOVE) {
                    if (arg_b(u) >= f->max_stack) return pc;
                } else {
                    return pc;
                }
            }
            pc += nup;
        } else if (op_of(i) == Op::SETLIST && arg_c(i) == 0) {
            if (pc + 1 >= n - 1) return pc;
            if (code[pc + 1] < 1 || code[pc + 1] > Instruction(MAX_SETLIST_BLOCK)) return pc;
            pc++;
        }
    }
    return -1;
}

}  // namespace

int code_fault(const Proto* f, char* start) {
    const int n = f->code_size;
    const int top = f->max_stack;
    const Instruction* code = f->code;
    if (!fields_ok(f)) return n;
    int bad = mark_starts(f, start);
    if (bad >= 0) return bad;
    if (!start[n - 1] || op_of(code[n - 1]) != Op::RETURN) return n;

    auto reg = [&](int r) { return r < top; };
    auto rk = [&](int x) { return (x & RK_CONST_BIT) ? (x & ~RK_CONST_BIT) < f->const_count : reg(x); };
    auto kst = [&](int x) { return x < f->const_count; };
    auto lands = [&](int t) { return t >= 0 && t < n && start[t]; };
    // a test instruction: the next word is a JMP, and skipping it lands well
    auto test_ok = [&](int pc) { return pc + 1 < n && op_of(code[pc + 1]) == Op::JMP && lands(pc + 2); };

    for (int pc = 0; pc < n; pc++) {
        if (!start[pc]) continue;
        Instruction i = code[pc];
        int a = arg_a(i), b = arg_b(i), c = arg_c(i), bx = int(arg_bx(i));
        bool open = false;
        bool ok;
        switch (op_of(i)) {
        case Op::MOVE:
        case Op::UNM:
        case Op::NOT:
        case Op::LEN: ok = reg(a) && reg(b); break;
        case Op::LOADK: ok = reg(a) && kst(bx); break;
        case Op::LOADBOOL: ok = reg(a) && b <= 1 && c <= 1 && (c == 0 || lands(pc + 2)); break;
        case Op::LOADNIL: ok = reg(a) && reg(b) && a <= b; break;
        case Op::GETUPVAL:
        case Op::SETUPVAL: ok = reg(a) && b < f->upvalue_count; break;
        case Op::GETGLOBAL:
        case Op::SETGLOBAL: ok = reg(a) && kst(bx) && is_string(&f->consts[bx]); break;
        case Op::GETTABLE: ok = reg(a) && reg(b) && rk(c); break;
        case Op::SETTABLE: ok = reg(a) && rk(b) && rk(c); break;
        case Op::NEWTABLE: ok = reg(a) && fb_ok(b) && fb_ok(c); break;
        case Op::SELF: ok = reg(a + 1) && reg(b) && rk(c); break;
        case Op::ADD:
        case Op::SUB:
        case Op::MUL:
        case Op::DIV:
        case Op::MOD:
        case Op::POW: ok = reg(a) && rk(b) && rk(c); break;
        case Op::CONCAT: ok = reg(a) && b < c && reg(c); break;
        case Op::JMP: ok = lands(pc + 1 + arg_sbx(i)); break;
        case Op::EQ:
        case Op::LT:
        case Op::LE: ok = rk(b) && rk(c) && test_ok(pc); break;
        case Op::TEST: ok = reg(a) && test_ok(pc); break;
        case Op::TESTSET: ok = reg(a) && reg(b) && test_ok(pc); break;
        case Op::CALL:
            ok = reg(a) && (b == 0 || reg(a + b - 1)) && (c < 2 || reg(a + c - 2));
            open = c == 0;
            break;
        case Op::TAILCALL:
            ok = reg(a) && (b == 0 || reg(a + b - 1));
            open = true;
            break;
        case Op::RETURN: ok = a <= top && (b < 2 || reg(a + b - 2)); break;
        case Op::FORLOOP: ok = reg(a + 3) && lands(pc + 1 + arg_sbx(i)); break;
        case Op::FORPREP: ok = reg(a + 2) && lands(pc + 1 + arg_sbx(i)); break;
        case Op::TFORLOOP:  // the iterator is called at a+3..a+5
            ok = c >= 1 && reg(a + 2 + (c > 3 ? c : 3)) && test_ok(pc);
            break;
        case Op::SETLIST: ok = reg(a) && (b == 0 || reg(a + b)); break;
        case Op::CLOSE: ok = a <= top; break;
        case Op::CLOSURE: ok = reg(a); break;  // the rest was checked with the marks
        case Op::VARARG:
            ok = reg(a) && (f->vararg_flags & VARARG_ISVARARG) && !(f->vararg_flags & VARARG_NEEDSARG) &&
                 (b < 2 || reg(a + b - 2));
            open = b == 0;
            break;
        default: ok = false; break;
        }
        if (!ok) return pc;
        // an open instruction is never last (the last one is a RETURN)
        if (open && !consumes_open(code[pc + 1], a)) return pc;
    }
    return -1;
}

}  // namespace kv

#ifdef KIVO_CHECK_COMPILED
#include <stdio.h>
#include <stdlib.h>

namespace kv {

// A compiled function the reader would refuse is a compiler fault: the
// program stops at once, naming the function and the instruction. The
// marks come from the C heap, so the check changes nothing the Lua heap,
// its limit or its collector can observe.
void check_compiled(const Proto* f) {
    char* marks = static_cast<char*>(malloc(size_t(f->code_size) + 1));
    if (marks == nullptr) abort();
    int pc = code_fault(f, marks);
    free(marks);
    if (pc < 0) return;
    const char* src = f->source ? str_data(f->source) : "?";
    if (pc < f->code_size) {
        Instruction i = f->code[pc];
        fprintf(stderr,
                "compiled function at line %d of %s fails the chunk checks at pc %d (opcode %d, A %d, B %d, C %d)\n",
                f->line_defined,
                src,
                pc,
                int(op_of(i)),
                arg_a(i),
                arg_b(i),
                arg_c(i));
    } else {
        fprintf(stderr,
                "compiled function at line %d of %s fails the chunk checks (frame %d, %d parameters, flags %d)\n",
                f->line_defined,
                src,
                int(f->max_stack),
                int(f->param_count),
                int(f->vararg_flags));
    }
    abort();
}

}  // namespace kv
#endif
