// Chunk reader: reads a precompiled chunk into new prototypes and checks
// their code before any closure can run it. Every read is bounds-checked;
// every failure is a syntax error "<name>: <reason> in precompiled chunk".
#include <string.h>
#include "chunk/chunk.h"
#include "chunk/verify.h"
#include "core/compiler_support.h"
#include "core/format.h"
#include "core/thread.h"
#include "core/quicken.h"

using kv::Instruction;
using kv::LocVar;
using kv::Op;
using kv::Proto;
using kv::String;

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
    kv::Buffer* b;     // scratch: long strings, the code checks' marks
    const char* name;  // chunk name for messages
    bool swap;         // the chunk is big-endian (this system is little-endian)
    int numsize;       // bytes of a number field
    bool toflt;        // numbers need widening from numsize bytes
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
    case 8: v = load_uint(S, S->numsize); return lua_Number(uint32_t(v));  // low 32 bits
    default: load_error(S, "bad size");
    }
}

__attribute__((noinline)) String* load_string(LoadState* S) {
    size_t size = load_size(S);
    if (size == 0) return nullptr;
    kv::Stream* z = S->Z;
    if (buffered(S) >= size) {  // the whole text is at hand: no copy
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
    return kv::str_new(S->L, buf, size - 1);  // the last byte is the terminator
}

// Fresh elements of a growing vector: nothing in them may look like an
// object reference.
inline void clear_elems(TValue* v, int n) {
    for (int i = 0; i < n; i++) kv::set_nil(&v[i]);
}
inline void clear_elems(Proto** v, int n) {
    for (int i = 0; i < n; i++) v[i] = nullptr;
}
inline void clear_elems(String** v, int n) {
    for (int i = 0; i < n; i++) v[i] = nullptr;
}
inline void clear_elems(LocVar* v, int n) {
    for (int i = 0; i < n; i++) v[i] = LocVar{nullptr, 0, 0};
}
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

Proto* load_function(LoadState* S, String* parent_source) {
    lua_State* L = S->L;
    if (++L->nCcalls > kv::MAX_NATIVE_DEPTH || kv::c_stack_short(L, kv::LOAD_STACK_MARGIN))
        load_error(S, "code too deep");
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
    if (f->code_size < 1 || kv::code_fault(f, buffer_space(L, S->b, size_t(f->code_size))) >= 0)
        load_error(S, "bad code");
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
    if (*name == '@' || *name == '=')
        S.name = name + 1;
    else if (*name == LUA_SIGNATURE[0])
        S.name = "binary string";
    else
        S.name = name;
    S.L = L;
    S.Z = Z;
    S.b = buff;
    S.swap = false;
    S.numsize = 4;
    S.toflt = false;
    load_header(&S);
    return load_function(&S, kv::str_new(L, "=?"));
}
