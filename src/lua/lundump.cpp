// Chunk reader: reads a precompiled chunk into new prototypes and checks
// their code before any closure can run it. Every read is bounds-checked;
// every failure is a syntax error "<name>: <reason> in precompiled chunk".
#include <string.h>
#include "chunk/chunk.h"
#include "core/compiler_support.h"
#include "core/format.h"
#include "core/thread.h"
#include "core/quicken.h"

using kv::Instruction;
using kv::Op;
using kv::Proto;
using kv::String;
using kv::LocVar;

namespace {

// The scratch buffer grown to at least n bytes.
char* buffer_space(lua_State* L, kv::Buffer* b, size_t n) {
    if (b->size < n) {
        b->data = static_cast<char*>(kv::mem_realloc(L, b->data, b->size, n));
        b->size = n;
    }
    return b->data;
}

struct LoadState {
    lua_State* L;
    kv::Stream* Z;
    kv::Buffer* b;         // scratch: long strings, the code checks' map
    const char* name;   // chunk name for messages
    bool swap;          // the chunk is big-endian (this system is little-endian)
    int numsize;        // bytes of a number field
    bool toflt;         // numbers need widening from numsize bytes
};

// A vector of a damaged chunk may announce far more elements than the input
// holds. Room for all of them is made at once only when the input at hand,
// or this small allowance, covers their smallest encoding; otherwise the
// vector grows (doubling) as the elements are actually read.
constexpr size_t LOAD_ALLOWANCE = 1024;

// Smallest encodings in the chunk, for the estimate above: a constant is at
// least its type byte, a local variable a size and two ints, an upvalue
// name a size, a function record its fixed fields and six counts.
constexpr size_t MIN_CONSTANT = 1;
constexpr size_t MIN_LOCVAR = 12;
constexpr size_t MIN_UPVALNAME = 4;
constexpr size_t MIN_FUNCTION = 40;

[[noreturn]] void load_error(LoadState* S, const char* why) {
    kv::push_fstring(S->L, "%s: %s in precompiled chunk", S->name, why);
    kv::throw_error(S->L, LUA_ERRSYNTAX);
}

void load_block(LoadState* S, void* b, size_t n) {
    if (kv::stream_read(S->Z, b, n) != 0) load_error(S, "unexpected end");
}

// Bytes of input available without calling the reader again.
size_t buffered(LoadState* S) { return kv::stream_peek(S->Z) < 0 ? 0 : S->Z->left; }

uint64_t decode(const LoadState* S, const unsigned char* p, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; i++) {
        int at = S->swap ? i : width - 1 - i;
        v = (v << 8) | p[at];
    }
    return v;
}

uint64_t load_uint(LoadState* S, int width) {
    unsigned char buf[8];
    load_block(S, buf, size_t(width));
    return decode(S, buf, width);
}

int load_byte(LoadState* S) {
    unsigned char c;
    load_block(S, &c, 1);
    return c;
}

int load_int(LoadState* S) {
    int32_t x = int32_t(uint32_t(load_uint(S, 4)));
    if (x < 0) load_error(S, "bad integer");
    return x;
}

size_t load_size(LoadState* S) { return size_t(load_uint(S, 4)); }

lua_Number load_number(LoadState* S) {
    if (!S->toflt) return lua_Number(uint32_t(load_uint(S, 4)));
    uint64_t v;
    switch (S->numsize) {
        case 1: v = load_uint(S, 1); return lua_Number(int8_t(uint8_t(v)));
        case 2: v = load_uint(S, 2); return lua_Number(int16_t(uint16_t(v)));
        case 4:
        case 8: v = load_uint(S, S->numsize); return lua_Number(uint32_t(v));   // low 32 bits
        default: load_error(S, "bad size");
    }
}

__attribute__((noinline)) String* load_string(LoadState* S) {
    size_t size = load_size(S);
    if (size == 0) return nullptr;
    kv::Stream* z = S->Z;
    if (buffered(S) >= size) {   // the whole text is at hand: no copy
        String* ts = kv::str_new(S->L, z->pos, size - 1);
        z->pos += size;
        z->left -= size;
        return ts;
    }
    // Gathered in the scratch buffer, which at most doubles per step, so a
    // damaged size costs memory only in step with the input read.
    size_t got = 0;
    char* buf = nullptr;
    while (got < size) {
        size_t avail = buffered(S);
        if (avail == 0) load_error(S, "unexpected end");
        size_t step = avail > got ? avail : got;
        if (step > size - got) step = size - got;
        buf = buffer_space(S->L, S->b, got + step);
        load_block(S, buf + got, step);
        got += step;
    }
    return kv::str_new(S->L, buf, size - 1);   // the last byte is the terminator
}

