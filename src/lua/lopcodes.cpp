// Opcode names and operand modes.
#include "lopcodes.h"

// Describes the instruction set as two tables indexed by opcode number: the printable name, and
// one byte that packs the operand modes. Both rows follow the order of enum OpCode, so an opcode
// added, removed or moved there must change at the same place in both tables. The name table has
// one extra null entry, which lets a reader stop without knowing NUM_OPCODES.
extern "C" const char* const luaP_opnames[NUM_OPCODES + 1] = {
    "MOVE", "LOADK", "LOADBOOL", "LOADNIL", "GETUPVAL", "GETGLOBAL", "GETTABLE",
    "SETGLOBAL", "SETUPVAL", "SETTABLE", "NEWTABLE", "SELF", "ADD", "SUB", "MUL",
    "DIV", "MOD", "POW", "UNM", "NOT", "LEN", "CONCAT", "JMP", "EQ", "LT", "LE",
    "TEST", "TESTSET", "CALL", "TAILCALL", "RETURN", "FORLOOP", "FORPREP",
    "TFORLOOP", "SETLIST", "CLOSE", "CLOSURE", "VARARG", nullptr};

namespace {
// Layout from the top bit down: t in bit 7, a in bit 6, b in bits 4-5, c in bits 2-3, m in bits
// 0-1. MOVE gives 0x40 | 0x20 = 0x60, and EQ gives 0x80 | 0x30 | 0x0C = 0xBC.
constexpr lu_byte mode(int t, int a, OpArgMask b, OpArgMask c, OpMode m) {
    return lu_byte((t << 7) | (a << 6) | (int(b) << 4) | (int(c) << 2) | int(m));
}
}  // namespace

// The t bit is set for the comparisons, TEST, TESTSET and TFORLOOP, and clear in the other rows.
extern "C" const lu_byte luaP_opmodes[NUM_OPCODES] = {
    mode(0, 1, OpArgR, OpArgN, iABC),   // MOVE
    mode(0, 1, OpArgK, OpArgN, iABx),   // LOADK
    mode(0, 1, OpArgU, OpArgU, iABC),   // LOADBOOL
    mode(0, 1, OpArgR, OpArgN, iABC),   // LOADNIL
    mode(0, 1, OpArgU, OpArgN, iABC),   // GETUPVAL
    mode(0, 1, OpArgK, OpArgN, iABx),   // GETGLOBAL
    mode(0, 1, OpArgR, OpArgK, iABC),   // GETTABLE
    mode(0, 0, OpArgK, OpArgN, iABx),   // SETGLOBAL
    mode(0, 0, OpArgU, OpArgN, iABC),   // SETUPVAL
    mode(0, 0, OpArgK, OpArgK, iABC),   // SETTABLE
    mode(0, 1, OpArgU, OpArgU, iABC),   // NEWTABLE
    mode(0, 1, OpArgR, OpArgK, iABC),   // SELF
    mode(0, 1, OpArgK, OpArgK, iABC),   // ADD
    mode(0, 1, OpArgK, OpArgK, iABC),   // SUB
    mode(0, 1, OpArgK, OpArgK, iABC),   // MUL
    mode(0, 1, OpArgK, OpArgK, iABC),   // DIV
    mode(0, 1, OpArgK, OpArgK, iABC),   // MOD
    mode(0, 1, OpArgK, OpArgK, iABC),   // POW
    mode(0, 1, OpArgR, OpArgN, iABC),   // UNM
    mode(0, 1, OpArgR, OpArgN, iABC),   // NOT
    mode(0, 1, OpArgR, OpArgN, iABC),   // LEN
    mode(0, 1, OpArgR, OpArgR, iABC),   // CONCAT
    mode(0, 0, OpArgR, OpArgN, iAsBx),  // JMP
    mode(1, 0, OpArgK, OpArgK, iABC),   // EQ
    mode(1, 0, OpArgK, OpArgK, iABC),   // LT
    mode(1, 0, OpArgK, OpArgK, iABC),   // LE
    mode(1, 1, OpArgR, OpArgU, iABC),   // TEST
    mode(1, 1, OpArgR, OpArgU, iABC),   // TESTSET
    mode(0, 1, OpArgU, OpArgU, iABC),   // CALL
    mode(0, 1, OpArgU, OpArgU, iABC),   // TAILCALL
    mode(0, 0, OpArgU, OpArgN, iABC),   // RETURN
    mode(0, 1, OpArgR, OpArgN, iAsBx),  // FORLOOP
    mode(0, 1, OpArgR, OpArgN, iAsBx),  // FORPREP
    mode(1, 0, OpArgN, OpArgU, iABC),   // TFORLOOP
    mode(0, 0, OpArgU, OpArgU, iABC),   // SETLIST
    mode(0, 0, OpArgN, OpArgN, iABC),   // CLOSE
    mode(0, 1, OpArgU, OpArgN, iABx),   // CLOSURE
    mode(0, 1, OpArgU, OpArgN, iABC),   // VARARG
};
