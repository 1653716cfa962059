// The operand mode table of the instruction set: one byte per opcode.
#include "opcodes.h"

namespace {
constexpr uint8_t mode(int test, int sets_a, kv::OpArg b, kv::OpArg c, kv::OpFormat f) {
    return static_cast<uint8_t>((test << 7) | (sets_a << 6) | (static_cast<int>(b) << 4) | (static_cast<int>(c) << 2) |
                                static_cast<int>(f));
}
using kv::OpArg;
using kv::OpFormat;
constexpr auto N = OpArg::N, U = OpArg::U, R = OpArg::R, K = OpArg::K;
constexpr auto ABC = OpFormat::ABC, ABX = OpFormat::ABX, ASBX = OpFormat::ASBX;
}

extern "C" const uint8_t luaP_opmodes[kv::OP_COUNT] = {
    mode(0, 1, R, N, ABC),   // MOVE
    mode(0, 1, K, N, ABX),   // LOADK
    mode(0, 1, U, U, ABC),   // LOADBOOL
    mode(0, 1, R, N, ABC),   // LOADNIL
    mode(0, 1, U, N, ABC),   // GETUPVAL
    mode(0, 1, K, N, ABX),   // GETGLOBAL
    mode(0, 1, R, K, ABC),   // GETTABLE
    mode(0, 0, K, N, ABX),   // SETGLOBAL
    mode(0, 0, U, N, ABC),   // SETUPVAL
    mode(0, 0, K, K, ABC),   // SETTABLE
    mode(0, 1, U, U, ABC),   // NEWTABLE
    mode(0, 1, R, K, ABC),   // SELF
    mode(0, 1, K, K, ABC),   // ADD
    mode(0, 1, K, K, ABC),   // SUB
    mode(0, 1, K, K, ABC),   // MUL
    mode(0, 1, K, K, ABC),   // DIV
    mode(0, 1, K, K, ABC),   // MOD
    mode(0, 1, K, K, ABC),   // POW
    mode(0, 1, R, N, ABC),   // UNM
    mode(0, 1, R, N, ABC),   // NOT
    mode(0, 1, R, N, ABC),   // LEN
    mode(0, 1, R, R, ABC),   // CONCAT
    mode(0, 0, R, N, ASBX),  // JMP
    mode(1, 0, K, K, ABC),   // EQ
    mode(1, 0, K, K, ABC),   // LT
    mode(1, 0, K, K, ABC),   // LE
    mode(1, 1, R, U, ABC),   // TEST
    mode(1, 1, R, U, ABC),   // TESTSET
    mode(0, 1, U, U, ABC),   // CALL
    mode(0, 1, U, U, ABC),   // TAILCALL
    mode(0, 0, U, N, ABC),   // RETURN
    mode(0, 1, R, N, ASBX),  // FORLOOP
    mode(0, 1, R, N, ASBX),  // FORPREP
    mode(1, 0, N, U, ABC),   // TFORLOOP
    mode(0, 0, U, U, ABC),   // SETLIST
    mode(0, 0, N, N, ABC),   // CLOSE
    mode(0, 1, U, N, ABX),   // CLOSURE
    mode(0, 1, U, N, ABC),   // VARARG
};
