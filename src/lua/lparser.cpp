// Recursive-descent parser. It drives the code generator directly: one
// pass, no syntax tree. The collector is blocked while a chunk is loaded,
// so the prototypes and strings under construction need no anchoring.
#include "lparser.h"
#include "lcode.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lstring.h"
#include "ltable.h"

// Turns the tokens of one chunk into a tree of function prototypes. luaY_parser opens a function
// state for the main chunk, and chunk() runs statement() until it meets a token that closes a
// block. Expressions go through subexpr() into an expdesc, whose last step is left to the
// consumer, since it knows where the value must go. Nested functions are linked through prev and
// open blocks through previous, with both kinds of record living in C++ locals of the active
// rules. After each statement freereg returns to nactvar, so active locals hold the lowest
// registers and temporaries lie above.
struct BlockCnt {
    BlockCnt* previous;
    // Head of a chain of unresolved jumps; leaveblock points them at the instruction after the
    // block.
    int breaklist;      // jumps out of this loop
    // Doubles as the first register of the block's own locals, which is why it serves as the level
    // operand of OP_CLOSE.
    lu_byte nactvar;    // active locals outside the block
    // Set by markupval when an inner function captures a local, so it can still change until the
    // block has been parsed to its end.
    lu_byte upval;      // some local of the block is an upvalue
    lu_byte isbreakable;
};

namespace {

void chunk(LexState* ls);
void expr(LexState* ls, expdesc* v);

inline bool hasmultret(expkind k) { return k == VCALL || k == VVARARG; }
// Takes two steps: actvar maps the register of an active local to its record in locvars, which
// also keeps the records of locals that are already dead.
inline LocVar& getlocvar(FuncState* fs, int i) { return fs->f->locvars[fs->actvar[i]]; }

void init_exp(expdesc* e, expkind k, int i) {
    e->f = e->t = NO_JUMP;
    e->k = k;
    e->u.s.info = i;
}

[[noreturn]] void error_expected(LexState* ls, int token) {
    luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "'%s' expected", luaX_token2str(ls, token)));
}

[[noreturn]] void errorlimit(FuncState* fs, int limit, const char* what) {
    // Within this parser only body() assigns linedefined, so zero stands for the main chunk.
    const char* msg = fs->f->linedefined == 0
        ? luaO_pushfstring(fs->L, "main function has more than %d %s", limit, what)
        : luaO_pushfstring(fs->L, "function at line %d has more than %d %s", fs->f->linedefined, limit, what);
    luaX_lexerror(fs->ls, msg, 0);
}

inline void checklimit(FuncState* fs, int v, int l, const char* m) {
    // Reaching the limit exactly is accepted; the error starts one above it.
    if (v > l) errorlimit(fs, l, m);
}

// Consumes the token only when it matches, so the call can serve both as an optional-token test
// and as a loop condition over separators.
bool testnext(LexState* ls, int c) {
    if (ls->t.token != c) return false;
    luaX_next(ls);
    return true;
}

void check(LexState* ls, int c) {
    if (ls->t.token != c) error_expected(ls, c);
}

void checknext(LexState* ls, int c) {
    check(ls, c);
    luaX_next(ls);
}

inline void check_condition(LexState* ls, bool c, const char* msg) {
    if (!c) luaX_syntaxerror(ls, msg);
}

void check_match(LexState* ls, int what, int who, int where) {
    if (!testnext(ls, what)) {
        if (where == ls->linenumber) {
            error_expected(ls, what);
        } else {
            luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "'%s' expected (to close '%s' at line %d)",
                                                  luaX_token2str(ls, what), luaX_token2str(ls, who), where));
        }
    }
}

TString* str_checkname(LexState* ls) {
    check(ls, TK_NAME);
    // Read before luaX_next, which replaces the current token.
    TString* ts = ls->t.seminfo.ts;
    luaX_next(ls);
    return ts;
}

void codestring(LexState* ls, expdesc* e, TString* s) { init_exp(e, VK, luaK_stringK(ls->fs, s)); }

void checkname(LexState* ls, expdesc* e) { codestring(ls, e, str_checkname(ls)); }

int registerlocalvar(LexState* ls, TString* varname) {
    FuncState* fs = ls->fs;
    Proto* f = fs->f;
    // Growth may add several slots at once; the old size tells which ones are new and need a null
    // name.
    int oldsize = f->sizelocvars;
    if (fs->nlocvars >= MAXVARSREC) luaK_limiterror(fs, "too many local variables");
    luaM_growvector(ls->L, f->locvars, fs->nlocvars, f->sizelocvars, MAXVARSREC, "too many local variables");
    while (oldsize < f->sizelocvars) f->locvars[oldsize++].varname = nullptr;
    f->locvars[fs->nlocvars].varname = varname;
    // A record is not reused within a function: two sibling blocks that each declare x produce two
    // records with separate pc ranges.
    return fs->nlocvars++;
}

// Declares a variable without making it visible: nactvar stays as it is, so searchvar cannot find
// the name until adjustlocalvars runs. That delay lets "local x = x" read the outer x on the
// right. The n argument is the position within the group being declared; with nactvar 5 and n 2
// the limit is tested against 8.
void new_localvar(LexState* ls, TString* name, int n) {
    FuncState* fs = ls->fs;
    checklimit(fs, fs->nactvar + n + 1, LUAI_MAXVARS, "local variables");
    fs->actvar[fs->nactvar + n] = (unsigned short)(registerlocalvar(ls, name));
}

void new_localvarliteral(LexState* ls, const char* name, int n) { new_localvar(ls, luaX_newstring(ls, name, strlen(name)), n); }

