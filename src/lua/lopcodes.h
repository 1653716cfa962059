#ifdef KIVO_NEW_ENGINE
// The new engine: the names the libraries and tools still take from here.
#pragma once
#include "core/opcodes.h"
using kv::Instruction;
enum OpCode { OP_MOVE, OP_LOADK, OP_LOADBOOL, OP_LOADNIL, OP_GETUPVAL, OP_GETGLOBAL, OP_GETTABLE, OP_SETGLOBAL, OP_SETUPVAL, OP_SETTABLE, OP_NEWTABLE, OP_SELF, OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_POW, OP_UNM, OP_NOT, OP_LEN, OP_CONCAT, OP_JMP, OP_EQ, OP_LT, OP_LE, OP_TEST, OP_TESTSET, OP_CALL, OP_TAILCALL, OP_RETURN, OP_FORLOOP, OP_FORPREP, OP_TFORLOOP, OP_SETLIST, OP_CLOSE, OP_CLOSURE, OP_VARARG };
enum OpMode { iABC, iABx, iAsBx };
enum OpArgMask { OpArgN, OpArgU, OpArgR, OpArgK };
constexpr Instruction make_abc(int o, int a, int b, int c) { return kv::make_abc(kv::Op(o), a, b, c); }
constexpr Instruction make_abx(int o, int a, unsigned bx) { return kv::make_abx(kv::Op(o), a, bx); }
constexpr Instruction make_asbx(int o, int a, int sbx) { return kv::make_asbx(kv::Op(o), a, sbx); }
constexpr OpCode inst_op(Instruction i) { return OpCode(kv::op_of(i)); }
constexpr int inst_a(Instruction i) { return kv::arg_a(i); }
constexpr int inst_b(Instruction i) { return kv::arg_b(i); }
constexpr int inst_c(Instruction i) { return kv::arg_c(i); }
constexpr int inst_bx(Instruction i) { return int(kv::arg_bx(i)); }
constexpr int inst_sbx(Instruction i) { return kv::arg_sbx(i); }
using kv::rk_const;
inline OpMode op_format(OpCode o) { return OpMode(kv::op_format(kv::Op(o))); }
inline OpArgMask op_bmode(OpCode o) { return OpArgMask(kv::op_b_mode(kv::Op(o))); }
#else
// Instruction encoding of the virtual machine.
//
//   bits 0..5 opcode | 6..13 A | 14..22 C | 23..31 B ; Bx = bits 14..31
//   sBx = Bx - 131071
// The numbering and the operand modes are those of the chunk format, so a
// chunk produced by another writer for this format runs unchanged.
#pragma once
#include "lobject.h"

enum OpCode {
    OP_MOVE, OP_LOADK, OP_LOADBOOL, OP_LOADNIL, OP_GETUPVAL, OP_GETGLOBAL,
    OP_GETTABLE, OP_SETGLOBAL, OP_SETUPVAL, OP_SETTABLE, OP_NEWTABLE, OP_SELF,
    OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_POW, OP_UNM, OP_NOT, OP_LEN,
    OP_CONCAT, OP_JMP, OP_EQ, OP_LT, OP_LE, OP_TEST, OP_TESTSET, OP_CALL,
    OP_TAILCALL, OP_RETURN, OP_FORLOOP, OP_FORPREP, OP_TFORLOOP, OP_SETLIST,
    OP_CLOSE, OP_CLOSURE, OP_VARARG
};
constexpr int NUM_OPCODES = OP_VARARG + 1;

constexpr int SIZE_OP = 6, SIZE_A = 8, SIZE_B = 9, SIZE_C = 9, SIZE_BX = 18;
constexpr int POS_OP = 0, POS_A = 6, POS_C = 14, POS_B = 23, POS_BX = 14;
constexpr int MAXARG_A = (1 << SIZE_A) - 1;
constexpr int MAXARG_B = (1 << SIZE_B) - 1;
constexpr int MAXARG_C = (1 << SIZE_C) - 1;
constexpr int MAXARG_Bx = (1 << SIZE_BX) - 1;
constexpr int MAXARG_sBx = MAXARG_Bx >> 1;   // 131071

constexpr inline OpCode inst_op(Instruction i) { return OpCode(i & 0x3F); }
constexpr inline int inst_a(Instruction i) { return int((i >> POS_A) & 0xFF); }
constexpr inline int inst_b(Instruction i) { return int(i >> POS_B); }
constexpr inline int inst_c(Instruction i) { return int((i >> POS_C) & 0x1FF); }
constexpr inline int inst_bx(Instruction i) { return int(i >> POS_BX); }
constexpr inline int inst_sbx(Instruction i) { return int(i >> POS_BX) - MAXARG_sBx; }

inline void inst_set_op(Instruction& i, int v) { i = (i & ~0x3Fu) | Instruction(v); }
inline void inst_set_a(Instruction& i, int v) { i = (i & ~(0xFFu << POS_A)) | (Instruction(v) << POS_A); }
inline void inst_set_b(Instruction& i, int v) { i = (i & ~(0x1FFu << POS_B)) | (Instruction(v) << POS_B); }
inline void inst_set_c(Instruction& i, int v) { i = (i & ~(0x1FFu << POS_C)) | (Instruction(v) << POS_C); }
inline void inst_set_bx(Instruction& i, int v) { i = (i & 0x3FFFu) | (Instruction(v) << POS_BX); }
inline void inst_set_sbx(Instruction& i, int v) { inst_set_bx(i, v + MAXARG_sBx); }

constexpr inline Instruction make_abc(int op, int a, int b, int c) {
    return Instruction(op) | (Instruction(a) << POS_A) | (Instruction(b) << POS_B) | (Instruction(c) << POS_C);
}
constexpr inline Instruction make_abx(int op, int a, int bx) {
    return Instruction(op) | (Instruction(a) << POS_A) | (Instruction(bx) << POS_BX);
}
constexpr inline Instruction make_asbx(int op, int a, int sbx) { return make_abx(op, a, sbx + MAXARG_sBx); }

// RK operands: bit 8 set selects constant (x - 256).
constexpr int RK_BIT = 1 << (SIZE_B - 1);
constexpr int MAXINDEXRK = RK_BIT - 1;
constexpr inline bool rk_isk(int x) { return (x & RK_BIT) != 0; }
constexpr inline int rk_index(int x) { return x & ~RK_BIT; }
constexpr inline int rk_const(int k) { return k | RK_BIT; }
constexpr int NO_REG = MAXARG_A;

// Operand modes (luaP_opmodes): bit 7 test, bit 6 sets A, bits 4-5 B kind,
// bits 2-3 C kind, bits 0-1 format.
enum OpMode { iABC = 0, iABx = 1, iAsBx = 2 };
enum OpArgMask { OpArgN = 0, OpArgU = 1, OpArgR = 2, OpArgK = 3 };
extern "C" const lu_byte luaP_opmodes[NUM_OPCODES];
extern "C" const char* const luaP_opnames[NUM_OPCODES + 1];
inline OpMode op_format(int op) { return OpMode(luaP_opmodes[op] & 3); }
inline OpArgMask op_bmode(int op) { return OpArgMask((luaP_opmodes[op] >> 4) & 3); }
inline OpArgMask op_cmode(int op) { return OpArgMask((luaP_opmodes[op] >> 2) & 3); }
inline bool op_sets_a(int op) { return (luaP_opmodes[op] & (1 << 6)) != 0; }
inline bool op_is_test(int op) { return (luaP_opmodes[op] & (1 << 7)) != 0; }

constexpr int LFIELDS_PER_FLUSH = 50;
#endif  // KIVO_NEW_ENGINE
