// Chunk writer: walks a prototype tree and emits it in the chunk format of
// a chosen target. Every multi-byte field is produced byte by byte from its
// value, so the result does not depend on the byte order of the machine
// that runs the writer.
#include <string.h>
#include "chunk/chunk.h"
#include "core/object.h"
#include "core/debuginfo.h"

using kv::Instruction;
using kv::Proto;
using kv::String;

namespace {

struct DumpState {
    lua_State* L;
    lua_Writer writer;
    void* data;
    int strip;
    int status;
    DumpTargetInfo target;
};

void dump_block(DumpState* D, const void* b, size_t size) {
    if (D->status == 0 && size > 0) D->status = D->writer(D->L, b, size, D->data);
}

// Emits the low `width` bytes of v in the target's order.
void dump_bytes(DumpState* D, uint64_t v, int width) {
    unsigned char buf[8];
    for (int i = 0; i < width; i++) {
        int shift = 8 * (D->target.little_endian ? i : width - 1 - i);
        buf[i] = static_cast<unsigned char>(v >> shift);
    }
    dump_block(D, buf, size_t(width));
}

bool valid_width(int w) { return w == 1 || w == 2 || w == 4 || w == 8; }

void too_big(DumpState* D) {
    if (D->status == 0) D->status = LUAC_ERR_TOOBIG;
}

// A signed field of `width` bytes; out of range (or an unusable width)
// stops the output with LUAC_ERR_TOOBIG, the field itself included.
void dump_signed(DumpState* D, int64_t x, int width) {
    if (!valid_width(width)) return too_big(D);
    if (width < 8) {
        int64_t lim = int64_t(1) << (8 * width - 1);
        if (x < -lim || x >= lim) return too_big(D);
    }
    dump_bytes(D, uint64_t(x), width);
}

void dump_int(DumpState* D, int x) { dump_signed(D, x, D->target.sizeof_int); }

void dump_size(DumpState* D, size_t x) {
    int width = D->target.sizeof_strsize_t;
    if (!valid_width(width)) return too_big(D);
    if (width < 8 && uint64_t(x) >> (8 * width) != 0) return too_big(D);
    dump_bytes(D, uint64_t(x), width);
}

void dump_byte(DumpState* D, int b) {
    unsigned char c = static_cast<unsigned char>(b);
    dump_block(D, &c, 1);
}

// IEEE 754 encodings of an integer, computed without floating-point
// arithmetic (the firmware has none). A double holds every 32-bit value
// exactly; a single rounds to nearest, ties to even.
uint64_t int_to_double_bits(lua_Number n) {
    if (n == 0) return 0;
    uint64_t sign = n < 0 ? uint64_t(1) << 63 : 0;
    uint64_t mag = n < 0 ? uint64_t(0) - uint64_t(int64_t(n)) : uint64_t(n);
    int e = 63;
    while (!(mag >> e)) e--;
    uint64_t mant = (mag << (52 - e)) & ((uint64_t(1) << 52) - 1);
    return sign | (uint64_t(1023 + e) << 52) | mant;
}

uint32_t int_to_single_bits(lua_Number n) {
    if (n == 0) return 0;
    uint32_t sign = n < 0 ? 0x80000000u : 0;
    uint32_t mag = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
    int e = 31;
    while (!(mag >> e)) e--;
    uint32_t mant;  // 24 bits with the leading one
    if (e <= 23) {
        mant = mag << (23 - e);
    } else {
        int drop = e - 23;
        mant = mag >> drop;
        uint32_t rest = mag & ((1u << drop) - 1);
        uint32_t half = 1u << (drop - 1);
        if (rest > half || (rest == half && (mant & 1))) {
            mant++;
            if (mant >> 24) {  // rounded up to the next power of two
                mant >>= 1;
                e++;
            }
        }
    }
    return sign | (uint32_t(127 + e) << 23) | (mant & 0x7FFFFF);
}

void dump_number(DumpState* D, lua_Number x) {
    const DumpTargetInfo& t = D->target;
    if (t.lua_Number_integral) return dump_signed(D, x, t.sizeof_lua_Number);
    if (t.sizeof_lua_Number == 4) return dump_bytes(D, int_to_single_bits(x), 4);
    if (t.sizeof_lua_Number != 8) return too_big(D);
    uint64_t bits = int_to_double_bits(x);
    if (t.is_arm_fpa) bits = (bits << 32) | (bits >> 32);
    dump_bytes(D, bits, 8);
}

void dump_string(DumpState* D, const String* s) {
    if (s == nullptr) return dump_size(D, 0);
    size_t size = kv::str_len(s) + 1;  // the text and its terminating zero
    dump_size(D, size);
    dump_block(D, kv::str_data(s), size);
}

// Instructions go out in groups, so a streaming writer is not called once
// per word. Out of line, so the group buffer is not part of every level of
// the recursion over nested functions. Loaded code may hold specialised
// opcodes, which go out as the instruction set's; the block number after a
// SETLIST with C = 0 is a number, whatever its low bits, and goes out as it
// is. (The upvalue descriptions after CLOSURE are MOVE and GETUPVAL, which
// are never specialised.)
__attribute__((noinline)) void dump_code(DumpState* D, const Proto* f) {
    dump_int(D, f->code_size);
    unsigned char buf[64];
    size_t used = 0;
    bool block_number = false;
    for (int i = 0; i < f->code_size; i++) {
        Instruction w = f->code[i];
        if (block_number) {
            block_number = false;
        } else {
            w = kv::source_word(w);
            block_number = kv::op_of(w) == kv::Op::SETLIST && kv::arg_c(w) == 0;
        }
        for (int j = 0; j < 4; j++) {
            int shift = 8 * (D->target.little_endian ? j : 3 - j);
            buf[used++] = static_cast<unsigned char>(w >> shift);
        }
        if (used == sizeof buf) {
            dump_block(D, buf, used);
            used = 0;
        }
    }
    dump_block(D, buf, used);
}

void dump_function(DumpState* D, const Proto* f, const String* parent_source);

void dump_constants(DumpState* D, const Proto* f) {
    dump_int(D, f->const_count);
    for (int i = 0; i < f->const_count; i++) {
        const TValue* o = &f->consts[i];
        switch (o->tt) {
        case LUA_TNIL: dump_byte(D, LUA_TNIL); break;
        case LUA_TBOOLEAN:
            dump_byte(D, LUA_TBOOLEAN);
            dump_byte(D, o->value.b != 0);
            break;
        case LUA_TNUMBER:
            dump_byte(D, LUA_TNUMBER);
            dump_number(D, o->value.n);
            break;
        case LUA_TSTRING:
            dump_byte(D, LUA_TSTRING);
            dump_string(D, kv::string_of(o));
            break;
        default: too_big(D); break;  // the compiler makes no other constants
        }
    }
    dump_int(D, f->proto_count);
    for (int i = 0; i < f->proto_count; i++) dump_function(D, f->protos[i], f->source);
}

__attribute__((noinline)) void dump_debug(DumpState* D, const Proto* f) {
    int n = D->strip ? 0 : f->line_count;
    dump_int(D, n);
    kv::LineCursor lines = kv::line_cursor(f);
    for (int i = 0; i < n; i++) dump_int(D, lines.next());
    n = D->strip ? 0 : f->local_count;
    dump_int(D, n);
    for (int i = 0; i < n; i++) {
        dump_string(D, f->locals[i].name);
        dump_int(D, f->locals[i].start_pc);
        dump_int(D, f->locals[i].end_pc);
    }
    n = D->strip ? 0 : f->upvalue_name_count;
    dump_int(D, n);
    for (int i = 0; i < n; i++) dump_string(D, f->upvalue_names[i]);
}

void dump_function(DumpState* D, const Proto* f, const String* parent_source) {
    dump_string(D, (f->source == parent_source || D->strip) ? nullptr : f->source);
    dump_int(D, f->line_defined);
    dump_int(D, f->last_line_defined);
    dump_byte(D, f->upvalue_count);
    dump_byte(D, f->param_count);
    dump_byte(D, f->vararg_flags);
    dump_byte(D, f->max_stack);
    dump_code(D, f);
    dump_constants(D, f);
    dump_debug(D, f);
}

void dump_header(DumpState* D) {
    char h[LUAC_HEADERSIZE];
    luaU_header(h);
    h[LUAC_H_ENDIAN] = char(D->target.little_endian ? 1 : 0);
    h[LUAC_H_INT] = char(D->target.sizeof_int);
    h[LUAC_H_SIZE] = char(D->target.sizeof_strsize_t);
    h[LUAC_H_NUMSIZE] = char(D->target.sizeof_lua_Number);
    h[LUAC_H_INTEGRAL] = char(D->target.lua_Number_integral);
    dump_block(D, h, sizeof h);
}

}  // namespace