// Makes the last nvars declared variables visible from the next instruction on. With nactvar 2 and
// nvars 3, nactvar becomes 5 and the loop stamps entries 2, 3 and 4.
void adjustlocalvars(LexState* ls, int nvars) {
    FuncState* fs = ls->fs;
    fs->nactvar = lu_byte(fs->nactvar + nvars);
    for (; nvars; nvars--) getlocvar(fs, fs->nactvar - nvars).startpc = fs->pc;
}

// Ends the scope of locals but does not release their registers; leaveblock does that by resetting
// freereg.
void removevars(LexState* ls, int tolevel) {
    FuncState* fs = ls->fs;
    while (fs->nactvar > tolevel) getlocvar(fs, --fs->nactvar).endpc = fs->pc;
}

// Identifies an upvalue by where the enclosing function keeps it, as kind plus index, and not by
// name. Repeated uses of one variable therefore share an entry, while two outer variables of the
// same name get one each.
int indexupvalue(FuncState* fs, TString* name, expdesc* v) {
    Proto* f = fs->f;
    int oldsize = f->sizeupvalues;
    for (int i = 0; i < f->nups; i++) {
        if (fs->upvalues[i].k == v->k && fs->upvalues[i].info == v->u.s.info) return i;
    }
    checklimit(fs, f->nups + 1, LUAI_MAXUPVALUES, "upvalues");
    luaM_growvector(fs->L, f->upvalues, f->nups, f->sizeupvalues, MAX_INT_, "");
    while (oldsize < f->sizeupvalues) f->upvalues[oldsize++] = nullptr;
    f->upvalues[f->nups] = name;
    // pushclosure reads these pairs later to tell the new closure where to fetch each upvalue.
    fs->upvalues[f->nups].k = lu_byte(v->k);
    fs->upvalues[f->nups].info = lu_byte(v->u.s.info);
    return f->nups++;
}

int searchvar(FuncState* fs, TString* n) {
    // Runs from the newest local to the oldest so that an inner declaration hides an outer one.
    // Names are compared by pointer, which relies on Lua interning its strings.
    for (int i = fs->nactvar - 1; i >= 0; i--)
        if (n == getlocvar(fs, i).varname) return i;
    return -1;
}

// Finds the block that declared the local, the innermost one that starts at or below its register.
// With blocks starting at 0, 2 and 5, register 3 belongs to the one starting at 2. Locals declared
// directly in a function body have no block, so bl ends as null and nothing is marked.
void markupval(FuncState* fs, int level) {
    BlockCnt* bl = fs->bl;
    while (bl && bl->nactvar > level) bl = bl->previous;
    if (bl) bl->upval = 1;
}

// Searches outward through the enclosing functions and, while the recursion returns, adds an
// upvalue entry to each function in between. If h is inside g, g inside f, and h uses a local of
// f, then g records a VLOCAL capture and h a VUPVAL one naming g's entry. A global adds no entry
// anywhere.
expkind singlevaraux(FuncState* fs, TString* n, expdesc* var, int base) {
    if (fs == nullptr) {
        init_exp(var, VGLOBAL, NO_REG);
        return VGLOBAL;
    }
    int v = searchvar(fs, n);
    if (v >= 0) {
        init_exp(var, VLOCAL, v);
        // base is zero when the search came from an inner function; the local is then captured,
        // and its block has to close it.
        if (!base) markupval(fs, v);
        return VLOCAL;
    }
    if (singlevaraux(fs->prev, n, var, 0) == VGLOBAL) return VGLOBAL;
    var->u.s.info = indexupvalue(fs, n, var);
    var->k = VUPVAL;
    return VUPVAL;
}

void singlevar(LexState* ls, expdesc* var) {
    TString* varname = str_checkname(ls);
    FuncState* fs = ls->fs;
    // The name goes into the constants of the function that uses it, even though the search ended
    // outside the outermost one.
    if (singlevaraux(fs, varname, var, 1) == VGLOBAL) var->u.s.info = luaK_stringK(fs, varname);
}

// Fits nexps values to nvars targets, with the last expression still open in e. For "a, b, c = 1,
// f()" extra is 3 - 2 + 1 = 2, so the call is told to return two results and one register is
// reserved beyond the one it already has. Without an open call or "...", missing values are filled
// with nil. Surplus values are left for the caller to deal with.
void adjust_assign(LexState* ls, int nvars, int nexps, expdesc* e) {
    FuncState* fs = ls->fs;
    int extra = nvars - nexps;
    if (hasmultret(e->k)) {
        extra++;
        if (extra < 0) extra = 0;
        luaK_setreturns(fs, e, extra);
        if (extra > 1) luaK_reserveregs(fs, extra - 1);
    } else {
        if (e->k != VVOID) luaK_exp2nextreg(fs, e);
        if (extra > 0) {
            int reg = fs->freereg;
            luaK_reserveregs(fs, extra);
            luaK_nil(fs, reg, extra);
        }
    }
}

// Bounds the recursion of the parser by counting in L->nCcalls; every normal return must be paired
// with leavelevel, or later code runs out of levels too early.
void enterlevel(LexState* ls) {
    if (++ls->L->nCcalls > LUAI_MAXCCALLS) luaX_lexerror(ls, "chunk has too many syntax levels", 0);
}
inline void leavelevel(LexState* ls) { ls->L->nCcalls--; }

// The record belongs to the caller and stays linked from fs->bl, so it must outlive the matching
// leaveblock.
void enterblock(FuncState* fs, BlockCnt* bl, lu_byte isbreakable) {
    bl->breaklist = NO_JUMP;
    bl->isbreakable = isbreakable;
    bl->nactvar = fs->nactvar;
    bl->upval = 0;
    bl->previous = fs->bl;
    fs->bl = bl;
}

