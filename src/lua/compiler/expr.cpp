// Expressions: parsed into small trees in the arena. The left operand of a
// binary operator is placed (its code emitted) when the operator is read,
// and the arena is rewound to where the operand's tree began, so a chain of
// left-associative operators, suffixes or calls keeps one link's tree at a
// time. Calls, table constructors and function bodies emit their code while
// they are parsed; the tree holds their result register.
#include "parser.h"

namespace kv {

namespace {

// Depends on the order of NK: each kind up to and including String counts as a constant, so a kind
// that is not one must be declared after it.
bool is_constant(NK k) { return k <= NK::String; }

// The values index kPriority directly, so both must keep the same order. None has no entry there
// and has to be ruled out before the lookup.
enum class Bin : uint8_t { Add, Sub, Mul, Div, Mod, Pow, Concat, Ne, Eq, Lt, Le, Gt, Ge, And, Or, None };

// An operator is taken when its left priority exceeds the caller's limit; right then becomes the
// limit for its right operand.
struct Priority {
    uint8_t left, right;
};
constexpr Priority kPriority[] = {
    {6, 6},
    {6, 6},
    {7, 7},
    {7, 7},
    {7, 7},  // + - * / %
    {10, 9},
    {5, 4},  // ^ .. (right associative)
    {3, 3},
    {3, 3},
    {3, 3},
    {3, 3},
    {3, 3},
    {3, 3},  // comparisons
    {2, 2},
    {1, 1},  // and, or
};
// Above * (7) but below the left priority of ^ (10), so -a * b is (-a) * b while -a ^ b is -(a ^
// b).
constexpr int kUnaryPriority = 8;

Bin binary_of(int tk) {
    switch (tk) {
    case '+': return Bin::Add;
    case '-': return Bin::Sub;
    case '*': return Bin::Mul;
    case '/': return Bin::Div;
    case '%': return Bin::Mod;
    case '^': return Bin::Pow;
    case TK_CONCAT: return Bin::Concat;
    case TK_NE: return Bin::Ne;
    case TK_EQ: return Bin::Eq;
    case '<': return Bin::Lt;
    case TK_LE: return Bin::Le;
    case '>': return Bin::Gt;
    case TK_GE: return Bin::Ge;
    case TK_AND: return Bin::And;
    case TK_OR: return Bin::Or;
    default: return Bin::None;
    }
}

// Folds an arithmetic operation on two numerals with the execution loop's own
// number functions; a zero divisor is left to raise its error at run time.
bool fold(Op op, lua_Number a, lua_Number b, lua_Number* out) {
    // On false, *out is left unset and the caller builds an ordinary Binary node instead.
    switch (op) {
    case Op::ADD: *out = num_add(a, b); return true;
    case Op::SUB: *out = num_sub(a, b); return true;
    case Op::MUL: *out = num_mul(a, b); return true;
    case Op::DIV:
        if (b == 0) return false;
        *out = num_div(a, b);
        return true;
    case Op::MOD:
        if (b == 0) return false;
        *out = num_mod(a, b);
        return true;
    case Op::POW: *out = num_pow(a, b); return true;
    default: return false;
    }
}

// fb(x) of NEWTABLE: the smallest encodable size not below n
int size_code(int n) {
    if (n < 8) return n;
    // Larger sizes are a mantissa of 8 to 15 shifted left by e - 1. For n = 17, e = 1 reaches only
    // 15, so e becomes 2, which reaches 30.
    int e = 1;
    while (n > (15 << (e - 1))) e++;
    // Rounds up, so the hint is not below n, and stores the mantissa without its leading 8. For 17
    // it is (17 + 2 - 1) >> 1 = 9, giving the code (2 << 3) | 1 = 17, which stands for 9 << 1 =
    // 18.
    int mant = (n + (1 << (e - 1)) - 1) >> (e - 1);
    return (e << 3) | (mant - 8);
}

}  // namespace

Expr* Parser::node(NK k, int line) {
    // Only the fields common to all kinds are set here; the caller must fill those that belong to
    // its kind.
    Expr* n = arena.make<Expr>();
    n->kind = k;
    n->op = Op::MOVE;
    n->paren = false;
    n->cond = false;
    n->line = line;
    return n;
}

void Parser::enter_level() {
    // Nested expressions recurse on the native stack, so both the level count and the stack room
    // left are tested. A normal return from operand_chain gives the level back through
    // leave_level.
    if (++native_depth(L) > unsigned(kMaxLevels) || c_stack_low(L)) lex.error("chunk has too many syntax levels", 0);
}

// The lowest left priority is 1, so a limit of 0 accepts every binary operator.
Expr* Parser::expr() { return operand_chain(0); }

// Precedence climbing: reads one operand, then absorbs operators that bind tighter than limit,
// recursing for each right operand. In a + b * c the call for the right side of + has limit 6, so
// it takes the * (7) itself.
Expr* Parser::operand_chain(int limit) {
    enter_level();
    Arena::Mark start = arena.mark();
    Expr* e;
    int tk = lex.tok.kind;
    if (tk == TK_NOT || tk == '-' || tk == '#') {
        int line = lex.line;
        lex.next();
        Expr* x = operand_chain(kUnaryPriority);
        // The operand may already be a folded result: in -2 ^ 2 the recursive call returns the
        // numeral 4, which becomes -4 in place without an instruction.
        if (tk == '-' && x->kind == NK::Number) {
            x->num = num_neg(x->num);
            e = x;
        } else if (tk == TK_NOT && is_constant(x->kind)) {
            // Only nil and false are falsy in Lua, so not 0 and not "" both fold to False.
            bool falsy = x->kind == NK::Nil || x->kind == NK::False;
            e = node(falsy ? NK::True : NK::False, line);
        } else {
            e = node(NK::Unary, line);
            e->op = tk == TK_NOT ? Op::NOT : tk == '-' ? Op::UNM : Op::LEN;
            e->bin.l = x;
        }
    } else {
        e = simple_expr();
    }
    // The comparison is strict, so equal priorities group to the left: in a - b - c the right
    // operand stops at the second minus (6 > 6 fails) and this loop takes it.
    for (Bin b; (b = binary_of(lex.tok.kind)) != Bin::None && kPriority[int(b)].left > limit;) {
        int line = lex.line;
        lex.next();
        // For ^ the right limit of 9 is below its left priority of 10, so in a ^ b ^ c the right
        // operand swallows the second ^ and the grouping is a ^ (b ^ c).
        int right = kPriority[int(b)].right;
        if (b == Bin::And || b == Bin::Or) {
            Label jumps;
            // The test of the left operand has to be emitted before the right one is parsed, since
            // parsing may emit code too. Its pending jumps are kept in a local Label, which
            // survives the rewind that discards e, and move into the node afterwards.
            gen_branch(e, b == Bin::Or, jumps, true);
            arena.rewind(start);
            Expr* r = operand_chain(right);
            e = node(b == Bin::And ? NK::And : NK::Or, line);
            e->logic.jumps = jumps;
            e->logic.r = r;
        } else if (b == Bin::Concat) {
            // CONCAT works on a run of consecutive registers, so the left operand must go to the
            // next free one, even if its value already sits in a local.
            int reg = gen_value(e, kNext);
            arena.rewind(start);
            Expr* r = operand_chain(right);
            // Joins a chain into one instruction. In a .. b .. c with a in register 3, the right
            // side comes back as a run starting at 4; moving its start to 3 lets a single CONCAT
            // cover all three. A parenthesised right side is not joined.
            if (r->kind == NK::Concat && !r->paren && r->cat.first == reg + 1) {
                r->cat.first = reg;
                e = r;
            } else {
                e = node(NK::Concat, line);
                e->op = Op::CONCAT;
                e->cat.first = reg;
                e->cat.last = r;
            }
        } else {
            // Emits the left operand now so that it runs before anything the right operand emits.
            place_operand(e);
            // The node is copied to the native stack, the arena rewound and the node remade at the
            // mark. The copy is shallow, so a placed operand must not still point to child nodes,
            // because the rewind gives up their space.
            Expr left = *e;
            arena.rewind(start);
            Expr* l = node(left.kind, left.line);
            *l = left;
            Expr* r = operand_chain(right);
            Op op;
            bool swap = false, cond = true;
            bool compare = true;
            switch (b) {
            case Bin::Add:
                op = Op::ADD;
                compare = false;
                break;
            case Bin::Sub:
                op = Op::SUB;
                compare = false;
                break;
            case Bin::Mul:
                op = Op::MUL;
                compare = false;
                break;
            case Bin::Div:
                op = Op::DIV;
                compare = false;
                break;
            case Bin::Mod:
                op = Op::MOD;
                compare = false;
                break;
            case Bin::Pow:
                op = Op::POW;
                compare = false;
                break;
            case Bin::Eq: op = Op::EQ; break;
            // There is no separate opcode for ~=: it is EQ with the expected outcome turned to
            // false.
            case Bin::Ne:
                op = Op::EQ;
                cond = false;
                break;
            case Bin::Lt: op = Op::LT; break;
            case Bin::Le: op = Op::LE; break;
            case Bin::Gt:
                op = Op::LT;
                swap = true;
                break;
            // Only Ge can arrive here: And, Or and Concat took the branches above, and None ended
            // the loop.
            default:
                op = Op::LE;
                swap = true;
                break;  // Ge
            }
            lua_Number folded;
            // The result replaces the left numeral and the loop goes on, so 1 + 2 + x becomes 3 +
            // x. In x + 1 + 2 nothing folds, as the left operand of the second + is no numeral.
            if (!compare && l->kind == NK::Number && r->kind == NK::Number && fold(op, l->num, r->num, &folded)) {
                l->num = folded;
                l->paren = false;
                e = l;
                continue;
            }
            // a > b is b < a: the placed left operand becomes the right one
            // (its code already ran first; free_two keeps the register order)
            e = node(compare ? NK::Compare : NK::Binary, line);
            e->op = op;
            e->cond = cond;
            e->bin.l = swap ? r : l;
            e->bin.r = swap ? l : r;
        }
    }
    leave_level();
    return e;
}

// Cases that break leave their token current and share the lex.next() at the end; those that
// return have consumed their own tokens.
Expr* Parser::simple_expr() {
    int line = lex.line;
    Expr* e;
    switch (lex.tok.kind) {
    case TK_NUMBER:
        e = node(NK::Number, line);
        e->num = lex.tok.num;
        break;
    case TK_STRING:
        e = node(NK::String, line);
        e->str = lex.tok.str;
        break;
    case TK_NIL: e = node(NK::Nil, line); break;
    case TK_TRUE: e = node(NK::True, line); break;
    case TK_FALSE: e = node(NK::False, line); break;
    case TK_DOTS:
        if (!(fs->f->vararg_flags & VARARG_ISVARARG)) lex.syntax_error("cannot use '...' outside a vararg function");
        // A function that uses ... itself gives up the need for the old-style arg table. The other
        // flags stay, so the local arg keeps its register.
        fs->f->vararg_flags &= uint8_t(~VARARG_NEEDSARG);
        e = node(NK::Vararg, line);
        break;
    case '{': return constructor();
    case TK_FUNCTION: lex.next(); return function_body(false, lex.line, kNext);
    default: return suffixed_expr();
    }
    lex.next();
    return e;
}

Expr* Parser::primary_expr() {
    int line = lex.line;
    switch (lex.tok.kind) {
    case TK_NAME: {
        // Saved before lex.next(), which replaces the current token.
        String* name = lex.tok.str;
        lex.next();
        return single_var(name, line);
    }
    case '(': {
        lex.next();
        Expr* e = expr();
        expect_closing(')', '(', line);
        // No node is made for the parentheses; the flag matters because (f()) yields exactly one
        // value in Lua, and operand_chain checks it before joining concatenations.
        e->paren = true;
        return e;
    }
    default: lex.syntax_error("unexpected symbol");
    }
}

Expr* Parser::index_key(int obj, Expr* key, int line) {
    // obj has been placed in a register; the key becomes an RK operand
    int k = gen_rk(key);
    Expr* e = node(NK::Index, line);
    // Both operands are now plain numbers, not trees, so the node can be copied after its key's
    // tree is dropped.
    e->ix.obj = obj;
    e->ix.key = k;
    return e;
}

Expr* Parser::suffixed_expr() {
    Arena::Mark start = arena.mark();
    Expr* e = primary_expr();
    for (;;) {
        int line = lex.line;
        switch (lex.tok.kind) {
        case '.':
        case '[': {
            // The object is put in a register before the key is parsed, which keeps evaluation
            // left to right and lets its tree go.
            int obj = gen_any(e);
            arena.rewind(start);
            Expr* key;
            if (lex.tok.kind == '.') {
                lex.next();
                key = node(NK::String, lex.line);
                key->str = check_name();
            } else {
                lex.next();
                key = expr();
                check(']');
            }
            Expr* ix = index_key(obj, key, line);
            // The Index node lies above the key's tree in the arena. Copying it out and remaking
            // it at the mark frees that tree, so a.b.c.d needs no more space than a.b.
            Expr tmp = *ix;
            arena.rewind(start);
            e = node(NK::Index, line);
            *e = tmp;
            break;
        }
        case ':': {
            lex.next();
            int obj = gen_any(e);
            arena.rewind(start);
            String* name = check_name();
            // Freeing the object first lets SELF reuse a temporary: an object in temporary 4 gives
            // base 4, with self in 5. A local's register is not released, so base is then the next
            // free one.
            free_reg(obj);
            int base = fs->free_reg;
            reserve(2);
            int k = const_string(name);
            int krk = k;
            // An RK operand can name constants only up to MAX_RK_INDEX. A later one is loaded into
            // a temporary above the function and self pair, and the free_reg after SELF drops it;
            // for a constant operand that call does nothing.
            if (k <= MAX_RK_INDEX)
                krk = k | RK_CONST_BIT;
            else {
                krk = fs->free_reg;
                reserve(1);
                emit_loadk(krk, k, line);
            }
            emit_abc(Op::SELF, base, obj, krk, line);
            free_reg(krk);
            e = node(NK::Call, line);
            call_args(e, base, lex.line);
            break;
        }
        case '(':
        case TK_STRING:
        case '{': {
            int base = gen_value(e, kNext);
            arena.rewind(start);
            e = node(NK::Call, line);
            call_args(e, base, line);
            break;
        }
        default: return e;
        }
    }
}

// Arguments go to the registers after the function's (base); the CALL is
// emitted with one result, which the consumer of the node may change.
void Parser::call_args(Expr* call, int base, int line) {
    bool open = false;
    switch (lex.tok.kind) {
    case '(': {
        // A parenthesis on a later line than the token before it could also begin a new statement,
        // so it is rejected. String and table arguments have no such check.
        if (line != lex.last_line) lex.syntax_error("ambiguous syntax (function call x new statement)");
        lex.next();
        if (lex.tok.kind != ')') {
            Expr* last;
            expr_list_to_top(&last);
            if (multi(last)) {
                gen_multi(last, -1);
                open = true;
            } else {
                gen_next(last);
            }
        }
        expect_closing(')', '(', line);
        break;
    }
    case '{': {
        Expr* t = constructor();
        (void)t;  // already in the next register
        break;
    }
    case TK_STRING: {
        int r = fs->free_reg;
        reserve(1);
        emit_loadk(r, const_string(lex.tok.str), lex.line);
        lex.next();
        break;
    }
    default: lex.syntax_error("function arguments expected");
    }
    // B counts the function as well: f(a, b) with base 3 ends with free_reg 6, so B is 3. A call
    // without arguments has 1, which leaves 0 to mean that the arguments run up to the stack top.
    int nargs = open ? 0 : fs->free_reg - base;
    call->kind = NK::Call;
    // C is the result count plus one, so 2 asks for one value. The pc is kept in the node so the
    // consumer can find this instruction again.
    call->call.pc = emit_abc(Op::CALL, base, nargs, 2, line);
    call->call.base = base;
    call->line = line;
    // Drops the argument registers; the single result replaces the function at base.
    fs->free_reg = base + 1;
}

// Parses a comma-separated list; every item but the last is placed in the
// next register (the arena rewound after each). Returns the item count.
int Parser::expr_list_to_top(Expr** last) {
    Arena::Mark item = arena.mark();
    int n = 1;
    Expr* e = expr();
    while (lex.test_next(',')) {
        gen_next(e);
        arena.rewind(item);
        e = expr();
        n++;
    }
    *last = e;
    return n;
}

// Makes the values of an expression list exactly nvars registers at the top.
void Parser::adjust(int nvars, int nexps, Expr* last) {
    if (!last) {
        int r = fs->free_reg;
        emit_nil(r, nvars, lex.last_line);
        reserve(nvars);
        return;
    }
    int extra = nvars - nexps;
    if (multi(last)) {
        // The last call also supplies the missing values: local a, b, c = f() has extra = 2 and
        // asks for 3 results. With too many expressions the count is held at 0.
        int n = extra + 1;
        if (n < 0) n = 0;
        gen_multi(last, n);
    } else {
        gen_next(last);
        if (extra > 0) {
            int r = fs->free_reg;
            emit_nil(r, extra, lex.last_line);
            reserve(extra);
        }
    }
    // Surplus values were still evaluated into registers: local a = 1, 2 fills two and then gives
    // one back.
    if (nexps > nvars) fs->free_reg -= nexps - nvars;
}

Expr* Parser::constructor() {
    int line = lex.line;
    check('{');
    int t = fs->free_reg;
    // The sizes are not known yet; pc is remembered so that they can be filled in after the
    // closing brace.
    int pc = emit_abc(Op::NEWTABLE, t, 0, 0, line);
    reserve(1);
    int narray = 0, nhash = 0, pending = 0;
    Expr* item = nullptr;  // a positional item not yet placed
    Arena::Mark start = arena.mark();
    auto flush = [&](int count) {
        // Batches are numbered from 1, and narray must already include the items being stored:
        // items 1 to FIELDS_PER_FLUSH give 1, the next one starts 2.
        int block = (narray - 1) / FIELDS_PER_FLUSH + 1;
        if (block <= MAX_ARG_C) {
            emit_abc(Op::SETLIST, t, count, block, lex.last_line);
        } else {
            // The batch number no longer fits C, so C is 0 and the next code word is the number
            // itself. Nothing may be emitted between the two.
            emit_abc(Op::SETLIST, t, count, 0, lex.last_line);
            emit(Instruction(block), lex.last_line);
        }
        fs->free_reg = t + 1;
    };
    while (lex.tok.kind != '}') {
        if (item) {
            // An item is placed only once something follows it, since the last one may expand;
            // {f(),} still expands f(). Placing it before a keyed field's temporaries also keeps
            // positional values in consecutive registers for SETLIST.
            gen_next(item);
            item = nullptr;
            arena.rewind(start);
            if (pending == FIELDS_PER_FLUSH) {
                flush(pending);
                pending = 0;
            }
        }
        // A name alone does not settle it: {x} is positional and {x = 1} is keyed, so the token
        // after it is peeked at.
        bool keyed = lex.tok.kind == '[' || (lex.tok.kind == TK_NAME && lex.peek() == '=');
        if (keyed) {
            Expr* key;
            if (lex.tok.kind == TK_NAME) {
                key = node(NK::String, lex.line);
                key->str = check_name();
            } else {
                lex.next();
                key = expr();
                check(']');
            }
            // The key is turned into an operand before the value is parsed, so its code runs
            // first.
            int k = gen_rk(key);
            check('=');
            Expr* v = expr();
            int vr = gen_rk(v);
            emit_abc(Op::SETTABLE, t, k, vr, lex.last_line);
            free_two(k, vr);
            nhash++;
            arena.rewind(start);
        } else {
            if (narray >= kMaxConstructorItems) limit_error(fs, kMaxConstructorItems, "items in a constructor");
            item = expr();
            narray++;
            pending++;
        }
        if (!lex.test_next(',') && !lex.test_next(';')) break;
    }
    expect_closing('}', '{', line);
    if (item) {
        if (multi(item)) {
            // The open item stays in the array size hint: it usually gives
            // at least one value, and a table built as {f(), g()} would
            // otherwise grow its array part again at the SETLIST.
            gen_multi(item, -1);
            // A count of 0 tells SETLIST to store everything up to the stack top, as the number of
            // values is known only at run time.
            flush(0);
        } else {
            gen_next(item);
            flush(pending);
        }
    } else if (pending > 0) {
        flush(pending);
    }
    arena.rewind(start);
    // The reference is taken only now because emit can move the code array when it grows.
    Instruction& nt = fs->f->code[pc];
    set_arg_b(nt, size_code(narray));
    set_arg_c(nt, size_code(nhash));
    fs->free_reg = t + 1;
    Expr* e = node(NK::Reg, line);
    e->reg = t;
    return e;
}

}  // namespace kv
