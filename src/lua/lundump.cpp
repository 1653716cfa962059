// Chunk reader. A chunk read from a card, a file or the serial line is
// outside input, so nothing in it is trusted: every read is bounded by the
// input actually present, vectors grow only as their elements arrive, and
// each finished prototype passes the code checks below before the virtual
// machine (which trusts every operand) can run it.
//
// The collector is blocked while a chunk is read, so the objects made here
// need no anchoring among themselves; the prototype being filled is still
// kept on the stack, and every vector's size field is only ever raised
// together with its allocation, so a failure at any point (end of input,
// bad data, no memory) leaves objects the collector can free later.
#include "lundump.h"
#include "ldo.h"
#include "lfunc.h"
#include "lmem.h"
#include "lopcodes.h"
#include "lstring.h"

namespace {

struct LoadState {
    lua_State* L;
    ZIO* Z;
    Mbuffer* b;         // scratch: long strings, the code checks' map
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
    luaO_pushfstring(S->L, "%s: %s in precompiled chunk", S->name, why);
    luaD_throw(S->L, LUA_ERRSYNTAX);
}

void load_block(LoadState* S, void* b, size_t n) {
    if (luaZ_read(S->Z, b, n) != 0) load_error(S, "unexpected end");
}

// Bytes of input available without calling the reader again.
size_t buffered(LoadState* S) { return luaZ_lookahead(S->Z) == EOZ ? 0 : S->Z->n; }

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

__attribute__((noinline)) TString* load_string(LoadState* S) {
    size_t size = load_size(S);
    if (size == 0) return nullptr;
    ZIO* z = S->Z;
    if (buffered(S) >= size) {   // the whole text is at hand: no copy
        TString* ts = luaS_newlstr(S->L, z->p, size - 1);
        z->p += size;
        z->n -= size;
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
        buf = luaZ_openspace(S->L, S->b, got + step);
        load_block(S, buf + got, step);
        got += step;
    }
    return luaS_newlstr(S->L, buf, size - 1);   // the last byte is the terminator
}

// Fresh elements of a growing vector: nothing in them may look like an
// object reference.
inline void clear_elems(TValue* v, int n) { for (int i = 0; i < n; i++) setnilvalue(&v[i]); }
inline void clear_elems(Proto** v, int n) { for (int i = 0; i < n; i++) v[i] = nullptr; }
inline void clear_elems(TString** v, int n) { for (int i = 0; i < n; i++) v[i] = nullptr; }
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
    luaM_reallocvector(S->L, v, size_t(size), want);
    clear_elems(v + size, int(want) - size);
    size = int(want);
}