void leaveblock(FuncState* fs) {
    BlockCnt* bl = fs->bl;
    fs->bl = bl->previous;
    removevars(fs->ls, bl->nactvar);
    // Coded before the breaklist is patched, so breaks land behind it; breakstat has already coded
    // its own OP_CLOSE for the blocks it leaves.
    if (bl->upval) luaK_codeABC(fs, OP_CLOSE, bl->nactvar, 0, 0);
    fs->freereg = fs->nactvar;
    luaK_patchtohere(fs, bl->breaklist);
}

// Runs after close_func, so the current function is the enclosing one again. OP_CLOSURE is
// followed by one pseudo-instruction per upvalue, MOVE to capture a register and GETUPVAL to share
// an upvalue; the virtual machine reads them as operands of OP_CLOSURE, so no other code may come
// between. The expression stays relocatable, with its target register still to be chosen.
void pushclosure(LexState* ls, FuncState* func, expdesc* v) {
    FuncState* fs = ls->fs;
    Proto* f = fs->f;
    int oldsize = f->sizep;
    if (fs->np >= MAXARG_Bx) luaK_limiterror(fs, "constant table overflow");
    luaM_growvector(ls->L, f->p, fs->np, f->sizep, MAXARG_Bx, "constant table overflow");
    while (oldsize < f->sizep) f->p[oldsize++] = nullptr;
    f->p[fs->np++] = func->f;
    init_exp(v, VRELOCABLE, luaK_codeABx(fs, OP_CLOSURE, 0, unsigned(fs->np - 1)));
    for (int i = 0; i < func->f->nups; i++) {
        OpCode o = func->upvalues[i].k == VLOCAL ? OP_MOVE : OP_GETUPVAL;
        luaK_codeABC(fs, o, 0, func->upvalues[i].info, 0);
    }
}

// Makes fs the current function, so code is emitted into it until close_func restores prev. The
// caller owns the FuncState.
void open_func(LexState* ls, FuncState* fs) {
    lua_State* L = ls->L;
    Proto* f = luaF_newproto(L);
    fs->f = f;
    fs->prev = ls->fs;
    fs->ls = ls;
    fs->L = L;
    ls->fs = fs;
    fs->pc = 0;
    fs->lasttarget = -1;
    fs->jpc = NO_JUMP;
    fs->freereg = 0;
    fs->nk = 0;
    fs->np = 0;
    fs->nlocvars = 0;
    fs->nactvar = 0;
    fs->bl = nullptr;
    f->source = ls->source;
    f->maxstacksize = 2;   // registers 0 and 1 are always valid
    fs->h = luaH_new(L);
}

template <typename T>
void shrink(lua_State* L, T*& v, int& size, int n) {
    // The vectors grow ahead of need; this trims one to the n entries in use and keeps the
    // recorded size in step.
    luaM_reallocvector(L, v, size_t(size), size_t(n));
    size = n;
}

void close_func(LexState* ls) {
    lua_State* L = ls->L;
    FuncState* fs = ls->fs;
    Proto* f = fs->f;
    // Comes before the final return so that the remaining locals end at that instruction. The
    // return is coded even after an explicit one, and the vectors are trimmed last because pc has
    // to count it.
    removevars(ls, 0);
    luaK_ret(fs, 0, 0);
    shrink(L, f->code, f->sizecode, fs->pc);
    shrink(L, f->lineinfo, f->sizelineinfo, fs->pc);
    shrink(L, f->k, f->sizek, fs->nk);
    shrink(L, f->p, f->sizep, fs->np);
    shrink(L, f->locvars, f->sizelocvars, fs->nlocvars);
    shrink(L, f->upvalues, f->sizeupvalues, f->nups);
    ls->fs = fs->prev;
}

// ---- rules for expressions ----------------------------------------------

void field(LexState* ls, expdesc* v) {
    FuncState* fs = ls->fs;
    expdesc key;
    // The table must sit in a register before the key is read, since the indexed expression refers
    // to it by register.
    luaK_exp2anyreg(fs, v);
    luaX_next(ls);   // skip the dot or colon
    checkname(ls, &key);
    luaK_indexed(fs, v, &key);
}

void yindex(LexState* ls, expdesc* v) {
    luaX_next(ls);   // skip '['
    expr(ls, v);
    luaK_exp2val(ls->fs, v);
    checknext(ls, ']');
}

// State of one table constructor. A list item waits in v until the next item or the closing brace,
// because only the last one may expand to several values.
struct ConsControl {
    expdesc v;   // last list item read
    expdesc* t;  // table descriptor
    int nh;      // record elements
    int na;      // array elements stored
    int tostore; // array elements pending
};

void recfield(LexState* ls, ConsControl* cc) {
    FuncState* fs = ls->fs;
    // The registers of key and value are given back after OP_SETTABLE, so that pending list items
    // stay next to each other above the table.
    int reg = ls->fs->freereg;
    expdesc key, val;
    if (ls->t.token == TK_NAME) {
        checklimit(fs, cc->nh, MAX_INT_, "items in a constructor");
        checkname(ls, &key);
    } else {
        yindex(ls, &key);
    }
    cc->nh++;
    checknext(ls, '=');
    // Settled before the value is parsed, which keeps the key's code ahead of the value's.
    int rkkey = luaK_exp2RK(fs, &key);
    expr(ls, &val);
    luaK_codeABC(fs, OP_SETTABLE, cc->t->u.s.info, rkkey, luaK_exp2RK(fs, &val));
    fs->freereg = reg;
}

// Called before each further item: the waiting one is now known not to be the last, so it is moved
// to the next register as a single value. A full batch is flushed at once, which bounds the
// registers a long list needs.
void closelistfield(FuncState* fs, ConsControl* cc) {
    if (cc->v.k == VVOID) return;
    luaK_exp2nextreg(fs, &cc->v);
    cc->v.k = VVOID;
    if (cc->tostore == LFIELDS_PER_FLUSH) {
        luaK_setlist(fs, cc->t->u.s.info, cc->na, cc->tostore);
        cc->tostore = 0;
    }
}

