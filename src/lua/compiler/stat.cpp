// Statements, compiled as they are parsed, and the scopes they open: blocks
// and loops with their break labels; assignments and returns.
#include "parser.h"
#include <string.h>

namespace kv {

namespace {

// Only the token is looked at, not the construct it belongs to: an `until` also ends an `if` body,
// and the caller's expect_closing then reports it. return_stat uses the same test to see that no
// values follow.
bool ends_block(int tk) { return tk == TK_ELSE || tk == TK_ELSEIF || tk == TK_END || tk == TK_UNTIL || tk == TK_EOS; }

// A parenthesized variable keeps its kind, so paren is tested too: `(a) = 1` is refused although
// `a` alone is a target.
bool assignable(const Expr* e) {
    return !e->paren && (e->kind == NK::Local || e->kind == NK::Upval || e->kind == NK::Global || e->kind == NK::Index);
}

}  // namespace

// Tests the current token without consuming it, so check_name can still read the name's string
// before it moves on.
void Parser::expect(int kind) {
    if (lex.tok.kind != kind) {
        char buf[16];
        lex.syntax_error(lua_pushfstring(L, "'%s' expected", Lexer::kind_text(kind, buf)));
    }
}

void Parser::check(int kind) {
    expect(kind);
    lex.next();
}

// The opening keyword and its line are named only when the error is on another line; for a
// construct on one line the short message of expect is enough.
void Parser::expect_closing(int what, int who, int line) {
    if (lex.test_next(what)) return;
    if (line == lex.line) expect(what);
    char b1[16], b2[16];
    lex.syntax_error(lua_pushfstring(L,
                                     "'%s' expected (to close '%s' at line %d)",
                                     Lexer::kind_text(what, b1),
                                     Lexer::kind_text(who, b2),
                                     line));
}

String* Parser::check_name() {
    expect(TK_NAME);
    String* s = lex.tok.str;
    lex.next();
    return s;
}

// ---- statements ----

void Parser::block_body() {
    enter_level();
    bool last = false;
    Arena::Mark m = arena.mark();
    // After `return` or `break` the loop stops whatever comes next, so a further statement is met
    // by the caller's check for the closing token and is an error there.
    while (!last && !ends_block(lex.tok.kind)) {
        last = statement();
        lex.test_next(';');
        // Drops the statement's temporaries. Locals it declared survive, since activating them
        // raised active_locals.
        fs->free_reg = fs->active_locals;
        // Rewinding to the same mark after each statement lets the next one reuse its nodes; no
        // Expr pointer may be kept from one statement to the next.
        arena.rewind(m);
    }
    leave_level();
}

static void block(Parser* P) {
    BlockScope b;
    P->enter_block(b, false);
    P->block_body();
    P->leave_block();
}

// Returns true for `return` and `break`, which must be the last statement of their block.
bool Parser::statement() {
    int line = lex.line;
    switch (lex.tok.kind) {
    case TK_IF: if_stat(line); return false;
    case TK_WHILE: while_stat(line); return false;
    case TK_DO:
        lex.next();
        block(this);
        expect_closing(TK_END, TK_DO, line);
        return false;
    case TK_FOR: for_stat(line); return false;
    case TK_REPEAT: repeat_stat(line); return false;
    case TK_FUNCTION: func_stat(line); return false;
    case TK_LOCAL:
        lex.next();
        if (lex.test_next(TK_FUNCTION))
            local_func();
        else
            local_stat();
        return false;
    case TK_RETURN:
        lex.next();
        return_stat();
        return true;
    case TK_BREAK:
        lex.next();
        close_upvalues_for_break();
        return true;
    default: expr_stat(); return false;
    }
}

// next_test gathers the false exits of the current condition, exits the jumps that end each taken
// branch. In `if a then A elseif b then B end`, a false `a` lands on the test of `b`, A ends with
// a jump to exits, and B falls through. With no `else`, the false exit of `b` is merged into
// exits.
void Parser::if_stat(int line) {
    Label exits;
    Label next_test;
    do {  // IF or ELSEIF cond THEN block
        lex.next();
        Arena::Mark m = arena.mark();
        Expr* cond = expr();
        check(TK_THEN);
        gen_branch(cond, false, next_test, false);
        arena.rewind(m);
        block(this);
        // A jump over the rest is needed only if another branch follows; the last one already
        // stands at the end.
        if (lex.tok.kind == TK_ELSE || lex.tok.kind == TK_ELSEIF) {
            add_jump(exits, emit_jump(lex.last_line));
            bind_here(next_test);
        }
    } while (lex.tok.kind == TK_ELSEIF);
    if (lex.test_next(TK_ELSE))
        block(this);
    else
        merge(exits, next_test);
    expect_closing(TK_END, TK_IF, line);
    bind_here(exits);
}

void Parser::while_stat(int line) {
    lex.next();
    // Taken before the condition is compiled, so the jump back evaluates it again on each round.
    int start = here_target();
    Expr* cond = expr();
    Label exit;
    gen_branch(cond, false, exit, false);
    BlockScope loop;
    enter_block(loop, true);
    check(TK_DO);
    block(this);
    jump_to(start, lex.last_line);
    expect_closing(TK_END, TK_WHILE, line);
    // Left only after the jump back, so the end of the loop's scope and the false exit both lie
    // behind the loop.
    leave_block();
    bind_here(exit);
}

void Parser::repeat_stat(int line) {
    int start = here_target();
    // Two scopes: the outer is the loop, the inner holds the body's locals and stays open across
    // the condition.
    BlockScope loop, scope;
    enter_block(loop, true);
    enter_block(scope, false);
    lex.next();
    block_body();
    expect_closing(TK_UNTIL, TK_REPEAT, line);
    Expr* cond = expr();  // sees the body's locals
    // Tested only after the condition is compiled, because a function inside the condition may
    // capture a body local as well.
    if (!scope.captured) {
        Label again;
        gen_branch(cond, false, again, false);
        patch_to(again, start);
        leave_block();
    } else {
        // each way out of the body closes its captured locals
        Label done;
        gen_branch(cond, true, done, false);
        emit_abc(Op::CLOSE, scope.active_locals, 0, 0, lex.last_line);
        jump_to(start, lex.last_line);
        bind_here(done);
        leave_block();
    }
    leave_block();
}

void Parser::for_stat(int line) {
    lex.next();
    BlockScope loop;
    enter_block(loop, true);
    String* var = check_name();
    if (lex.tok.kind == '=')
        for_num(var, line);
    else if (lex.tok.kind == ',' || lex.tok.kind == TK_IN)
        for_in(var, line);
    else
        lex.syntax_error("'=' or 'in' expected");
    expect_closing(TK_END, TK_FOR, line);
    leave_block();
}

// Uses four registers in a row: index at base, limit at base+1, step at base+2, the visible
// variable at base+3. The locals are declared here but activated in for_body, so in `for i = i,
// 10` the start value reads an outer `i`.
void Parser::for_num(String* var, int line) {
    int base = fs->free_reg;
    declare_local("(for index)", 0);
    declare_local("(for limit)", 1);
    declare_local("(for step)", 2);
    declare_local(var, 3);
    check('=');
    Arena::Mark m = arena.mark();
    gen_next(expr());
    arena.rewind(m);
    check(',');
    gen_next(expr());
    arena.rewind(m);
    if (lex.test_next(',')) {
        gen_next(expr());
        arena.rewind(m);
    } else {
        int r = fs->free_reg;
        emit_loadk(r, const_number(1), lex.last_line);
        reserve(1);
    }
    for_body(base, line, 1, true);
}

void Parser::for_in(String* first, int line) {
    int base = fs->free_reg;
    declare_local("(for generator)", 0);
    declare_local("(for state)", 1);
    declare_local("(for control)", 2);
    declare_local(first, 3);
    int nvars = 1;
    while (lex.test_next(',')) declare_local(check_name(), 3 + nvars++);
    check(TK_IN);
    Expr* last;
    int nexps = expr_list_to_top(&last);
    // Exactly three control values are needed. In `for k, v in pairs(t)` there is one expression,
    // and its call is adjusted to supply all three.
    adjust(3, nexps, last);
    // TFORLOOP calls the generator at base+3..base+5, whatever the number
    // of loop variables or the needs of the body: the frame must hold them.
    need_frame(3);
    for_body(base, line, nvars, false);
}

// The prep instruction jumps forward to the loop instruction at the bottom, which jumps back to
// start, so the test runs before the first round too. Both offsets are set afterwards, once their
// targets are known.
void Parser::for_body(int base, int line, int nvars, bool numeric) {
    activate_locals(3);
    check(TK_DO);
    int prep = numeric ? emit(make_asbx(Op::FORPREP, base, 0), line) : emit_jump(line);
    BlockScope body;
    enter_block(body, false);
    activate_locals(nvars);
    reserve(nvars);
    int start = here_target();
    block_body();
    // The variables' scope ends before the loop instruction, so any code that closes it runs on
    // every round, not once after the loop.
    leave_block();
    int loop_pc = here_target();
    set_jump(prep, loop_pc);
    if (numeric) {
        int pc = emit(make_asbx(Op::FORLOOP, base, 0), line);
        set_jump(pc, start);
    } else {
        emit_abc(Op::TFORLOOP, base, 0, nvars, line);
        jump_to(start, line);
    }
}

// In `function a.b:c()`, `a` is loaded and indexed with `b`, that result is loaded and indexed
// with `c`, and the colon ends the chain. v is then the target the closure is stored in.
void Parser::func_stat(int line) {
    lex.next();
    Arena::Mark m = arena.mark();
    int nline = lex.line;
    Expr* v = single_var(check_name(), nline);
    bool method = false;
    while (lex.tok.kind == '.' || lex.tok.kind == ':') {
        method = lex.tok.kind == ':';
        int kline = lex.line;
        lex.next();
        int obj = gen_any(v);
        Expr* key = node(NK::String, kline);
        key->str = check_name();
        v = index_key(obj, key, kline);
        if (method) break;
    }
    Expr* b = function_body(method, line, v->kind == NK::Local ? v->reg : kNext);
    store(v, b);
    // The body has moved the lexer to its `end`; the storing instruction is given the line of the
    // `function` keyword instead.
    set_last_line(line);
    arena.rewind(m);
}

void Parser::local_func() {
    String* name = check_name();
    declare_local(name, 0);
    int reg = fs->free_reg;
    reserve(1);
    // Active before the body is compiled, so the function can call itself by name.
    activate_locals(1);
    function_body(false, lex.line, reg);
    // For debug information the local starts only here, when its register holds the closure.
    fs->f->locals[fs->active_slots[fs->active_locals - 1]].start_pc = fs->pc;
}

void Parser::local_stat() {
    int n = 0;
    do {
        declare_local(check_name(), n++);
    } while (lex.test_next(','));
    Expr* last = nullptr;
    int nexps = 0;
    if (lex.test_next('=')) nexps = expr_list_to_top(&last);
    adjust(n, nexps, last);
    // Activated after the values are compiled, so `local x = x` reads the outer `x`. Without `=`,
    // adjust gets zero expressions and a null last.
    activate_locals(n);
}

// RETURN's B is the count plus one: `return a, b` gives 3, and an open list (nret -1) gives 0. A
// single value is returned from the register it is already in, without a move.
void Parser::return_stat() {
    int first = fs->free_reg;
    int nret;
    if (ends_block(lex.tok.kind) || lex.tok.kind == ';') {
        nret = 0;
    } else {
        Expr* last;
        int n = expr_list_to_top(&last);
        if (multi(last)) {
            // Only a lone call can become a tail call; in `return a, f()` the value of `a` must
            // still be placed before the results.
            if (n == 1 && last->kind == NK::Call) {
                Instruction& call = fs->f->code[last->call.pc];
                call = make_abc(Op::TAILCALL, arg_a(call), arg_b(call), 0);
                first = last->call.base;
            } else {
                gen_multi(last, -1);
            }
            nret = -1;
        } else if (n == 1) {
            first = gen_any(last);
            nret = 1;
        } else {
            gen_next(last);
            nret = n;
        }
    }
    emit_abc(Op::RETURN, first, nret + 1, 0, lex.last_line);
}

void Parser::expr_stat() {
    Expr* e = suffixed_expr();
    // A parenthesized call is no statement: `(f())` goes on to assignment, which refuses it.
    if (e->kind == NK::Call && !e->paren) {
        set_arg_c(fs->f->code[e->call.pc], 1);  // a call statement keeps no result
        return;
    }
    assignment(e);
}

// Linked from the last target back to the first, the order in which assignment stores.
struct TargetList {
    Expr* node;
    TargetList* prev;
};

// All right-hand values are computed before the first store. In `a, b = b, a` they lie in two
// registers in a row; `b` takes the upper one, then `a` the lower.
void Parser::assignment(Expr* first) {
    if (!assignable(first)) lex.syntax_error("syntax error");
    TargetList* targets = arena.make<TargetList>();
    targets->node = first;
    targets->prev = nullptr;
    int nvars = 1;
    while (lex.test_next(',')) {
        Expr* t = suffixed_expr();
        if (!assignable(t)) lex.syntax_error("syntax error");
        if (t->kind == NK::Local) {
            // An earlier target indexed with this local must keep using its
            // value from before the assignment: give it a copy.
            bool conflict = false;
            // Stores run from right to left, so in `t[i], i = 1, 2` the local `i` is set before
            // `t[i]`. One copy serves all earlier targets that use the register.
            int copy = fs->free_reg;
            for (TargetList* p = targets; p; p = p->prev) {
                Expr* n = p->node;
                if (n->kind != NK::Index) continue;
                if (n->ix.obj == t->reg) {
                    n->ix.obj = copy;
                    conflict = true;
                }
                if (n->ix.key == t->reg) {
                    n->ix.key = copy;
                    conflict = true;
                }
            }
            if (conflict) {
                emit_abc(Op::MOVE, copy, t->reg, 0, lex.last_line);
                reserve(1);
            }
        }
        int limit = kMaxLevels - int(native_depth(L));
        // nvars counts the targets before this one: with a limit of 5, the seventh target is the
        // first refused.
        if (nvars > limit) limit_error(fs, limit, "variables in assignment");
        TargetList* n = arena.make<TargetList>();
        n->node = t;
        n->prev = targets;
        targets = n;
        nvars++;
    }
    check('=');
    if (nvars == 1) {
        Expr* last;
        int nexps = expr_list_to_top(&last);
        if (nexps == 1) {
            if (multi(last)) set_results(last, 1);
            store(first, last);
            return;
        }
        adjust(1, nexps, last);
        store_reg(first, fs->free_reg - 1);
        return;
    }
    Expr* last;
    int nexps = expr_list_to_top(&last);
    adjust(nvars, nexps, last);
    int reg = fs->free_reg - 1;
    for (TargetList* p = targets; p; p = p->prev) store_reg(p->node, reg--);
}

// Takes a value not yet placed, so a local gets it straight in its own register and a table store
// may use a constant operand. Registers are freed in reverse order, the value before object and
// key.
void Parser::store(Expr* target, Expr* value) {
    int line = lex.last_line;
    switch (target->kind) {
    case NK::Local: free_reg(gen_value(value, target->reg)); return;
    case NK::Upval: {
        int r = gen_any(value);
        emit_abc(Op::SETUPVAL, r, target->index, 0, line);
        free_reg(r);
        return;
    }
    case NK::Global: {
        int r = gen_any(value);
        emit_abx(Op::SETGLOBAL, r, unsigned(target->index), line);
        free_reg(r);
        return;
    }
    default: {  // Index
        int v = gen_rk(value);
        emit_abc(Op::SETTABLE, target->ix.obj, target->ix.key, v, line);
        free_reg(v);
        free_two(target->ix.obj, target->ix.key);
        return;
    }
    }
}

// Stores a value already in a register and frees nothing; block_body resets free_reg after the
// statement.
void Parser::store_reg(Expr* target, int reg) {
    int line = lex.last_line;
    switch (target->kind) {
    case NK::Local:
        if (target->reg != reg) emit_abc(Op::MOVE, target->reg, reg, 0, line);
        return;
    case NK::Upval: emit_abc(Op::SETUPVAL, reg, target->index, 0, line); return;
    case NK::Global: emit_abx(Op::SETGLOBAL, reg, unsigned(target->index), line); return;
    default: emit_abc(Op::SETTABLE, target->ix.obj, target->ix.key, reg, line); return;
    }
}

}  // namespace kv