// Trims a vector to the element count it ended with.
template <typename T>
void fit(LoadState* S, T*& v, int& size, int count) {
    if (size > count) {
        luaM_reallocvector(S->L, v, size_t(size), size_t(count));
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

Proto* load_function(LoadState* S, TString* parent_source);

void load_constants(LoadState* S, Proto* f) {
    int n = load_int(S);
    for (int i = 0; i < n; i++) {
        reserve(S, f->k, f->sizek, i, n, MIN_CONSTANT);
        TValue* o = &f->k[i];
        switch (load_byte(S)) {
            case LUA_TNIL: setnilvalue(o); break;
            case LUA_TBOOLEAN: setbvalue(o, load_byte(S) != 0); break;
            case LUA_TNUMBER: setnvalue(o, load_number(S)); break;
            case LUA_TSTRING: {
                TString* ts = load_string(S);
                if (ts == nullptr) load_error(S, "bad constant");
                setsvalue(S->L, o, ts);
                break;
            }
            default: load_error(S, "bad constant");
        }
    }
    fit(S, f->k, f->sizek, n);
    n = load_int(S);
    for (int i = 0; i < n; i++) {
        reserve(S, f->p, f->sizep, i, n, MIN_FUNCTION);
        f->p[i] = load_function(S, f->source);
    }
    fit(S, f->p, f->sizep, n);
}

__attribute__((noinline)) void load_debug(LoadState* S, Proto* f) {
    load_words(S, f->lineinfo, f->sizelineinfo, true);
    int n = load_int(S);
    for (int i = 0; i < n; i++) {
        reserve(S, f->locvars, f->sizelocvars, i, n, MIN_LOCVAR);
        f->locvars[i].varname = load_string(S);
        f->locvars[i].startpc = load_int(S);
        f->locvars[i].endpc = load_int(S);
    }
    fit(S, f->locvars, f->sizelocvars, n);
    n = load_int(S);
    for (int i = 0; i < n; i++) {
        reserve(S, f->upvalues, f->sizeupvalues, i, n, MIN_UPVALNAME);
        f->upvalues[i] = load_string(S);
    }
    fit(S, f->upvalues, f->sizeupvalues, n);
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
    int na = inst_a(next);
    if (inst_b(next) != 0) return false;
    switch (inst_op(next)) {
        case OP_CALL:
        case OP_TAILCALL:
        case OP_SETLIST: return na < a;
        case OP_RETURN: return na <= a;
        default: return false;
    }
}

__attribute__((noinline)) bool check_code(LoadState* S, const Proto* f) {
    const int n = f->sizecode;
    const int top = f->maxstacksize;
    const Instruction* code = f->code;
    if (n < 1 || top > MAXSTACK) return false;
    if (f->is_vararg & ~(VARARG_HASARG | VARARG_ISVARARG | VARARG_NEEDSARG)) return false;
    if (f->numparams + ((f->is_vararg & VARARG_NEEDSARG) ? 1 : 0) > top) return false;
    if (f->sizelineinfo != 0 && f->sizelineinfo != n) return false;
    if (f->sizeupvalues != 0 && f->sizeupvalues != f->nups) return false;
    for (int i = 0; i < f->sizelocvars; i++)
        if (f->locvars[i].varname == nullptr) return false;
    for (int i = 0; i < f->sizeupvalues; i++)
        if (f->upvalues[i] == nullptr) return false;

    // Pass 1: which words start an instruction.
    char* start = luaZ_openspace(S->L, S->b, size_t(n));
    memset(start, 0, size_t(n));
    for (int pc = 0; pc < n; pc++) {
        start[pc] = 1;
        Instruction i = code[pc];
        if (inst_op(i) == OP_CLOSURE) {
            int bx = inst_bx(i);
            if (bx >= f->sizep) return false;
            int nup = f->p[bx]->nups;
            if (pc + nup >= n - 1) return false;
            for (int j = 1; j <= nup; j++) {
                Instruction u = code[pc + j];
                if (inst_op(u) == OP_GETUPVAL) {
                    if (inst_b(u) >= f->nups) return false;
                } else if (inst_op(u) == OP_MOVE) {
                    if (inst_b(u) >= top) return false;
                } else {
                    return false;
                }
            }
            pc += nup;
        } else if (inst_op(i) == OP_SETLIST && inst_c(i) == 0) {
            if (pc + 1 >= n - 1) return false;
            if (code[pc + 1] < 1 || code[pc + 1] > Instruction(MAXSETLISTBLOCK)) return false;
            pc++;
        }
    }
    if (!start[n - 1] || inst_op(code[n - 1]) != OP_RETURN) return false;

    auto reg = [&](int r) { return r < top; };
    auto rk = [&](int x) { return rk_isk(x) ? rk_index(x) < f->sizek : reg(x); };
    auto kst = [&](int x) { return x < f->sizek; };
    auto lands = [&](int t) { return t >= 0 && t < n && start[t]; };
    // a test instruction: the next word is a JMP, and skipping it lands well
    auto test_ok = [&](int pc) { return pc + 1 < n && inst_op(code[pc + 1]) == OP_JMP && lands(pc + 2); };

    // Pass 2: the operands of each instruction.
    for (int pc = 0; pc < n; pc++) {
        if (!start[pc]) continue;
        Instruction i = code[pc];
        int a = inst_a(i), b = inst_b(i), c = inst_c(i), bx = inst_bx(i);
        bool open = false;
        bool ok;
        switch (inst_op(i)) {
            case OP_MOVE: case OP_UNM: case OP_NOT: case OP_LEN: ok = reg(a) && reg(b); break;
            case OP_LOADK: ok = reg(a) && kst(bx); break;
            case OP_LOADBOOL: ok = reg(a) && b <= 1 && c <= 1 && (c == 0 || lands(pc + 2)); break;
            case OP_LOADNIL: ok = reg(a) && reg(b) && a <= b; break;
            case OP_GETUPVAL: case OP_SETUPVAL: ok = reg(a) && b < f->nups; break;
            case OP_GETGLOBAL: case OP_SETGLOBAL: ok = reg(a) && kst(bx) && ttisstring(&f->k[bx]); break;
            case OP_GETTABLE: ok = reg(a) && reg(b) && rk(c); break;
            case OP_SETTABLE: ok = reg(a) && rk(b) && rk(c); break;
            case OP_NEWTABLE: ok = reg(a) && fb_ok(b) && fb_ok(c); break;
            case OP_SELF: ok = reg(a + 1) && reg(b) && rk(c); break;
            case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_MOD: case OP_POW:
                ok = reg(a) && rk(b) && rk(c);
                break;
            case OP_CONCAT: ok = reg(a) && b < c && reg(c); break;
            case OP_JMP: ok = lands(pc + 1 + inst_sbx(i)); break;
            case OP_EQ: case OP_LT: case OP_LE: ok = rk(b) && rk(c) && test_ok(pc); break;
            case OP_TEST: ok = reg(a) && test_ok(pc); break;
            case OP_TESTSET: ok = reg(a) && reg(b) && test_ok(pc); break;
            case OP_CALL:
                ok = reg(a) && (b == 0 || reg(a + b - 1)) && (c < 2 || reg(a + c - 2));
                open = c == 0;
                break;
            case OP_TAILCALL:
                ok = reg(a) && (b == 0 || reg(a + b - 1));
                open = true;
                break;
            case OP_RETURN: ok = a <= top && (b < 2 || reg(a + b - 2)); break;
            case OP_FORLOOP: ok = reg(a + 3) && lands(pc + 1 + inst_sbx(i)); break;
            case OP_FORPREP: ok = reg(a + 2) && lands(pc + 1 + inst_sbx(i)); break;
            case OP_TFORLOOP:   // the iterator is called at a+3..a+5
                ok = c >= 1 && reg(a + 2 + (c > 3 ? c : 3)) && test_ok(pc);
                break;
            case OP_SETLIST: ok = reg(a) && (b == 0 || reg(a + b)); break;
            case OP_CLOSE: ok = a <= top; break;
            case OP_CLOSURE: ok = reg(a); break;   // the rest was checked in pass 1
            case OP_VARARG:
                ok = reg(a) && (f->is_vararg & VARARG_ISVARARG) && !(f->is_vararg & VARARG_NEEDSARG) &&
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

Proto* load_function(LoadState* S, TString* parent_source) {
    lua_State* L = S->L;
    if (++L->nCcalls > LUAI_MAXCCALLS) load_error(S, "code too deep");
    Proto* f = luaF_newproto(L);
    setptvalue(L, L->top, f);
    incr_top(L);
    f->source = load_string(S);
    if (f->source == nullptr) f->source = parent_source;
    f->linedefined = load_int(S);
    f->lastlinedefined = load_int(S);
    f->nups = lu_byte(load_byte(S));
    f->numparams = lu_byte(load_byte(S));
    f->is_vararg = lu_byte(load_byte(S));
    f->maxstacksize = lu_byte(load_byte(S));
    load_words(S, f->code, f->sizecode, false);
    load_constants(S, f);
    load_debug(S, f);
    if (!check_code(S, f)) load_error(S, "bad code");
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

extern "C" Proto* luaU_undump(lua_State* L, ZIO* Z, Mbuffer* buff, const char* name) {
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
    return load_function(&S, luaS_newliteral(L, "=?"));
}
