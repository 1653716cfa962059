// Functions and names: a function's prototype from open to close (the final
// RETURN, arrays shrunk to their used sizes), name resolution (active locals
// of the enclosing functions, then upvalue descriptors, else a global),
// function bodies with their closures, and the compiler's entry points.
#include "parser.h"
#include "compile.h"
#include <string.h>

namespace kv {

namespace {

template <class T>
void shrink(lua_State* L, T*& arr, int& cap, int used) {
    // The count doubles as the block's size for mem_realloc, so array and count change together.
    // With nothing used, the new size is 0 and the block is freed.
    if (cap == used) return;
    arr = static_cast<T*>(mem_realloc(L, arr, sizeof(T) * size_t(cap), sizeof(T) * size_t(used)));
    cap = used;
}

}  // namespace

// ---- names ----

int Parser::search_upvalue(FunctionBuilder* f, String* name, bool from_local, int index) {
    // Matches by origin and index, not by name, so a variable used twice gets one upvalue while
    // shadowed variables of the same name stay apart. Enclosing registers cannot change owner
    // while this function is being parsed.
    for (int i = 0; i < f->nups; i++)
        if (f->upvals[i].from_local == from_local && f->upvals[i].index == index) return i;
    if (f->nups >= kMaxUpvalues) limit_error(f, kMaxUpvalues, "upvalues");
    Proto* p = f->f;
    if (f->nups >= p->upvalue_name_count) {
        int old = p->upvalue_name_count;
        // Grows once to the maximum; close_function trims it to the upvalues used.
        int grown = kMaxUpvalues;
        p->upvalue_names = static_cast<String**>(
            mem_realloc(L, p->upvalue_names, sizeof(String*) * size_t(old), sizeof(String*) * size_t(grown)));
        for (int i = old; i < grown; i++) p->upvalue_names[i] = nullptr;
        p->upvalue_name_count = grown;
    }
    p->upvalue_names[f->nups] = name;
    f->upvals[f->nups] = UpvalDesc{name, from_local, uint8_t(index)};
    return f->nups++;
}

// kind: 0 a local (returns its register), 1 an upvalue (its index), 2 a global
int Parser::resolve(FunctionBuilder* f, String* name, bool base, int* kind) {
    // The search has gone past the main function without a match, so the name is global.
    if (!f) {
        *kind = 2;
        return 0;
    }
    // Goes from the newest local down, so an inner declaration shadows an outer one. Declared but
    // not yet activated locals are not seen: in local x = x the right side means the earlier x.
    for (int i = f->active_locals - 1; i >= 0; i--) {
        if (f->f->locals[f->active_slots[i]].name != name) continue;
        if (!base) {  // captured by an inner function: its block must close it
            // The owner is the innermost block entered with at most i active locals. For local 3
            // and blocks entered at 5 and 2, it is the one entered at 2. The mark makes
            // leave_block and break emit a CLOSE.
            BlockScope* b = f->block;
            while (b && b->active_locals > i) b = b->parent;
            if (b) b->captured = true;
        }
        *kind = 0;
        return i;
    }
    int outer_kind;
    // Each function between the use and the declaration gets an upvalue of its own. If h inside g
    // uses a local of f, g captures the register and h captures g's upvalue.
    int index = resolve(f->parent, name, false, &outer_kind);
    if (outer_kind == 2) {
        *kind = 2;
        return 0;
    }
    *kind = 1;
    return search_upvalue(f, name, outer_kind == 0, index);
}

Expr* Parser::single_var(String* name, int line) {
    int kind;
    int index = resolve(fs, name, true, &kind);
    Expr* e;
    if (kind == 0) {
        e = node(NK::Local, line);
        e->reg = index;
    } else if (kind == 1) {
        e = node(NK::Upval, line);
        e->index = index;
    } else {
        e = node(NK::Global, line);
        // Globals are looked up by name at run time, so the node carries the constant index of the
        // name.
        e->index = const_string(name);
    }
    return e;
}

// ---- functions ----

void Parser::open_function(FunctionBuilder& nf, int line) {
    Proto* p = proto_new(L);
    p->source = source;
    // The starting frame size; need_frame raises it as registers are reserved.
    p->max_stack = 2;
    p->line_defined = line;
    memset(&nf, 0, sizeof nf);
    nf.f = p;
    nf.parent = fs;
    // Fields for which the zero from memset would be a real value start at -1. With last_target at
    // 0, emit_nil would take the function's first instruction for a jump target, and a constant
    // slot of 0 would look already assigned.
    nf.last_target = -1;
    nf.k_nil = nf.k_true = nf.k_false = -1;
    nf.lines = line_runs(line);  // the first run's base (the packed form's)
    // The builder belongs to the caller's native frame and is linked from here on, so it must live
    // until close_function unlinks it.
    fs = &nf;
}

Proto* Parser::close_function() {
    FunctionBuilder* f = fs;
    Proto* p = f->f;
    // Added even after an explicit return, so that jumps to the end of the body land on an
    // instruction. B = 1 returns no values.
    emit_abc(Op::RETURN, 0, 1, 0, lex.last_line);
    while (f->active_locals > 0) p->locals[f->active_slots[--f->active_locals]].end_pc = f->pc;
    shrink(L, p->code, p->code_size, f->pc);
    shrink(L, p->consts, p->const_count, f->nconst);
    shrink(L, p->protos, p->proto_count, f->nproto);
    shrink(L, p->locals, p->local_count, f->local_record_count);
    shrink(L, p->upvalue_names, p->upvalue_name_count, f->nups);
    p->upvalue_count = uint8_t(f->nups);
    // The constant index goes before the packed block is made: at the end
    // of a long function that is when the heap is fullest.
    scratch_free(L, scratch, f->kslots);
    f->kslots = nullptr;
    proto_pack(L, p, size_t(f->lines.bytes));
    // The line block now belongs to the packed prototype, so the builder lets go of it.
    f->lineinfo = nullptr;
#ifdef KIVO_CHECK_COMPILED
    check_compiled(p);
#endif
    quicken_code(p);
    fs = f->parent;
    return p;
}

Expr* Parser::function_body(bool method, int line, int dest) {
    FunctionBuilder nf;
    open_function(nf, line);
    Proto* p = nf.f;
    check('(');
    int nparams = 0;
    if (method) {
        declare_local("self", 0);
        // declare_local counts from the active locals, so self is activated at once and the
        // written parameters can still be numbered from 0.
        activate_locals(1);
    }
    if (lex.tok.kind != ')') {
        do {
            if (lex.tok.kind == TK_NAME) {
                declare_local(check_name(), nparams++);
            } else if (lex.tok.kind == TK_DOTS) {
                lex.next();
                declare_local("arg", nparams++);
                p->vararg_flags = VARARG_HASARG | VARARG_NEEDSARG | VARARG_ISVARARG;
                break;
            } else {
                lex.syntax_error("<name> or '...' expected");
            }
        } while (lex.test_next(','));
    }
    activate_locals(nparams);
    // The local arg is not a parameter. The subtraction relies on VARARG_HASARG being 1:
    // function(a, b, ...) has three active locals and two parameters.
    p->param_count = uint8_t(nf.active_locals - (p->vararg_flags & VARARG_HASARG));
    // The parameters occupy the first registers; enter_block asserts that free_reg equals the
    // active locals.
    reserve(nf.active_locals);
    check(')');
    block_body();
    p->last_line_defined = lex.line;
    expect_closing(TK_END, TK_FUNCTION, line);
    close_function();
    // in the enclosing function again: the closure and its upvalue captures
    FunctionBuilder* f = fs;
    Proto* parent = f->f;
    if (f->nproto >= int(MAX_ARG_BX)) lex.error("constant table overflow", 0);
    if (f->nproto >= parent->proto_count) {
        int old = parent->proto_count;
        int grown = grown_capacity(old, sizeof(Proto*));
        parent->protos = static_cast<Proto**>(
            mem_realloc(L, parent->protos, sizeof(Proto*) * size_t(old), sizeof(Proto*) * size_t(grown)));
        for (int i = old; i < grown; i++) parent->protos[i] = nullptr;
        parent->proto_count = grown;
    }
    parent->protos[f->nproto] = p;
    int d = dest;
    if (d == kNext) {
        // The register is chosen only after the body is closed, when fs is the enclosing function
        // again.
        d = f->free_reg;
        reserve(1);
    }
    emit_abx(Op::CLOSURE, d, unsigned(f->nproto++), lex.last_line);
    // One pseudo-instruction per upvalue must directly follow CLOSURE, in upvalue order; CLOSURE
    // reads them to learn what to capture. nf is still readable here, since closing only unlinked
    // it.
    for (int i = 0; i < nf.nups; i++)
        emit_abc(nf.upvals[i].from_local ? Op::MOVE : Op::GETUPVAL, 0, nf.upvals[i].index, 0, lex.last_line);
    Expr* e = node(NK::Reg, line);
    e->reg = d;
    return e;
}

// ---- the chunk ----

Proto* Parser::run(lua_State* state, Stream* in, const char* chunkname, CompileScratch* s) {
    L = state;
    scratch = s;
    fs = nullptr;
    arena.init(L, s);
    lex.init(L, s, in, chunkname);
    source = lex.intern(chunkname, strlen(chunkname));
    FunctionBuilder main;
    open_function(main, 0);
    // The main chunk accepts ... but has no local arg, so only this flag is set.
    main.f->vararg_flags = VARARG_ISVARARG;
    block_body();
    // Catches leftovers such as a stray end, at which the block parser stops.
    expect(TK_EOS);
    return close_function();
}

Proto* compile(lua_State* L, Stream* in, const char* chunkname, CompileScratch* scratch) {
    Parser parser;
    return parser.run(L, in, chunkname, scratch);
}

void compile_release(lua_State* L, CompileScratch* scratch) {
    auto* b = static_cast<ScratchBlock*>(scratch->extra);
    while (b) {
        // Read before the block is freed, because the link is stored inside it.
        ScratchBlock* next = b->next;
        mem_realloc(L, b, b->size, 0);
        b = next;
    }
    // With both pointers cleared, a second call finds nothing to free.
    scratch->extra = nullptr;
    scratch->block = nullptr;
}

}  // namespace kv