// Fresh elements of a growing vector: nothing in them may look like an
// object reference.
inline void clear_elems(TValue* v, int n) { for (int i = 0; i < n; i++) kv::set_nil(&v[i]); }
inline void clear_elems(Proto** v, int n) { for (int i = 0; i < n; i++) v[i] = nullptr; }
inline void clear_elems(String** v, int n) { for (int i = 0; i < n; i++) v[i] = nullptr; }
inline void clear_elems(LocVar* v, int n) { for (int i = 0; i < n; i++) v[i] = LocVar{nullptr, 0, 0}; }
inline void clear_elems(Instruction*, int) {}
inline void clear_elems(int*, int) {}

// Makes room for element `used` of a vector that will hold `count`
// elements of at least `minbytes` chunk bytes each; `size` is its capacity.
template <typename T>
void reserve(LoadState* S, T*& v, int& size, int used, int count, size_t minbytes) {
    if (used < size) return;
    size_t want;
    if (size == 0) {
        size_t avail = buffered(S);
        if (avail < LOAD_ALLOWANCE) avail = LOAD_ALLOWANCE;
        want = avail / minbytes;
    } else {
        want = size_t(size) * 2;
    }
    if (want < 16) want = 16;
    if (want > size_t(count)) want = size_t(count);
    kv::mem_resize_array(S->L, v, size_t(size), want);
    clear_elems(v + size, int(want) - size);
    size = int(want);
}

// Trims a vector to the element count it ended with.
template <typename T>
void fit(LoadState* S, T*& v, int& size, int count) {
    if (size > count) {
        kv::mem_resize_array(S->L, v, size_t(size), size_t(count));
        size = count;
    }
}

// A vector of 4-byte words (instructions or ints), read in slices straight
// into its storage and decoded in place.
//
// The helpers called from the recursion over nested records are kept out
// of line, so each level of nesting costs the stack only load_function's
// own small frame.
template <typename T>
__attribute__((noinline)) void load_words(LoadState* S, T*& v, int& size, bool nonnegative) {
    static_assert(sizeof(T) == 4, "chunk words are 4 bytes");
    int n = load_int(S);
    for (int done = 0; done < n;) {
        reserve(S, v, size, done, n, 4);
        int m = size - done;
        load_block(S, v + done, size_t(m) * 4);
        for (int i = done; i < done + m; i++) {
            uint32_t w = uint32_t(decode(S, reinterpret_cast<const unsigned char*>(&v[i]), 4));
            if (nonnegative && int32_t(w) < 0) load_error(S, "bad integer");
            v[i] = T(w);
        }
        done += m;
    }
    fit(S, v, size, n);
}

Proto* load_function(LoadState* S, String* parent_source);

void load_constants(LoadState* S, Proto* f) {
    int n = load_int(S);
    for (int i = 0; i < n; i++) {
        reserve(S, f->consts, f->const_count, i, n, MIN_CONSTANT);
        TValue* o = &f->consts[i];
        switch (load_byte(S)) {
            case LUA_TNIL: kv::set_nil(o); break;
            case LUA_TBOOLEAN: kv::set_bool(o, load_byte(S) != 0); break;
            case LUA_TNUMBER: kv::set_number(o, load_number(S)); break;
            case LUA_TSTRING: {
                String* ts = load_string(S);
                if (ts == nullptr) load_error(S, "bad constant");
                kv::set_string(o, ts);
                break;
            }
            default: load_error(S, "bad constant");
        }
    }
    fit(S, f->consts, f->const_count, n);
    n = load_int(S);
    for (int i = 0; i < n; i++) {
        reserve(S, f->protos, f->proto_count, i, n, MIN_FUNCTION);
        f->protos[i] = load_function(S, f->source);
    }
    fit(S, f->protos, f->proto_count, n);
}

__attribute__((noinline)) void load_debug(LoadState* S, Proto* f) {
    load_words(S, f->raw_lines, f->line_count, true);
    int n = load_int(S);
    for (int i = 0; i < n; i++) {
        reserve(S, f->locals, f->local_count, i, n, MIN_LOCVAR);
        f->locals[i].name = load_string(S);
        f->locals[i].start_pc = load_int(S);
        f->locals[i].end_pc = load_int(S);
    }
    fit(S, f->locals, f->local_count, n);
    n = load_int(S);
    for (int i = 0; i < n; i++) {
        reserve(S, f->upvalue_names, f->upvalue_name_count, i, n, MIN_UPVALNAME);
        f->upvalue_names[i] = load_string(S);
    }
    fit(S, f->upvalue_names, f->upvalue_name_count, n);
}

// ---- code checks ----------------------------------------------------------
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

