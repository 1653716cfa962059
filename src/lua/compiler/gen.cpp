// Code generation: walks an expression tree toward a destination (a given
// register, the next free one, a constant-or-register operand, n registers
// at the top, or a branch). Operands that were placed while parsing (the
// left side of a binary operator, an indexed object and its key, a call's
// registers) are only read here; leaves (constants, locals, globals,
// upvalues, '...') produce their code now, straight into the destination.
#include "parser.h"

namespace kv {

namespace {

bool is_constant(NK k) { return k <= NK::String; }

}  // namespace

void Parser::set_results(Expr* e, int n) {
    if (e->kind == NK::Call) set_arg_c(fs->f->code[e->call.pc], n + 1);
}

int Parser::gen_value(Expr* e, int dest) {
    int line = e->line;
    auto target = [&]() {
        if (dest == kNext) {
            dest = fs->free_reg;
            reserve(1);
        }
        return dest;
    };
    switch (e->kind) {
    case NK::Nil: {
        int d = target();
        emit_nil(d, 1, line);
        return d;
    }
    case NK::True:
    case NK::False: emit_abc(Op::LOADBOOL, target(), e->kind == NK::True, 0, line); return dest;
    case NK::Number: emit_loadk(target(), const_number(e->num), line); return dest;
    case NK::String: emit_loadk(target(), const_string(e->str), line); return dest;
    case NK::Vararg: emit_abc(Op::VARARG, target(), 2, 0, line); return dest;
    case NK::Local:
        if (dest == kNext)
            emit_abc(Op::MOVE, target(), e->reg, 0, line);
        else if (dest != e->reg)
            emit_abc(Op::MOVE, dest, e->reg, 0, line);
        return dest;
    case NK::Call:
        set_results(e, 1);
        e->kind = NK::Reg;
        e->reg = e->call.base;
        [[fallthrough]];
    case NK::Reg: {
        int r = e->reg;
        free_reg(r);
        target();
        if (dest != r) emit_abc(Op::MOVE, dest, r, 0, line);
        return dest;
    }
    case NK::Upval: emit_abc(Op::GETUPVAL, target(), e->index, 0, line); return dest;
    case NK::Global: emit_abx(Op::GETGLOBAL, target(), unsigned(e->index), line); return dest;
    case NK::Index:
        free_two(e->ix.obj, e->ix.key);
        emit_abc(Op::GETTABLE, target(), e->ix.obj, e->ix.key, line);
        return dest;
    case NK::Binary: {
        int r = gen_rk(e->bin.r);
        int l = gen_rk(e->bin.l);
        free_two(l, r);
        emit_abc(e->op, target(), l, r, line);
        return dest;
    }
    case NK::Compare: {
        int r = gen_rk(e->bin.r);
        int l = gen_rk(e->bin.l);
        free_two(l, r);
        int d = target();
        emit_abc(e->op, e->cond, l, r, line);
        int j = emit_jump(line);
        emit_abc(Op::LOADBOOL, d, 0, 1, line);
        set_jump(j, here_target());
        emit_abc(Op::LOADBOOL, d, 1, 0, line);
        return d;
    }
    case NK::Unary: {
        Expr* x = e->bin.l;
        if (e->op == Op::NOT && x->kind == NK::Compare) {
            x->cond = !x->cond;
            return gen_value(x, dest);
        }
        int s = gen_any(x);
        free_reg(s);
        emit_abc(e->op, target(), s, 0, line);
        return dest;
    }
    case NK::Concat: {
        int last = gen_value(e->cat.last, kNext);
        for (int r = last; r >= e->cat.first; r--) free_reg(r);
        emit_abc(Op::CONCAT, target(), e->cat.first, last, line);
        return dest;
    }
    case NK::And:
    case NK::Or: {
        int d = gen_value(e->logic.r, dest);
        bind_value(e->logic.jumps, d, e->kind == NK::Or);
        return d;
    }
    }
    return dest;
}

int Parser::gen_any(Expr* e) {
    switch (e->kind) {
    case NK::Local: return e->reg;
    case NK::Reg: return e->reg;
    case NK::Call:
        set_results(e, 1);
        e->kind = NK::Reg;
        e->reg = e->call.base;
        return e->reg;
    default: return gen_value(e, kNext);
    }
}

int Parser::gen_rk(Expr* e) {
    int k;
    switch (e->kind) {
    case NK::Nil: k = const_nil(); break;
    case NK::True: k = const_bool(true); break;
    case NK::False: k = const_bool(false); break;
    case NK::Number: k = const_number(e->num); break;
    case NK::String: k = const_string(e->str); break;
    default: return gen_any(e);
    }
    if (k <= MAX_RK_INDEX) return k | RK_CONST_BIT;
    int r = fs->free_reg;
    reserve(1);
    emit_loadk(r, k, e->line);
    return r;
}

void Parser::gen_multi(Expr* e, int n) {
    int first = fs->free_reg;
    if (!multi(e)) {
        gen_value(e, kNext);
        if (n > 1) {
            emit_nil(fs->free_reg, n - 1, e->line);
            reserve(n - 1);
        }
        return;
    }
    if (e->kind == NK::Call) {
        first = e->call.base;
        set_results(e, n);
        fs->free_reg = first;
    } else {
        emit_abc(Op::VARARG, first, n + 1, 0, e->line);
    }
    reserve(n > 1 ? n : 1);
}

void Parser::gen_branch(Expr* e, bool jump_if, Label& target, bool keep_value) {
    int line = e->line;
    switch (e->kind) {
    case NK::Nil:
    case NK::False:
    case NK::True:
    case NK::Number:
    case NK::String: {
        bool truthy = !(e->kind == NK::Nil || e->kind == NK::False);
        if (truthy != jump_if) return;  // never jumps
        // A jump taken with the value of the constant: a plain JMP stands for
        // true or false only, so other constants go through a register.
        if (!keep_value || e->kind == NK::True || e->kind == NK::False) {
            add_jump(target, emit_jump(line));
            return;
        }
        break;
    }
    case NK::Compare: {
        int r = gen_rk(e->bin.r);
        int l = gen_rk(e->bin.l);
        free_two(l, r);
        emit_abc(e->op, jump_if ? e->cond : !e->cond, l, r, line);
        add_jump(target, emit_jump(line));
        return;
    }
    case NK::Unary:
        if (e->op == Op::NOT) {
            gen_branch(e->bin.l, !jump_if, target, false);
            return;
        }
        break;
    case NK::And:
    case NK::Or: {
        bool decides = e->kind == NK::Or;  // the sense in which the left side's jumps leave
        if (jump_if == decides) {
            // The left side's jumps carry its value; where the target wants
            // none (under a 'not', or a plain condition) they become tests.
            if (!keep_value) drop_values(e->logic.jumps);
            merge(target, e->logic.jumps);
            gen_branch(e->logic.r, jump_if, target, keep_value);
        } else {
            gen_branch(e->logic.r, jump_if, target, keep_value);
            bind_here(e->logic.jumps);
        }
        return;
    }
    default: break;
    }
    int s = gen_any(e);
    free_reg(s);
    if (keep_value)
        emit_abc(Op::TESTSET, UNSET_REG, s, jump_if, line);
    else
        emit_abc(Op::TEST, s, 0, jump_if, line);
    add_jump(target, emit_jump(line));
}

void Parser::gen_discard(Expr* e) {
    int before = fs->free_reg;
    gen_value(e, kNext);
    fs->free_reg = before;
}

void Parser::place_operand(Expr* e) {
    if (is_constant(e->kind) || e->kind == NK::Local || e->kind == NK::Reg) return;
    int r = gen_any(e);
    e->kind = NK::Reg;
    e->reg = r;
}

}  // namespace kv