void lastlistfield(FuncState* fs, ConsControl* cc) {
    if (cc->tostore == 0) return;
    if (hasmultret(cc->v.k)) {
        luaK_setmultret(fs, &cc->v);
        luaK_setlist(fs, cc->t->u.s.info, cc->na, LUA_MULTRET);
        // An open item has no known length and is left out of the size hint: for {1, 2, f()} the
        // store uses 3, and the hint becomes 2.
        cc->na--;
    } else {
        if (cc->v.k != VVOID) luaK_exp2nextreg(fs, &cc->v);
        luaK_setlist(fs, cc->t->u.s.info, cc->na, cc->tostore);
    }
}

void listfield(LexState* ls, ConsControl* cc) {
    expr(ls, &cc->v);
    checklimit(ls->fs, cc->na, MAX_INT_, "items in a constructor");
    cc->na++;
    cc->tostore++;
}

void constructor(LexState* ls, expdesc* t) {
    FuncState* fs = ls->fs;
    int line = ls->linenumber;
    // Coded with zero sizes, because the counts are known only at the closing brace; pc is kept so
    // that B and C can be filled in then.
    int pc = luaK_codeABC(fs, OP_NEWTABLE, 0, 0, 0);
    ConsControl cc;
    cc.na = cc.nh = cc.tostore = 0;
    cc.t = t;
    init_exp(t, VRELOCABLE, pc);
    init_exp(&cc.v, VVOID, 0);
    luaK_exp2nextreg(ls->fs, t);
    checknext(ls, '{');
    do {
        if (ls->t.token == '}') break;
        closelistfield(fs, &cc);
        switch (ls->t.token) {
            case TK_NAME:
                // One token more is needed to decide: {x} holds a list item, {x = 1} a record.
                luaX_lookahead(ls);
                if (ls->lookahead.token != '=') listfield(ls, &cc);
                else recfield(ls, &cc);
                break;
            case '[': recfield(ls, &cc); break;
            default: listfield(ls, &cc); break;
        }
    } while (testnext(ls, ',') || testnext(ls, ';'));
    check_match(ls, '}', '{', line);
    lastlistfield(fs, &cc);
    inst_set_b(fs->f->code[pc], luaO_int2fb(unsigned(cc.na)));
    inst_set_c(fs->f->code[pc], luaO_int2fb(unsigned(cc.nh)));
}

void parlist(LexState* ls) {
    FuncState* fs = ls->fs;
    Proto* f = fs->f;
    int nparams = 0;
    f->is_vararg = 0;
    if (ls->t.token != ')') {
        do {
            switch (ls->t.token) {
                case TK_NAME: new_localvar(ls, str_checkname(ls), nparams++); break;
                case TK_DOTS:
                    luaX_next(ls);
                    // old-style `arg` table, dropped when the body uses `...`
                    new_localvarliteral(ls, "arg", nparams++);
                    f->is_vararg = VARARG_HASARG | VARARG_NEEDSARG;
                    f->is_vararg |= VARARG_ISVARARG;
                    break;
                default: luaX_syntaxerror(ls, "<name> or '...' expected");
            }
        } while (!f->is_vararg && testnext(ls, ','));
    }
    adjustlocalvars(ls, nparams);
    // VARARG_HASARG is 1, so this takes off the slot of "arg": for (a, b, ...) nactvar is 3 and
    // numparams 2. A "self" declared by body() is counted.
    f->numparams = lu_byte(fs->nactvar - (f->is_vararg & VARARG_HASARG));
    luaK_reserveregs(fs, fs->nactvar);
}

// The inner state lives in this frame and is read by pushclosure after close_func, when only its
// prototype and upvalue list still matter. "self" is declared before the parameter list so that it
// takes register 0.
void body(LexState* ls, expdesc* e, int needself, int line) {
    FuncState new_fs;
    open_func(ls, &new_fs);
    new_fs.f->linedefined = line;
    checknext(ls, '(');
    if (needself) {
        new_localvarliteral(ls, "self", 0);
        adjustlocalvars(ls, 1);
    }
    parlist(ls);
    checknext(ls, ')');
    chunk(ls);
    new_fs.f->lastlinedefined = ls->linenumber;
    check_match(ls, TK_END, TK_FUNCTION, line);
    close_func(ls);
    pushclosure(ls, &new_fs, e);
}

// Returns the number of expressions. All but the last are placed in consecutive registers; the
// last stays open in v so that the caller can choose how many results it gives.
int explist1(LexState* ls, expdesc* v) {
    int n = 1;
    expr(ls, v);
    while (testnext(ls, ',')) {
        luaK_exp2nextreg(ls->fs, v);
        expr(ls, v);
        n++;
    }
    return n;
}

void funcargs(LexState* ls, expdesc* f) {
    FuncState* fs = ls->fs;
    expdesc args;
    int line = ls->linenumber;
    switch (ls->t.token) {
        case '(':
            // A parenthesis on a new line could continue the call or begin another statement, so
            // it is rejected instead of being resolved silently.
            if (line != ls->lastline) luaX_syntaxerror(ls, "ambiguous syntax (function call x new statement)");
            luaX_next(ls);
            if (ls->t.token == ')') {
                args.k = VVOID;
            } else {
                explist1(ls, &args);
                luaK_setmultret(fs, &args);
            }
            check_match(ls, ')', '(', line);
            break;
        case '{': constructor(ls, &args); break;
        case TK_STRING:
            codestring(ls, &args, ls->t.seminfo.ts);
            luaX_next(ls);
            break;
        default: luaX_syntaxerror(ls, "function arguments expected");
    }
    int base = f->u.s.info;
    int nparams;
    if (hasmultret(args.k)) {
        nparams = LUA_MULTRET;
    } else {
        if (args.k != VVOID) luaK_exp2nextreg(fs, &args);
        // Arguments follow the function directly: with base 4 and arguments in 5 and 6, freereg is
        // 7 and nparams 2, coded as 3. LUA_MULTRET is -1 and gives 0, meaning everything up to the
        // top.
        nparams = fs->freereg - (base + 1);
    }
    // The final 2 asks for one result; luaK_setreturns or exprstat may change it later through the
    // expression's info.
    init_exp(f, VCALL, luaK_codeABC(fs, OP_CALL, base, nparams + 1, 2));
    luaK_fixline(fs, line);
    // The call replaces function and arguments with its results, and one result is assumed.
    fs->freereg = base + 1;
}

