// The instruction word: opcode in bits 0-5, A in 6-13, C in 14-22, B in
// 23-31; Bx is B and C together, sBx is Bx minus MAX_ARG_SBX. Opcode numbers
// are fixed by the chunk format and must never change.
#pragma once
#include <stdint.h>

namespace kv {

using Instruction = uint32_t;

enum class Op : uint8_t {
    MOVE,
    LOADK,
    LOADBOOL,
    LOADNIL,
    GETUPVAL,
    GETGLOBAL,
    GETTABLE,
    SETGLOBAL,
    SETUPVAL,
    SETTABLE,
    NEWTABLE,
    SELF,
    ADD,
    SUB,
    MUL,
    DIV,
    MOD,
    POW,
    UNM,
    NOT,
    LEN,
    CONCAT,
    JMP,
    EQ,
    LT,
    LE,
    TEST,
    TESTSET,
    CALL,
    TAILCALL,
    RETURN,
    FORLOOP,
    FORPREP,
    TFORLOOP,
    SETLIST,
    CLOSE,
    CLOSURE,
    VARARG
};
constexpr int OP_COUNT = 38;
static_assert(static_cast<int>(Op::VARARG) == 37);

constexpr int POS_OP = 0, SIZE_OP = 6;
constexpr int POS_A = 6, SIZE_A = 8;
constexpr int POS_C = 14, SIZE_C = 9;
constexpr int POS_B = 23, SIZE_B = 9;
constexpr int POS_BX = 14, SIZE_BX = 18;

constexpr int MAX_ARG_A = (1 << SIZE_A) - 1;
constexpr int MAX_ARG_B = (1 << SIZE_B) - 1;
constexpr int MAX_ARG_C = (1 << SIZE_C) - 1;
constexpr int MAX_ARG_BX = (1 << SIZE_BX) - 1;
constexpr int MAX_ARG_SBX = MAX_ARG_BX >> 1;
constexpr int RK_CONST_BIT = 256;
constexpr int MAX_RK_INDEX = 255;
constexpr int FIELDS_PER_FLUSH = 50;
constexpr int UNSET_REG = MAX_ARG_A;

constexpr int VARARG_HASARG = 1;
constexpr int VARARG_ISVARARG = 2;
constexpr int VARARG_NEEDSARG = 4;

constexpr uint32_t field_mask(int size) { return (1u << size) - 1u; }

constexpr Op op_of(Instruction i) { return static_cast<Op>(i & field_mask(SIZE_OP)); }

// Specialised opcodes: once a function's code is complete and checked,
// quicken_code rewrites the opcode field of the instructions whose operand
// kinds it knows, and the loop runs a handler that tests nothing the
// rewrite already knew. They use the numbers above the instruction set, so
// they never reach a chunk: everything that reads loaded code for its
// meaning (debug information, the chunk writer) goes through source_op,
// and the chunk verifier, which reads code before the rewrite, rejects
// them like any unknown opcode.
enum class QuickOp : uint8_t {
    GETTABLE_KS = OP_COUNT,  // C a constant string
    SETTABLE_KS,             // B a constant string
    SELF_KS,                 // C a constant string
    GETTABLE_R,              // C a register
    GETTABLE_K,              // C a constant of another kind
    SETTABLE_R,              // B a register
    ADD_RR,
    ADD_RK,
    ADD_KR,  // arithmetic: RR both registers, RK B a register
    SUB_RR,
    SUB_RK,
    SUB_KR,  // and C a constant number, KR the other way round
    MUL_RR,
    MUL_RK,
    MUL_KR,
    DIV_RR,
    DIV_RK,
    MOD_RR,
    MOD_RK,
    EQ_RR,
    EQ_RK,  // comparisons, likewise
    LT_RR,
    LT_RK,
    LE_RR,
    LE_RK,
    END
};
constexpr int QUICK_OP_END = static_cast<int>(QuickOp::END);
static_assert(QUICK_OP_END <= (1 << SIZE_OP));

constexpr Op source_op_of(int op) {
    if (op < OP_COUNT) return static_cast<Op>(op);
    switch (static_cast<QuickOp>(op)) {
    case QuickOp::GETTABLE_KS:
    case QuickOp::GETTABLE_R:
    case QuickOp::GETTABLE_K: return Op::GETTABLE;
    case QuickOp::SETTABLE_KS:
    case QuickOp::SETTABLE_R: return Op::SETTABLE;
    case QuickOp::SELF_KS: return Op::SELF;
    case QuickOp::ADD_RR:
    case QuickOp::ADD_RK:
    case QuickOp::ADD_KR: return Op::ADD;
    case QuickOp::SUB_RR:
    case QuickOp::SUB_RK:
    case QuickOp::SUB_KR: return Op::SUB;
    case QuickOp::MUL_RR:
    case QuickOp::MUL_RK:
    case QuickOp::MUL_KR: return Op::MUL;
    case QuickOp::DIV_RR:
    case QuickOp::DIV_RK: return Op::DIV;
    case QuickOp::MOD_RR:
    case QuickOp::MOD_RK: return Op::MOD;
    case QuickOp::EQ_RR:
    case QuickOp::EQ_RK: return Op::EQ;
    case QuickOp::LT_RR:
    case QuickOp::LT_RK: return Op::LT;
    case QuickOp::LE_RR:
    case QuickOp::LE_RK: return Op::LE;
    default: return static_cast<Op>(op);
    }
}
// The instruction-set opcode of a word of loaded code.
constexpr Op source_op(Instruction i) { return source_op_of(static_cast<int>(i & field_mask(SIZE_OP))); }

constexpr int arg_a(Instruction i) { return static_cast<int>((i >> POS_A) & field_mask(SIZE_A)); }
constexpr int arg_b(Instruction i) { return static_cast<int>((i >> POS_B) & field_mask(SIZE_B)); }
constexpr int arg_c(Instruction i) { return static_cast<int>((i >> POS_C) & field_mask(SIZE_C)); }
constexpr unsigned arg_bx(Instruction i) { return (i >> POS_BX) & field_mask(SIZE_BX); }
constexpr int arg_sbx(Instruction i) { return static_cast<int>(arg_bx(i)) - MAX_ARG_SBX; }

constexpr Instruction make_abc(Op o, int a, int b, int c) {
    return static_cast<Instruction>(o) | (static_cast<uint32_t>(a) << POS_A) | (static_cast<uint32_t>(b) << POS_B) |
           (static_cast<uint32_t>(c) << POS_C);
}
constexpr Instruction make_abx(Op o, int a, unsigned bx) {
    return static_cast<Instruction>(o) | (static_cast<uint32_t>(a) << POS_A) | (bx << POS_BX);
}
constexpr Instruction make_asbx(Op o, int a, int sbx) {
    return make_abx(o, a, static_cast<unsigned>(sbx + MAX_ARG_SBX));
}

constexpr void set_field(Instruction& i, int pos, int size, uint32_t v) {
    i = (i & ~(field_mask(size) << pos)) | ((v & field_mask(size)) << pos);
}
constexpr void set_op(Instruction& i, Op o) { set_field(i, POS_OP, SIZE_OP, static_cast<uint32_t>(o)); }
constexpr void set_arg_a(Instruction& i, int v) { set_field(i, POS_A, SIZE_A, static_cast<uint32_t>(v)); }
constexpr void set_arg_b(Instruction& i, int v) { set_field(i, POS_B, SIZE_B, static_cast<uint32_t>(v)); }
constexpr void set_arg_c(Instruction& i, int v) { set_field(i, POS_C, SIZE_C, static_cast<uint32_t>(v)); }
constexpr void set_arg_bx(Instruction& i, unsigned v) { set_field(i, POS_BX, SIZE_BX, v); }
constexpr void set_arg_sbx(Instruction& i, int v) { set_arg_bx(i, static_cast<unsigned>(v + MAX_ARG_SBX)); }
// The word of loaded code as the instruction set writes it.
constexpr Instruction source_word(Instruction i) {
    set_op(i, source_op(i));
    return i;
}

constexpr bool rk_is_const(int x) { return (x & RK_CONST_BIT) != 0; }
constexpr int rk_index(int x) { return x & ~RK_CONST_BIT; }
constexpr int rk_const(int k) { return k | RK_CONST_BIT; }

static_assert(arg_a(make_abc(Op::MOVE, 255, 511, 511)) == 255);
static_assert(arg_b(make_abc(Op::MOVE, 255, 511, 511)) == 511);
static_assert(arg_c(make_abc(Op::MOVE, 255, 511, 511)) == 511);
static_assert(arg_sbx(make_asbx(Op::JMP, 0, -131071)) == -131071);
static_assert(arg_sbx(make_asbx(Op::JMP, 0, 131072)) == 131072);
static_assert(arg_bx(make_abx(Op::LOADK, 0, 262143)) == 262143);

// Operand kinds in the mode table (luaP_opmodes).
enum class OpArg : uint8_t { N = 0, U = 1, R = 2, K = 3 };
enum class OpFormat : uint8_t { ABC = 0, ABX = 1, ASBX = 2 };

}  // namespace kv

extern "C" const uint8_t luaP_opmodes[];

namespace kv {
inline OpFormat op_format(Op o) { return static_cast<OpFormat>(luaP_opmodes[static_cast<int>(o)] & 3); }
inline OpArg op_b_mode(Op o) { return static_cast<OpArg>((luaP_opmodes[static_cast<int>(o)] >> 4) & 3); }
inline OpArg op_c_mode(Op o) { return static_cast<OpArg>((luaP_opmodes[static_cast<int>(o)] >> 2) & 3); }
inline bool op_sets_a(Op o) { return (luaP_opmodes[static_cast<int>(o)] & 0x40) != 0; }
inline bool op_is_test(Op o) { return (luaP_opmodes[static_cast<int>(o)] & 0x80) != 0; }
}  // namespace kv