constexpr int MAXSETLISTBLOCK = 1 << 24;   // keeps (block - 1) * 50 + count in an int

bool fb_ok(int x) { return (x >> 3) <= 28; }   // luaO_fb2int(x) fits an int

bool consumes_open(Instruction next, int a) {
    int na = kv::arg_a(next);
    if (kv::arg_b(next) != 0) return false;
    switch (kv::op_of(next)) {
        case Op::CALL:
        case Op::TAILCALL:
        case Op::SETLIST: return na < a;
        case Op::RETURN: return na <= a;
        default: return false;
    }
}

__attribute__((noinline)) bool check_code(LoadState* S, const Proto* f) {
    const int n = f->code_size;
    const int top = f->max_stack;
    const Instruction* code = f->code;
    if (n < 1 || top > kv::MAX_REGISTERS) return false;
    if (f->vararg_flags & ~(kv::VARARG_HASARG | kv::VARARG_ISVARARG | kv::VARARG_NEEDSARG)) return false;
    if (f->param_count + ((f->vararg_flags & kv::VARARG_NEEDSARG) ? 1 : 0) > top) return false;
    if (f->line_count != 0 && f->line_count != n) return false;
    if (f->upvalue_name_count != 0 && f->upvalue_name_count != f->upvalue_count) return false;
    for (int i = 0; i < f->local_count; i++)
        if (f->locals[i].name == nullptr) return false;
    for (int i = 0; i < f->upvalue_name_count; i++)
        if (f->upvalue_names[i] == nullptr) return false;

    // Pass 1: which words start an instruction.
    char* start = buffer_space(S->L, S->b, size_t(n));
    memset(start, 0, size_t(n));
    for (int pc = 0; pc < n; pc++) {
        start[pc] = 1;
        Instruction i = code[pc];
        if (kv::op_of(i) == Op::CLOSURE) {
            int bx = int(kv::arg_bx(i));
            if (bx >= f->proto_count) return false;
            int nup = f->protos[bx]->upvalue_count;
            if (pc + nup >= n - 1) return false;
            for (int j = 1; j <= nup; j++) {
                Instruction u = code[pc + j];
                if (kv::op_of(u) == Op::GETUPVAL) {
                    if (kv::arg_b(u) >= f->upvalue_count) return false;
                } else if (kv::op_of(u) == Op::MOVE) {
                    if (kv::arg_b(u) >= top) return false;
                } else {
                    return false;
                }
            }
            pc += nup;
        } else if (kv::op_of(i) == Op::SETLIST && kv::arg_c(i) == 0) {
            if (pc + 1 >= n - 1) return false;
            if (code[pc + 1] < 1 || code[pc + 1] > Instruction(MAXSETLISTBLOCK)) return false;
            pc++;
        }
    }
    if (!start[n - 1] || kv::op_of(code[n - 1]) != Op::RETURN) return false;

    auto reg = [&](int r) { return r < top; };
    auto rk = [&](int x) { return kv::rk_is_const(x) ? kv::rk_index(x) < f->const_count : reg(x); };
    auto kst = [&](int x) { return x < f->const_count; };
    auto lands = [&](int t) { return t >= 0 && t < n && start[t]; };
    // a test instruction: the next word is a JMP, and skipping it lands well
    auto test_ok = [&](int pc) { return pc + 1 < n && kv::op_of(code[pc + 1]) == Op::JMP && lands(pc + 2); };

    // Pass 2: the operands of each instruction.
    for (int pc = 0; pc < n; pc++) {
        if (!start[pc]) continue;
        Instruction i = code[pc];
        int a = kv::arg_a(i), b = kv::arg_b(i), c = kv::arg_c(i), bx = int(kv::arg_bx(i));
        bool open = false;
        bool ok;
        switch (kv::op_of(i)) {
            case Op::MOVE: case Op::UNM: case Op::NOT: case Op::LEN: ok = reg(a) && reg(b); break;
            case Op::LOADK: ok = reg(a) && kst(bx); break;
            case Op::LOADBOOL: ok = reg(a) && b <= 1 && c <= 1 && (c == 0 || lands(pc + 2)); break;
            case Op::LOADNIL: ok = reg(a) && reg(b) && a <= b; break;
            case Op::GETUPVAL: case Op::SETUPVAL: ok = reg(a) && b < f->upvalue_count; break;
            case Op::GETGLOBAL: case Op::SETGLOBAL: ok = reg(a) && kst(bx) && kv::is_string(&f->consts[bx]); break;
            case Op::GETTABLE: ok = reg(a) && reg(b) && rk(c); break;
            case Op::SETTABLE: ok = reg(a) && rk(b) && rk(c); break;
            case Op::NEWTABLE: ok = reg(a) && fb_ok(b) && fb_ok(c); break;
            case Op::SELF: ok = reg(a + 1) && reg(b) && rk(c); break;
            case Op::ADD: case Op::SUB: case Op::MUL: case Op::DIV: case Op::MOD: case Op::POW:
                ok = reg(a) && rk(b) && rk(c);
                break;
            case Op::CONCAT: ok = reg(a) && b < c && reg(c); break;
            case Op::JMP: ok = lands(pc + 1 + kv::arg_sbx(i)); break;
            case Op::EQ: case Op::LT: case Op::LE: ok = rk(b) && rk(c) && test_ok(pc); break;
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
            case Op::FORLOOP: ok = reg(a + 3) && lands(pc + 1 + kv::arg_sbx(i)); break;
            case Op::FORPREP: ok = reg(a + 2) && lands(pc + 1 + kv::arg_sbx(i)); break;
            case Op::TFORLOOP:   // the iterator is called at a+3..a+5
                ok = c >= 1 && reg(a + 2 + (c > 3 ? c : 3)) && test_ok(pc);
                break;
            case Op::SETLIST: ok = reg(a) && (b == 0 || reg(a + b)); break;
            case Op::CLOSE: ok = a <= top; break;
            case Op::CLOSURE: ok = reg(a); break;   // the rest was checked in pass 1
            case Op::VARARG:
                ok = reg(a) && (f->vararg_flags & kv::VARARG_ISVARARG) && !(f->vararg_flags & kv::VARARG_NEEDSARG) &&
                     (b < 2 || reg(a + b - 2));
                open = b == 0;
                break;
            default: ok = false; break;
        }
        if (!ok) return false;
        // an open instruction is never last (the last one is a RETURN)
        if (open && !consumes_open(code[pc + 1], a)) return false;
    }
    return true;
}