void prefixexp(LexState* ls, expdesc* v) {
    switch (ls->t.token) {
        case '(': {
            int line = ls->linenumber;
            luaX_next(ls);
            expr(ls, v);
            check_match(ls, ')', '(', line);
            // Turns a variable or call into a plain value. "(f())" therefore yields exactly one
            // result, and "(a) = 1" is refused by assignment().
            luaK_dischargevars(ls->fs, v);
            return;
        }
        case TK_NAME: singlevar(ls, v); return;
        default: luaX_syntaxerror(ls, "unexpected symbol");
    }
}

void primaryexp(LexState* ls, expdesc* v) {
    FuncState* fs = ls->fs;
    prefixexp(ls, v);
    for (;;) {
        switch (ls->t.token) {
            case '.': field(ls, v); break;
            case '[': {
                expdesc key;
                luaK_exp2anyreg(fs, v);
                yindex(ls, &key);
                luaK_indexed(fs, v, &key);
                break;
            }
            case ':': {
                expdesc key;
                luaX_next(ls);
                checkname(ls, &key);
                // Leaves the function and the object in adjacent registers, so the object becomes
                // the first argument without being evaluated twice.
                luaK_self(fs, v, &key);
                funcargs(ls, v);
                break;
            }
            case '(':
            case TK_STRING:
            case '{':
                // The function has to be in the top register, because funcargs puts the arguments
                // right after it.
                luaK_exp2nextreg(fs, v);
                funcargs(ls, v);
                break;
            default: return;
        }
    }
}

void simpleexp(LexState* ls, expdesc* v) {
    switch (ls->t.token) {
        case TK_NUMBER:
            init_exp(v, VKNUM, 0);
            v->u.nval = ls->t.seminfo.r;
            break;
        case TK_STRING: codestring(ls, v, ls->t.seminfo.ts); break;
        case TK_NIL: init_exp(v, VNIL, 0); break;
        case TK_TRUE: init_exp(v, VTRUE, 0); break;
        case TK_FALSE: init_exp(v, VFALSE, 0); break;
        case TK_DOTS: {
            FuncState* fs = ls->fs;
            check_condition(ls, (fs->f->is_vararg & VARARG_ISVARARG) != 0, "cannot use '...' outside a vararg function");
            fs->f->is_vararg &= lu_byte(~VARARG_NEEDSARG);
            init_exp(v, VVARARG, luaK_codeABC(fs, OP_VARARG, 0, 1, 0));
            break;
        }
        // This case and the two below return directly because their rules consume their own
        // tokens; the simple ones above share the luaX_next at the end.
        case '{': constructor(ls, v); return;
        case TK_FUNCTION:
            luaX_next(ls);
            body(ls, v, 0, ls->linenumber);
            return;
        default: primaryexp(ls, v); return;
    }
    luaX_next(ls);
}

UnOpr getunopr(int op) {
    switch (op) {
        case TK_NOT: return OPR_NOT;
        case '-': return OPR_MINUS;
        case '#': return OPR_LEN;
        default: return OPR_NOUNOPR;
    }
}

BinOpr getbinopr(int op) {
    switch (op) {
        case '+': return OPR_ADD;
        case '-': return OPR_SUB;
        case '*': return OPR_MUL;
        case '/': return OPR_DIV;
        case '%': return OPR_MOD;
        case '^': return OPR_POW;
        case TK_CONCAT: return OPR_CONCAT;
        case TK_NE: return OPR_NE;
        case TK_EQ: return OPR_EQ;
        case '<': return OPR_LT;
        case TK_LE: return OPR_LE;
        case '>': return OPR_GT;
        case TK_GE: return OPR_GE;
        case TK_AND: return OPR_AND;
        case TK_OR: return OPR_OR;
        default: return OPR_NOBINOPR;
    }
}

// Left and right binding power of each binary operator; a right power
// below the left one makes the operator right-associative.
const struct {
    // Indexed by BinOpr, so the rows must keep the order of its enumerators.
    lu_byte left, right;
} priority[] = {
    {6, 6}, {6, 6}, {7, 7}, {7, 7}, {7, 7}, {10, 9},   // + - * / % ^
    {5, 4},                                              // ..
    {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3},      // comparisons
    {2, 2}, {1, 1}                                       // and, or
};
// Lies between the multiplicative operators and "^": "-x^2" is -(x^2) since 10 > 8, while "-x*2"
// is (-x)*2 since 7 is not.
constexpr int UNARY_PRIORITY = 8;

// Takes operators as long as their left power exceeds limit and returns the first one it leaves,
// for the caller to go on with. In "a - b - c" the right operand is parsed with limit 6, the
// second minus is not above it, and the result is (a - b) - c. In "a .. b .. c" the limit is 4 and
// 5 exceeds it, so b .. c is grouped first.
BinOpr subexpr(LexState* ls, expdesc* v, int limit) {
    enterlevel(ls);
    UnOpr uop = getunopr(ls->t.token);
    if (uop != OPR_NOUNOPR) {
        luaX_next(ls);
        subexpr(ls, v, UNARY_PRIORITY);
        luaK_prefix(ls->fs, uop, v);
    } else {
        simpleexp(ls, v);
    }
    BinOpr op = getbinopr(ls->t.token);
    while (op != OPR_NOBINOPR && priority[op].left > limit) {
        expdesc v2;
        luaX_next(ls);
        // Must run before the right operand is parsed: it settles the left operand, and for "and"
        // and "or" codes the jump that skips the right one.
        luaK_infix(ls->fs, op, v);
        BinOpr nextop = subexpr(ls, &v2, priority[op].right);
        luaK_posfix(ls->fs, op, v, &v2);
        op = nextop;
    }
    leavelevel(ls);
    return op;
}