extern "C" {

void luaU_header(char* h) {
    memcpy(h, LUA_SIGNATURE, 4);
    h[4] = char(LUAC_VERSION);
    h[5] = char(LUAC_FORMAT);
    h[LUAC_H_ENDIAN] = 1;
    h[LUAC_H_INT] = 4;
    h[LUAC_H_SIZE] = 4;
    h[LUAC_H_INSTR] = 4;
    h[LUAC_H_NUMSIZE] = 4;
    h[LUAC_H_INTEGRAL] = 1;
}

int luaU_dump_crosscompile(lua_State* L, const Proto* f, lua_Writer w, void* data, int strip, int little_endian,
                           int sizeof_int, int sizeof_strsize_t, int sizeof_lua_Number, int lua_Number_integral,
                           int is_arm_fpa) {
    DumpState D;
    D.L = L;
    D.writer = w;
    D.data = data;
    D.strip = strip;
    D.status = 0;
    D.target =
        DumpTargetInfo{little_endian, sizeof_int, sizeof_strsize_t, sizeof_lua_Number, lua_Number_integral, is_arm_fpa};
    dump_header(&D);
    dump_function(&D, f, nullptr);
    return D.status;
}

int luaU_dump(lua_State* L, const Proto* f, lua_Writer w, void* data, int strip) {
    return luaU_dump_crosscompile(L, f, w, data, strip, 1, 4, 4, 4, 1, 0);
}

}  // extern "C"
