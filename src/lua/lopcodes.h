// The instruction encoding under the names the engine's tests use; the
// engine itself uses core/opcodes.h.
#pragma once
#include "core/opcodes.h"
using kv::Instruction;
// Gives plain names to the instruction helpers of namespace kv by casting numbers in both
// directions. Nothing is translated on the way, so the enumerators here must have the same values
// as their kv counterparts.
enum OpCode { OP_MOVE, OP_LOADK, OP_LOADBOOL, OP_LOADNIL, OP_GETUPVAL, OP_GETGLOBAL, OP_GETTABLE, OP_SETGLOBAL, OP_SETUPVAL, OP_SETTABLE, OP_NEWTABLE, OP_SELF, OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_POW, OP_UNM, OP_NOT, OP_LEN, OP_CONCAT, OP_JMP, OP_EQ, OP_LT, OP_LE, OP_TEST, OP_TESTSET, OP_CALL, OP_TAILCALL, OP_RETURN, OP_FORLOOP, OP_FORPREP, OP_TFORLOOP, OP_SETLIST, OP_CLOSE, OP_CLOSURE, OP_VARARG };
enum OpMode { iABC, iABx, iAsBx };
// OpArgK is 3, the largest value that fits the two-bit fields luaP_opmodes packs these into.
enum OpArgMask { OpArgN, OpArgU, OpArgR, OpArgK };
// Operands are passed on unchecked here, so a caller must keep them within the width of their
// fields.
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