void expr(LexState* ls, expdesc* v) { subexpr(ls, v, 0); }

// ---- rules for statements ----------------------------------------------

bool block_follow(int token) {
    switch (token) {
        // End of input counts as a closing token, so an unfinished block ends its loop and the
        // missing "end" is reported by the caller.
        case TK_ELSE: case TK_ELSEIF: case TK_END: case TK_UNTIL: case TK_EOS: return true;
        default: return false;
    }
}

void block(LexState* ls) {
    FuncState* fs = ls->fs;
    BlockCnt bl;
    enterblock(fs, &bl, 0);
    chunk(ls);
    leaveblock(fs);
}

// One assignment target, linked to the one on its left. The records live in the frames of exprstat
// and of the nested assignment() calls.
struct LHS_assign {
    LHS_assign* prev;
    expdesc v;
};

// A local used as table or key earlier in a multiple assignment is copied
// away before it is overwritten.
void check_conflict(LexState* ls, LHS_assign* lh, expdesc* v) {
    FuncState* fs = ls->fs;
    // Every conflicting target is redirected to this one register, which is filled after the scan.
    // In "t[i], i = 1, 2" the store to i happens first, so t is indexed through the copy of the
    // old i.
    int extra = fs->freereg;
    bool conflict = false;
    for (; lh; lh = lh->prev) {
        if (lh->v.k == VINDEXED) {
            if (lh->v.u.s.info == v->u.s.info) {
                conflict = true;
                lh->v.u.s.info = extra;
            }
            if (lh->v.u.s.aux == v->u.s.info) {
                conflict = true;
                lh->v.u.s.aux = extra;
            }
        }
    }
    if (conflict) {
        luaK_codeABC(fs, OP_MOVE, fs->freereg, v->u.s.info, 0);
        luaK_reserveregs(fs, 1);
    }
}

// Reads targets from left to right by recursion and stores while unwinding, from right to left.
// For "a, b = 1, 2" the innermost call stores 2 into b directly, then the outer call stores the
// top register, which holds 1, into a.
void assignment(LexState* ls, LHS_assign* lh, int nvars) {
    expdesc e;
    // Relies on the assignable kinds being adjacent in expkind; a call or a constant falls outside
    // the range.
    check_condition(ls, VLOCAL <= lh->v.k && lh->v.k <= VINDEXED, "syntax error");
    if (testnext(ls, ',')) {
        LHS_assign nv;
        nv.prev = lh;
        primaryexp(ls, &nv.v);
        if (nv.v.k == VLOCAL) check_conflict(ls, lh, &nv.v);
        checklimit(ls->fs, nvars, LUAI_MAXCCALLS - ls->L->nCcalls, "variables in assignment");
        assignment(ls, &nv, nvars + 1);
    } else {
        checknext(ls, '=');
        int nexps = explist1(ls, &e);
        if (nexps != nvars) {
            adjust_assign(ls, nvars, nexps, &e);
            // Drops surplus values from the top, so that freereg - 1 is the value of the last
            // target: two targets with three values drop one.
            if (nexps > nvars) ls->fs->freereg -= nexps - nvars;
        } else {
            luaK_setoneret(ls->fs, &e);
            luaK_storevar(ls->fs, &lh->v, &e);
            return;
        }
    }
    init_exp(&e, VNONRELOC, ls->fs->freereg - 1);
    luaK_storevar(ls->fs, &lh->v, &e);
}

// Codes a test that falls through when the condition holds and returns the list of jumps taken
// when it fails; the caller has to patch that list.
int cond(LexState* ls) {
    expdesc v;
    expr(ls, &v);
    if (v.k == VNIL) v.k = VFALSE;
    luaK_goiftrue(ls->fs, &v);
    return v.f;
}

void breakstat(LexState* ls) {
    FuncState* fs = ls->fs;
    BlockCnt* bl = fs->bl;
    bool upval = false;
    while (bl && !bl->isbreakable) {
        // Covers the inner blocks being left but not the loop block itself. The jump bypasses
        // their leaveblock code, so their captured locals are closed here.
        upval |= bl->upval != 0;
        bl = bl->previous;
    }
    if (!bl) luaX_syntaxerror(ls, "no loop to break");
    if (upval) luaK_codeABC(fs, OP_CLOSE, bl->nactvar, 0, 0);
    luaK_concat(fs, &bl->breaklist, luaK_jump(fs));
}

void whilestat(LexState* ls, int line) {
    FuncState* fs = ls->fs;
    BlockCnt bl;
    luaX_next(ls);
    int whileinit = luaK_getlabel(fs);
    int condexit = cond(ls);
    // This block only collects breaks; block() opens another for the body, so captured locals are
    // closed in every iteration before the jump back.
    enterblock(fs, &bl, 1);
    checknext(ls, TK_DO);
    block(ls);
    luaK_patchlist(fs, luaK_jump(fs), whileinit);
    check_match(ls, TK_END, TK_WHILE, line);
    leaveblock(fs);
    luaK_patchtohere(fs, condexit);
}

