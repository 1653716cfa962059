// Code generator: emits instructions for the parser.
#pragma once
#include "llex.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lparser.h"

// Ends a jump list. As an offset, -1 would make a jump target itself, which leaves it free to
// serve as a marker.
constexpr int NO_JUMP = -1;

// Binary operators; the arithmetic ones are in opcode order.
enum BinOpr {
    OPR_ADD, OPR_SUB, OPR_MUL, OPR_DIV, OPR_MOD, OPR_POW,
    OPR_CONCAT,
    OPR_NE, OPR_EQ, OPR_LT, OPR_LE, OPR_GT, OPR_GE,
    OPR_AND, OPR_OR,
    OPR_NOBINOPR
};

enum UnOpr { OPR_MINUS, OPR_NOT, OPR_LEN, OPR_NOUNOPR };

// Valid only while u.s.info is an instruction index, as for calls, varargs and relocatable
// results. Emitting code may reallocate the array, so do not keep the reference across an emit.
inline Instruction& getcode(FuncState* fs, const expdesc* e) { return fs->f->code[e->u.s.info]; }
int luaK_codeABC(FuncState* fs, OpCode o, int a, int b, int c);
int luaK_codeABx(FuncState* fs, OpCode o, int a, unsigned bx);
// Adding MAXARG_sBx stores the signed offset as a non-negative number; NO_JUMP becomes MAXARG_sBx
// - 1.
inline int luaK_codeAsBx(FuncState* fs, OpCode o, int a, int sbx) { return luaK_codeABx(fs, o, a, unsigned(sbx + MAXARG_sBx)); }
inline void luaK_setmultret(FuncState* fs, expdesc* e);

void luaK_fixline(FuncState* fs, int line);
void luaK_nil(FuncState* fs, int from, int n);
void luaK_reserveregs(FuncState* fs, int n);
void luaK_checkstack(FuncState* fs, int n);
int luaK_stringK(FuncState* fs, TString* s);
int luaK_numberK(FuncState* fs, lua_Number r);
void luaK_dischargevars(FuncState* fs, expdesc* e);
int luaK_exp2anyreg(FuncState* fs, expdesc* e);
void luaK_exp2nextreg(FuncState* fs, expdesc* e);
void luaK_exp2val(FuncState* fs, expdesc* e);
int luaK_exp2RK(FuncState* fs, expdesc* e);
void luaK_self(FuncState* fs, expdesc* e, expdesc* key);
void luaK_indexed(FuncState* fs, expdesc* t, expdesc* k);
void luaK_goiftrue(FuncState* fs, expdesc* e);
void luaK_storevar(FuncState* fs, expdesc* var, expdesc* e);
void luaK_setreturns(FuncState* fs, expdesc* e, int nresults);
void luaK_setoneret(FuncState* fs, expdesc* e);
// The returned index is also a one-element jump list, ready for luaK_concat or a patch function.
int luaK_jump(FuncState* fs);
void luaK_ret(FuncState* fs, int first, int nret);
void luaK_patchlist(FuncState* fs, int list, int target);
void luaK_patchtohere(FuncState* fs, int list);
void luaK_concat(FuncState* fs, int* l1, int l2);
int luaK_getlabel(FuncState* fs);
void luaK_prefix(FuncState* fs, UnOpr op, expdesc* v);
// Call this between the two operands and luaK_posfix after the second, with the same operator and
// left descriptor.
void luaK_infix(FuncState* fs, BinOpr op, expdesc* v);
void luaK_posfix(FuncState* fs, BinOpr op, expdesc* v1, expdesc* v2);
void luaK_setlist(FuncState* fs, int base, int nelems, int tostore);
// Does not return, so callers need no recovery path after it.
[[noreturn]] void luaK_limiterror(FuncState* fs, const char* msg);

// Leaves the result count open, so the call or vararg expression yields all its values.
inline void luaK_setmultret(FuncState* fs, expdesc* e) { luaK_setreturns(fs, e, LUA_MULTRET); }
