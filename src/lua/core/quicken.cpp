// The rewrite of complete code into specialised opcodes.
//
// Only the opcode field changes, so every operand keeps its place and its
// meaning, and each specialised handler does what the general one would
// for the operand kinds the rewrite saw: a constant's kind never changes,
// and a register operand stays a register. Words that are not instructions
// (the upvalue descriptions after CLOSURE, the block number after a
// SETLIST with C = 0) are stepped over, never rewritten.
#include "quicken.h"
#include "value.h"

namespace kv {

namespace {

bool const_string(const Proto* p, int rk) { return rk_is_const(rk) && is_string(&p->consts[rk_index(rk)]); }
bool const_number(const Proto* p, int rk) { return rk_is_const(rk) && is_number(&p->consts[rk_index(rk)]); }

// The specialised form of an arithmetic or comparison instruction, from
// its family's first opcode (RR, then RK, then KR where the family has
// it); 0 when the operands fit none of them.
int operand_pair(const Proto* p, Instruction i, QuickOp rr, bool has_kr) {
    int b = arg_b(i), c = arg_c(i);
    int first = static_cast<int>(rr);
    if (!rk_is_const(b)) {
        if (!rk_is_const(c)) return first;
        return const_number(p, c) ? first + 1 : 0;
    }
    return has_kr && !rk_is_const(c) && const_number(p, b) ? first + 2 : 0;
}

int quick_op(const Proto* p, Instruction i) {
    switch (op_of(i)) {
    case Op::GETTABLE:
        if (!rk_is_const(arg_c(i))) return static_cast<int>(QuickOp::GETTABLE_R);
        return static_cast<int>(const_string(p, arg_c(i)) ? QuickOp::GETTABLE_KS : QuickOp::GETTABLE_K);
    case Op::SETTABLE:
        if (!rk_is_const(arg_b(i))) return static_cast<int>(QuickOp::SETTABLE_R);
        return const_string(p, arg_b(i)) ? static_cast<int>(QuickOp::SETTABLE_KS) : 0;
    case Op::SELF: return const_string(p, arg_c(i)) ? static_cast<int>(QuickOp::SELF_KS) : 0;
    case Op::ADD: return operand_pair(p, i, QuickOp::ADD_RR, true);
    case Op::SUB: return operand_pair(p, i, QuickOp::SUB_RR, true);
    case Op::MUL: return operand_pair(p, i, QuickOp::MUL_RR, true);
    case Op::DIV: return operand_pair(p, i, QuickOp::DIV_RR, false);
    case Op::MOD: return operand_pair(p, i, QuickOp::MOD_RR, false);
    case Op::EQ: return operand_pair(p, i, QuickOp::EQ_RR, false);
    case Op::LT: return operand_pair(p, i, QuickOp::LT_RR, false);
    case Op::LE: return operand_pair(p, i, QuickOp::LE_RR, false);
    default: return 0;
    }
}

}  // namespace

void quicken_code(Proto* p) {
    for (int pc = 0; pc < p->code_size; pc++) {
        Instruction& i = p->code[pc];
        Op op = op_of(i);
        if (op == Op::CLOSURE) {
            pc += p->protos[arg_bx(i)]->upvalue_count;
        } else if (op == Op::SETLIST && arg_c(i) == 0) {
            pc++;
        } else if (int q = quick_op(p, i)) {
            set_field(i, POS_OP, SIZE_OP, static_cast<uint32_t>(q));
        }
    }
}

}  // namespace kv