void repeatstat(LexState* ls, int line) {
    FuncState* fs = ls->fs;
    int repeat_init = luaK_getlabel(fs);
    BlockCnt bl1, bl2;
    // The outer block receives breaks and the inner one holds the body's locals. The inner block
    // stays open until the condition has been parsed, which is what lets "until" use those locals.
    enterblock(fs, &bl1, 1);
    enterblock(fs, &bl2, 0);
    luaX_next(ls);
    chunk(ls);
    check_match(ls, TK_UNTIL, TK_REPEAT, line);
    int condexit = cond(ls);
    // Without captured locals a false condition can jump straight back. Otherwise a true condition
    // leaves through breakstat, and a false one passes the OP_CLOSE of leaveblock before jumping
    // back.
    if (!bl2.upval) {
        leaveblock(fs);
        luaK_patchlist(ls->fs, condexit, repeat_init);
    } else {
        // the condition sees the body's locals; close them on the way back
        breakstat(ls);
        luaK_patchtohere(ls->fs, condexit);
        leaveblock(fs);
        luaK_patchlist(ls->fs, luaK_jump(fs), repeat_init);
    }
    leaveblock(fs);
}

int exp1(LexState* ls) {
    expdesc e;
    expr(ls, &e);
    int k = e.k;
    luaK_exp2nextreg(ls->fs, &e);
    return k;
}

// The three control values sit at base to base + 2 and the visible variables from base + 3. The
// code at prep jumps forward to the loop instruction, which goes back to prep + 1, so the loop
// test comes before the first pass through the body.
void forbody(LexState* ls, int base, int line, int nvars, bool isnum) {
    BlockCnt bl;
    FuncState* fs = ls->fs;
    adjustlocalvars(ls, 3);   // control variables
    checknext(ls, TK_DO);
    int prep = isnum ? luaK_codeAsBx(fs, OP_FORPREP, base, NO_JUMP) : luaK_jump(fs);
    // Gives the loop variables a block of their own inside the loop, so a closure that captures
    // one keeps the value of its own iteration.
    enterblock(fs, &bl, 0);
    adjustlocalvars(ls, nvars);
    luaK_reserveregs(fs, nvars);
    block(ls);
    leaveblock(fs);
    luaK_patchtohere(fs, prep);
    // OP_FORLOOP carries its own backward jump, while OP_TFORLOOP needs a separate jump behind it,
    // which it skips when the generator returns nil.
    int endfor = isnum ? luaK_codeAsBx(fs, OP_FORLOOP, base, NO_JUMP) : luaK_codeABC(fs, OP_TFORLOOP, base, 0, nvars);
    // Must come directly after the loop instruction, since it changes the line of the last one
    // coded.
    luaK_fixline(fs, line);
    luaK_patchlist(fs, isnum ? endfor : luaK_jump(fs), prep + 1);
}

void fornum(LexState* ls, TString* varname, int line) {
    FuncState* fs = ls->fs;
    int base = fs->freereg;
    // The parentheses keep these names out of reach of source code, where they cannot be written
    // as identifiers.
    new_localvarliteral(ls, "(for index)", 0);
    new_localvarliteral(ls, "(for limit)", 1);
    new_localvarliteral(ls, "(for step)", 2);
    new_localvar(ls, varname, 3);
    checknext(ls, '=');
    exp1(ls);
    checknext(ls, ',');
    exp1(ls);
    if (testnext(ls, ',')) {
        exp1(ls);
    } else {
        luaK_codeABx(fs, OP_LOADK, fs->freereg, unsigned(luaK_numberK(fs, 1)));
        luaK_reserveregs(fs, 1);
    }
    forbody(ls, base, line, 1, true);
}

void forlist(LexState* ls, TString* indexname) {
    FuncState* fs = ls->fs;
    expdesc e;
    int nvars = 0;
    int base = fs->freereg;
    new_localvarliteral(ls, "(for generator)", nvars++);
    new_localvarliteral(ls, "(for state)", nvars++);
    new_localvarliteral(ls, "(for control)", nvars++);
    new_localvar(ls, indexname, nvars++);
    while (testnext(ls, ',')) new_localvar(ls, str_checkname(ls), nvars++);
    checknext(ls, TK_IN);
    int line = ls->linenumber;
    // Whatever the list gives is cut or filled to exactly three values, matching the three hidden
    // variables.
    adjust_assign(ls, 3, explist1(ls, &e), &e);
    luaK_checkstack(fs, 3);   // room for the call of the generator
    // For "k, v" nvars has reached 5, which leaves 2 visible variables.
    forbody(ls, base, line, nvars - 3, false);
}

void forstat(LexState* ls, int line) {
    FuncState* fs = ls->fs;
    BlockCnt bl;
    // Encloses the control variables as well, so a break lands behind the whole loop and frees
    // their registers.
    enterblock(fs, &bl, 1);
    luaX_next(ls);
    TString* varname = str_checkname(ls);
    switch (ls->t.token) {
        case '=': fornum(ls, varname, line); break;
        case ',':
        case TK_IN: forlist(ls, varname); break;
        default: luaX_syntaxerror(ls, "'=' or 'in' expected");
    }
    check_match(ls, TK_END, TK_FOR, line);
    leaveblock(fs);
}

int test_then_block(LexState* ls) {
    luaX_next(ls);
    int condexit = cond(ls);
    checknext(ls, TK_THEN);
    block(ls);
    return condexit;
}

void ifstat(LexState* ls, int line) {
    FuncState* fs = ls->fs;
    int escapelist = NO_JUMP;
    int flist = test_then_block(ls);
    while (ls->t.token == TK_ELSEIF) {
        // Coded before the false exits are patched: a finished branch jumps to the end of the
        // statement, while a failed test lands just behind this jump.
        luaK_concat(fs, &escapelist, luaK_jump(fs));
        luaK_patchtohere(fs, flist);
        flist = test_then_block(ls);
    }
    if (ls->t.token == TK_ELSE) {
        luaK_concat(fs, &escapelist, luaK_jump(fs));
        luaK_patchtohere(fs, flist);
        luaX_next(ls);
        block(ls);
    } else {
        // With no "else", a failed last test goes to the same place as the finished branches.
        luaK_concat(fs, &escapelist, flist);
    }
    luaK_patchtohere(fs, escapelist);
    check_match(ls, TK_END, TK_IF, line);
}