Proto* load_function(LoadState* S, String* parent_source) {
    lua_State* L = S->L;
    if (++L->nCcalls > kv::MAX_NATIVE_DEPTH || kv::c_stack_short(L, kv::LOAD_STACK_MARGIN)) load_error(S, "code too deep");
    Proto* f = kv::proto_new(L);
    kv::stack_check(L, 1);
    L->top->value.gc = f;
    L->top->tt = kv::TAG_PROTO;
    L->top++;
    f->source = load_string(S);
    if (f->source == nullptr) f->source = parent_source;
    f->line_defined = load_int(S);
    f->last_line_defined = load_int(S);
    f->upvalue_count = uint8_t(load_byte(S));
    f->param_count = uint8_t(load_byte(S));
    f->vararg_flags = uint8_t(load_byte(S));
    f->max_stack = uint8_t(load_byte(S));
    load_words(S, f->code, f->code_size, false);
    load_constants(S, f);
    load_debug(S, f);
    if (!check_code(S, f)) load_error(S, "bad code");
    kv::proto_pack(L, f);
    kv::quicken_code(f);
    L->top--;
    L->nCcalls--;
    return f;
}

void load_header(LoadState* S) {
    char h[LUAC_HEADERSIZE], s[LUAC_HEADERSIZE];
    luaU_header(h);
    load_block(S, s, sizeof s);
    // A byte order other than 0 or 1 keeps the expected byte and so fails.
    if (s[LUAC_H_ENDIAN] == 0 || s[LUAC_H_ENDIAN] == 1) h[LUAC_H_ENDIAN] = s[LUAC_H_ENDIAN];
    S->swap = s[LUAC_H_ENDIAN] == 0;
    S->numsize = static_cast<unsigned char>(s[LUAC_H_NUMSIZE]);
    h[LUAC_H_NUMSIZE] = s[LUAC_H_NUMSIZE];
    unsigned char repr = static_cast<unsigned char>(s[LUAC_H_INTEGRAL]);
    if (repr > 1) h[LUAC_H_INTEGRAL] = s[LUAC_H_INTEGRAL];
    if (memcmp(h, s, sizeof h) != 0) load_error(S, "bad header");
    // Integer numbers of another width than this system's are widened or
    // narrowed as they are read, whichever way the chunk declares them.
    S->toflt = repr > 1 || S->numsize != 4;
}

}  // namespace

extern "C" kv::Proto* luaU_undump(lua_State* L, kv::Stream* Z, kv::Buffer* buff, const char* name) {
    LoadState S;
    if (*name == '@' || *name == '=') S.name = name + 1;
    else if (*name == LUA_SIGNATURE[0]) S.name = "binary string";
    else S.name = name;
    S.L = L;
    S.Z = Z;
    S.b = buff;
    S.swap = false;
    S.numsize = 4;
    S.toflt = false;
    load_header(&S);
    return load_function(&S, kv::str_new(L, "=?"));
}
