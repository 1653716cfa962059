// Test-only stand-in for the core's side of the compiler seam: the types and
// functions the compiler may use, in the names the seam fixes, with trivial
// bodies (stub_core.cpp). It lets the compiler be built and checked against
// the host engine independently of the runtime.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "lua.h"

namespace kv {

// Supplies the value, string and prototype types, the 32-bit arithmetic and the instruction
// encoding that the compiler works with. Strings and prototypes carry link fields, so a state can
// chain what it owns and release it without a collector. Memory and errors go through mem_realloc
// and throw_error, which leave by a jump instead of returning a failure. The arithmetic and the
// instruction packing are complete here and depend on no state.
union Value {
    void* gc;
    void* p;
    lua_Number n;
    int b;
};
struct TValue {
    Value value;
    int tt;
};
// Holds only while lua_Number fits in a pointer-sized slot: 8 bytes in total with 32-bit pointers,
// 16 with 64-bit ones.
static_assert(sizeof(TValue) == 2 * sizeof(void*));

// The characters run on past text[1]. A block of sizeof(String) + len bytes has room for them and
// a closing zero, and the same formula must be used when freeing.
struct String {
    String* next;
    uint32_t hash;
    size_t len;
    char text[1];
};
inline const char* str_data(const String* s) { return s->text; }
inline size_t str_len(const String* s) { return s->len; }
inline uint32_t str_hash(const String* s) { return s->hash; }
String* str_new(lua_State* L, const char* s, size_t len);

inline void set_nil(TValue* v) { v->value.p = nullptr; v->tt = LUA_TNIL; }
inline void set_bool(TValue* v, bool b) { v->value.b = b; v->tt = LUA_TBOOLEAN; }
inline void set_number(TValue* v, lua_Number n) { v->value.n = n; v->tt = LUA_TNUMBER; }
inline void set_string(TValue* v, String* s) { v->value.gc = s; v->tt = LUA_TSTRING; }
inline bool is_nil(const TValue* v) { return v->tt == LUA_TNIL; }
inline bool is_number(const TValue* v) { return v->tt == LUA_TNUMBER; }
inline bool is_string(const TValue* v) { return v->tt == LUA_TSTRING; }
inline lua_Number number_of(const TValue* v) { return v->value.n; }
inline String* string_of(const TValue* v) { return static_cast<String*>(v->value.gc); }

using Instruction = uint32_t;

struct LocVar {
    String* name;
    int start_pc;
    int end_pc;
};

struct Proto {
    Proto* next_object;
    Instruction* code; int code_size;
    TValue* consts; int const_count;
    Proto** protos; int proto_count;
    int* lines; int line_count;   // the stub keeps one int per instruction
    LocVar* locals; int local_count;
    String** upvalue_names; int upvalue_name_count;
    String* source;
    int line_defined, last_line_defined;
    uint8_t upvalue_count, param_count, vararg_flags, max_stack;
};
Proto* proto_new(lua_State* L);
// The runtime's specialisation of finished code: nothing here, so the
// stand-in's code is the instruction set's, as the chunk writer gives it.
inline void quicken_code(Proto*) {}
// The compiler hands over its lines as one byte of difference per
// instruction, or 0x80 and the line in four bytes; the stand-in keeps ints.
inline size_t line_info_size(const int* lines, int n, int base) {
    size_t bytes = 0;
    for (int i = 0; i < n; base = lines[i++]) bytes += (lines[i] - base >= -127 && lines[i] - base <= 127) ? 1 : 5;
    return bytes;
}
inline void line_info_encode(uint8_t* out, const int* lines, int n, int base) {
    for (int i = 0; i < n; base = lines[i++]) {
        int d = lines[i] - base;
        if (d >= -127 && d <= 127) { *out++ = uint8_t(int8_t(d)); continue; }
        *out++ = 0x80;
        for (int k = 0; k < 4; k++) *out++ = uint8_t(uint32_t(lines[i]) >> (8 * k));
    }
}
void proto_pack(lua_State* L, Proto* p, const uint8_t* lines, size_t line_bytes);

// old_size must be the block's exact current size, as the heap accounting relies on it. A new_size
// of 0 frees and returns null; otherwise the result is never null, since failure does not return.
void* mem_realloc(lua_State* L, void* block, size_t old_size, size_t new_size);
[[noreturn]] void throw_error(lua_State* L, int status);

struct Stream;
// Gives the next byte as 0 to 255, or -1 at the end, and keeps giving -1 after that.
int stream_next(Stream* s);

unsigned& native_depth(lua_State* L);
bool c_stack_low(lua_State* L);

// numbers: wrapping arithmetic, floor division and modulo, integer power
constexpr lua_Number num_add(lua_Number a, lua_Number b) { return (lua_Number)((uint32_t)a + (uint32_t)b); }
// Going through unsigned makes overflow wrap instead of being undefined: -2147483648 - 1 gives
// 2147483647.
constexpr lua_Number num_sub(lua_Number a, lua_Number b) { return (lua_Number)((uint32_t)a - (uint32_t)b); }
constexpr lua_Number num_mul(lua_Number a, lua_Number b) { return (lua_Number)((uint32_t)a * (uint32_t)b); }
constexpr lua_Number num_neg(lua_Number a) { return (lua_Number)(0u - (uint32_t)a); }
// Rounds towards minus infinity: for -7 / 2, C gives -3 with remainder -1, the signs differ, so
// the result is -4. The caller must rule out b == 0.
constexpr lua_Number num_div(lua_Number a, lua_Number b) {
    // The lowest integer divided by -1 overflows in C; negation wraps it back to itself.
    if (b == -1) return num_neg(a);
    lua_Number q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q -= 1;
    return q;
}
// The result takes the sign of b: -7 mod 3 starts as -1 and becomes 2, while 7 mod -3 starts as 1
// and becomes -2. b must not be 0.
constexpr lua_Number num_mod(lua_Number a, lua_Number b) {
    if (b == -1) return 0;
    lua_Number r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}
// Squares and multiplies: for 3 to the 5th, r becomes 3, x goes 9 then 81, and r ends at 243.
// Negative exponents give 0 whatever the base.
constexpr lua_Number num_pow(lua_Number a, lua_Number b) {
    if (b < 0) return 0;
    uint32_t r = 1, x = (uint32_t)a;
    while (b != 0) {
        if (b & 1) r *= x;
        b >>= 1;
        if (b != 0) x *= x;
    }
    return (lua_Number)r;
}

enum class Op : uint8_t {
    MOVE, LOADK, LOADBOOL, LOADNIL, GETUPVAL, GETGLOBAL, GETTABLE, SETGLOBAL, SETUPVAL, SETTABLE,
    NEWTABLE, SELF, ADD, SUB, MUL, DIV, MOD, POW, UNM, NOT, LEN, CONCAT, JMP, EQ, LT, LE, TEST,
    TESTSET, CALL, TAILCALL, RETURN, FORLOOP, FORPREP, TFORLOOP, SETLIST, CLOSE, CLOSURE, VARARG
};
constexpr int MAX_ARG_A = 255, MAX_ARG_B = 511, MAX_ARG_C = 511;
constexpr unsigned MAX_ARG_BX = 262143;
constexpr int MAX_ARG_SBX = 131071;
constexpr int RK_CONST_BIT = 256, MAX_RK_INDEX = 255, FIELDS_PER_FLUSH = 50;
constexpr int UNSET_REG = MAX_ARG_A;
constexpr int MAX_REGISTERS = 250;  // a frame the chunk reader accepts has at most this many
constexpr int VARARG_HASARG = 1, VARARG_ISVARARG = 2, VARARG_NEEDSARG = 4;
// Layout from the low bit: opcode 6 bits, A 8, C 9, B 9. Nothing is masked, so an operand out of
// range would spill into its neighbours.
constexpr Instruction make_abc(Op o, int a, int b, int c) {
    return (Instruction)o | ((Instruction)a << 6) | ((Instruction)b << 23) | ((Instruction)c << 14);
}
constexpr Instruction make_abx(Op o, int a, unsigned bx) {
    return (Instruction)o | ((Instruction)a << 6) | ((Instruction)bx << 14);
}
// The offset is stored with a bias, so -1 becomes 131070 and 0 becomes 131071.
constexpr Instruction make_asbx(Op o, int a, int sbx) { return make_abx(o, a, (unsigned)(sbx + MAX_ARG_SBX)); }
// Six bits can hold up to 63 while the opcodes end at 37, so a raw data word can decode to a value
// outside the enum.
constexpr Op op_of(Instruction i) { return (Op)(i & 0x3f); }
constexpr int arg_a(Instruction i) { return (int)((i >> 6) & 0xff); }
constexpr int arg_b(Instruction i) { return (int)((i >> 23) & 0x1ff); }
constexpr int arg_c(Instruction i) { return (int)((i >> 14) & 0x1ff); }
constexpr unsigned arg_bx(Instruction i) { return (unsigned)(i >> 14); }
constexpr int arg_sbx(Instruction i) { return (int)arg_bx(i) - MAX_ARG_SBX; }
inline void set_arg_a(Instruction& i, int v) { i = (i & ~(0xffu << 6)) | ((Instruction)v << 6); }
inline void set_arg_b(Instruction& i, int v) { i = (i & ~(0x1ffu << 23)) | ((Instruction)v << 23); }
inline void set_arg_c(Instruction& i, int v) { i = (i & ~(0x1ffu << 14)) | ((Instruction)v << 14); }
// The mask keeps the low 14 bits, opcode and A, and replaces the rest.
inline void set_arg_sbx(Instruction& i, int v) { i = (i & 0x3fffu) | ((Instruction)(v + MAX_ARG_SBX) << 14); }

}  // namespace kv

extern "C" int luaO_str2d(const char* s, lua_Number* result);