void localfunc(LexState* ls) {
    expdesc v, b;
    FuncState* fs = ls->fs;
    new_localvar(ls, str_checkname(ls), 0);
    init_exp(&v, VLOCAL, fs->freereg);
    luaK_reserveregs(fs, 1);
    // Makes the name visible before the body is parsed, so the function can call itself; "local f
    // = function" does not allow that, as localstat activates its names last.
    adjustlocalvars(ls, 1);
    body(ls, &b, 0, ls->linenumber);
    luaK_storevar(fs, &v, &b);
    // the function is visible only from its own body on
    getlocvar(fs, fs->nactvar - 1).startpc = fs->pc;
}

void localstat(LexState* ls) {
    int nvars = 0;
    int nexps;
    expdesc e;
    do {
        new_localvar(ls, str_checkname(ls), nvars++);
    } while (testnext(ls, ','));
    if (testnext(ls, '=')) {
        nexps = explist1(ls, &e);
    } else {
        e.k = VVOID;
        nexps = 0;
    }
    adjust_assign(ls, nvars, nexps, &e);
    adjustlocalvars(ls, nvars);
}

int funcname(LexState* ls, expdesc* v) {
    int needself = 0;
    singlevar(ls, v);
    while (ls->t.token == '.') field(ls, v);
    if (ls->t.token == ':') {
        // The name after the colon is an ordinary field; what differs is that body() declares the
        // hidden "self" parameter.
        needself = 1;
        field(ls, v);
    }
    return needself;
}

void funcstat(LexState* ls, int line) {
    expdesc v, b;
    luaX_next(ls);
    int needself = funcname(ls, &v);
    body(ls, &b, needself, line);
    luaK_storevar(ls->fs, &v, &b);
    // Assigns the store to the line of the "function" keyword instead of the line of its "end".
    luaK_fixline(ls->fs, line);
}

void exprstat(LexState* ls) {
    FuncState* fs = ls->fs;
    LHS_assign v;
    primaryexp(ls, &v.v);
    if (v.v.k == VCALL) {
        inst_set_c(getcode(fs, &v.v), 1);   // the call's results are dropped
    } else {
        v.prev = nullptr;
        assignment(ls, &v, 1);
    }
}

void retstat(LexState* ls) {
    FuncState* fs = ls->fs;
    expdesc e;
    int first, nret;
    luaX_next(ls);
    if (block_follow(ls->t.token) || ls->t.token == ';') {
        first = nret = 0;
    } else {
        nret = explist1(ls, &e);
        if (hasmultret(e.k)) {
            luaK_setmultret(fs, &e);
            // Only a call that is the sole expression becomes a tail call: "return f(x)" does,
            // while "return 1, f(x)" still has to return the 1 with the results.
            if (e.k == VCALL && nret == 1) {
                inst_set_op(getcode(fs, &e), OP_TAILCALL);
            }
            first = fs->nactvar;
            nret = LUA_MULTRET;
        } else if (nret == 1) {
            // A single value can be returned from the register it already occupies, so a local
            // needs no copy.
            first = luaK_exp2anyreg(fs, &e);
        } else {
            luaK_exp2nextreg(fs, &e);
            // The values were placed in order just above the active locals, so the first one is at
            // nactvar.
            first = fs->nactvar;
        }
    }
    luaK_ret(fs, first, nret);
}

// Returns true for statements that must end a block (return, break).
bool statement(LexState* ls) {
    int line = ls->linenumber;
    switch (ls->t.token) {
        case TK_IF: ifstat(ls, line); return false;
        case TK_WHILE: whilestat(ls, line); return false;
        case TK_DO:
            luaX_next(ls);
            block(ls);
            check_match(ls, TK_END, TK_DO, line);
            return false;
        case TK_FOR: forstat(ls, line); return false;
        case TK_REPEAT: repeatstat(ls, line); return false;
        case TK_FUNCTION: funcstat(ls, line); return false;
        case TK_LOCAL:
            luaX_next(ls);
            if (testnext(ls, TK_FUNCTION)) localfunc(ls);
            else localstat(ls);
            return false;
        case TK_RETURN: retstat(ls); return true;
        case TK_BREAK:
            luaX_next(ls);
            breakstat(ls);
            return true;
        default: exprstat(ls); return false;
    }
}

void chunk(LexState* ls) {
    bool islast = false;
    enterlevel(ls);
    // Stops after a return or break, so any statement behind one is left for the caller to reject
    // as an unexpected token.
    while (!islast && !block_follow(ls->t.token)) {
        islast = statement(ls);
        testnext(ls, ';');
        // Releases the temporaries of the finished statement; without this, registers would run
        // out in a long block.
        ls->fs->freereg = ls->fs->nactvar;
    }
    leavelevel(ls);
}

}  // namespace

Proto* luaY_parser(lua_State* L, ZIO* z, Mbuffer* buff, const char* name) {
    LexState lexstate;
    FuncState funcstate;
    lexstate.buff = buff;
    luaX_setinput(L, &lexstate, z, luaS_new(L, name));
    open_func(&lexstate, &funcstate);
    funcstate.f->is_vararg = VARARG_ISVARARG;   // the main chunk is always vararg
    luaX_next(&lexstate);
    chunk(&lexstate);
    // chunk() also stops at a stray "end" or "else", and this check turns that into an error.
    check(&lexstate, TK_EOS);
    close_func(&lexstate);
    return funcstate.f;
}
