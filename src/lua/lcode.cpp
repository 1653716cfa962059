// Code generator. Expressions are kept as descriptors until their value is
// needed, so results land directly in the register that wants them and
// constants go into RK operands; conditions become jump lists that are
// patched once their targets are known.
#include "lcode.h"
#include "ldo.h"
#include "lgc.h"
#include "lmem.h"
#include "lstring.h"
#include "ltable.h"

namespace {

// Two empty lists both hold NO_JUMP, so equal fields mean no jump is pending.
inline bool hasjumps(const expdesc* e) { return e->t != e->f; }
inline bool isnumeral(const expdesc* e) { return e->k == VKNUM && e->t == NO_JUMP && e->f == NO_JUMP; }

// Pending jumps are chained through their own offset fields, so no separate list storage exists.
// An offset of NO_JUMP ends the chain; a jump at 10 with offset -4 links to 7.
int getjump(FuncState* fs, int pc) {
    int offset = inst_sbx(fs->f->code[pc]);
    return offset == NO_JUMP ? NO_JUMP : (pc + 1) + offset;
}

// Offsets count from the instruction after the jump, so going from 10 to 15 stores 4. Storing a
// real target overwrites the link to the next list member.
void fixjump(FuncState* fs, int pc, int dest) {
    Instruction* jmp = &fs->f->code[pc];
    int offset = dest - (pc + 1);
    if (offset > MAXARG_sBx || offset < -MAXARG_sBx) luaX_syntaxerror(fs->ls, "control structure too long");
    inst_set_sbx(*jmp, offset);
}

// A conditional jump is a test followed by a JMP, and the test decides the outcome. The pc >= 1
// check keeps the look back inside the code array.
Instruction* getjumpcontrol(FuncState* fs, int pc) {
    Instruction* pi = &fs->f->code[pc];
    if (pc >= 1 && op_is_test(inst_op(*(pi - 1)))) return pi - 1;
    return pi;
}

// True when some jump of the list does not produce a value (plain test).
bool need_value(FuncState* fs, int list) {
    for (; list != NO_JUMP; list = getjump(fs, list)) {
        if (inst_op(*getjumpcontrol(fs, list)) != OP_TESTSET) return true;
    }
    return false;
}

// A TESTSET copies register B to A when its jump is taken. With a useful destination, A is filled
// in; with NO_REG, or when the value is already in that register, it shrinks to a plain TEST. A
// false result tells the caller that this jump carries no value.
bool patchtestreg(FuncState* fs, int node, int reg) {
    Instruction* i = getjumpcontrol(fs, node);
    if (inst_op(*i) != OP_TESTSET) return false;
    if (reg != NO_REG && reg != inst_b(*i)) inst_set_a(*i, reg);
    else *i = make_abc(OP_TEST, inst_b(*i), 0, inst_c(*i));
    return true;
}

void removevalues(FuncState* fs, int list) {
    for (; list != NO_JUMP; list = getjump(fs, list)) patchtestreg(fs, list, NO_REG);
}

// Jumps that deliver a value into reg go to vtarget, the rest to dtarget, where a value can still
// be loaded.
void patchlistaux(FuncState* fs, int list, int vtarget, int reg, int dtarget) {
    while (list != NO_JUMP) {
        // Read the link first, since fixjump overwrites it.
        int next = getjump(fs, list);
        if (patchtestreg(fs, list, reg)) fixjump(fs, list, vtarget);
        else fixjump(fs, list, dtarget);
        list = next;
    }
}

// The jumps in fs->jpc wait for whatever instruction comes next. No value is wanted from them, so
// their TESTSETs become TESTs.
void dischargejpc(FuncState* fs) {
    patchlistaux(fs, fs->jpc, fs->pc, NO_REG, fs->pc);
    fs->jpc = NO_JUMP;
}

int luaK_code(FuncState* fs, Instruction i, int line) {
    Proto* f = fs->f;
    // This must run before pc advances, while fs->pc is still the index of the new instruction
    // that the waiting jumps should reach.
    dischargejpc(fs);
    if (fs->pc >= MAX_INT_) luaK_limiterror(fs, "code size overflow");
    luaM_growvector(fs->L, f->code, fs->pc, f->sizecode, MAX_INT_, "code size overflow");
    f->code[fs->pc] = i;
    luaM_growvector(fs->L, f->lineinfo, fs->pc, f->sizelineinfo, MAX_INT_, "code size overflow");
    f->lineinfo[fs->pc] = line;
    return fs->pc++;
}

// Returns the index of the JMP, not of the test. The two must stay adjacent because getjumpcontrol
// finds the test by looking one instruction back.
int condjump(FuncState* fs, OpCode op, int A, int B, int C) {
    luaK_codeABC(fs, op, A, B, C);
    return luaK_jump(fs);
}

// Constants and active locals are left alone. A temporary is released by lowering the top by one,
// so callers holding several must free the highest first.
void freereg(FuncState* fs, int reg) {
    if (!rk_isk(reg) && reg >= fs->nactvar) fs->freereg--;
}

void freeexp(FuncState* fs, expdesc* e) {
    if (e->k == VNONRELOC) freereg(fs, e->u.s.info);
}

// fs->h maps each constant to its index in f->k, so a repeated constant gets its first index back.
// Key and value differ only for nil.
int addk(FuncState* fs, TValue* key, TValue* v) {
    lua_State* L = fs->L;
    const TValue* idx = luaH_get(fs->h, key);
    if (ttisnumber(idx)) return nvalue(idx);
    Proto* f = fs->f;
    // Growth can add several slots at once. The old size is kept so that the new ones can be set
    // to nil instead of holding garbage.
    int oldsize = f->sizek;
    if (fs->nk >= MAXARG_Bx) luaK_limiterror(fs, "constant table overflow");
    setnvalue(luaH_set(L, fs->h, key), fs->nk);
    luaM_growvector(L, f->k, fs->nk, f->sizek, MAXARG_Bx, "constant table overflow");
    while (oldsize < f->sizek) setnilvalue(&f->k[oldsize++]);
    setobj(L, &f->k[fs->nk], v);
    return fs->nk++;
}

int boolK(FuncState* fs, int b) {
    TValue o;
    setbvalue(&o, b);
    return addk(fs, &o, &o);
}

int nilK(FuncState* fs) {
    TValue k, v;
    setnilvalue(&v);
    sethvalue(fs->L, &k, fs->h);   // nil cannot be a key: the table stands for it
    return addk(fs, &k, &v);
}

// Leaves the value in reg without looking at pending jumps, which exp2reg handles. A VJMP passes
// through unchanged because it has no value yet.
void discharge2reg(FuncState* fs, expdesc* e, int reg) {
    luaK_dischargevars(fs, e);
    switch (e->k) {
        case VNIL: luaK_nil(fs, reg, 1); break;
        case VFALSE:
        case VTRUE: luaK_codeABC(fs, OP_LOADBOOL, reg, e->k == VTRUE, 0); break;
        case VK: luaK_codeABx(fs, OP_LOADK, reg, unsigned(e->u.s.info)); break;
        case VKNUM: luaK_codeABx(fs, OP_LOADK, reg, unsigned(luaK_numberK(fs, e->u.nval))); break;
        // The instruction was emitted with a placeholder destination; filling in A now avoids a
        // later MOVE.
        case VRELOCABLE: inst_set_a(getcode(fs, e), reg); break;
        case VNONRELOC:
            if (reg != e->u.s.info) luaK_codeABC(fs, OP_MOVE, reg, e->u.s.info, 0);
            break;
        default: return;   // VVOID or VJMP: nothing to do
    }
    e->u.s.info = reg;
    e->k = VNONRELOC;
}

void discharge2anyreg(FuncState* fs, expdesc* e) {
    if (e->k != VNONRELOC) {
        luaK_reserveregs(fs, 1);
        discharge2reg(fs, e, fs->freereg - 1);
    }
}

// Marking a label first records this position as a jump target, so luaK_nil will not merge code
// across it. A nonzero jump makes LOADBOOL skip the next instruction.
int code_label(FuncState* fs, int A, int b, int jump) {
    luaK_getlabel(fs);
    return luaK_codeABC(fs, OP_LOADBOOL, A, b, jump);
}

// Completes an expression in reg, pending jumps included. For a < b into register 2 with LT at 10
// and JMP at 11, the loads of false and true land at 12 and 13. A true comparison jumps to 13, a
// false one falls into 12, which skips to 14.
void exp2reg(FuncState* fs, expdesc* e, int reg) {
    discharge2reg(fs, e, reg);
    // A VJMP jumps when its condition holds, so it belongs to the true list.
    if (e->k == VJMP) luaK_concat(fs, &e->t, e->u.s.info);
    if (hasjumps(e)) {
        int p_f = NO_JUMP, p_t = NO_JUMP;
        if (need_value(fs, e->t) || need_value(fs, e->f)) {
            // A value already in reg must jump over both boolean loads. A VJMP has none, so it
            // falls into the load of false.
            int fj = e->k == VJMP ? NO_JUMP : luaK_jump(fs);
            p_f = code_label(fs, reg, 0, 1);
            p_t = code_label(fs, reg, 1, 0);
            luaK_patchtohere(fs, fj);
        }
        int final = luaK_getlabel(fs);
        // Jumps that bring their own value go straight to the end; the others go to the load
        // matching their list.
        patchlistaux(fs, e->f, final, reg, p_f);
        patchlistaux(fs, e->t, final, reg, p_t);
    }
    e->f = e->t = NO_JUMP;
    e->u.s.info = reg;
    e->k = VNONRELOC;
}

// A comparison keeps its expected outcome in operand A, so flipping it reverses the jump without
// emitting code.
void invertjump(FuncState* fs, expdesc* e) {
    Instruction* pc = getjumpcontrol(fs, e->u.s.info);
    inst_set_a(*pc, !inst_a(*pc));
}

// Emits a jump taken when the truth of e equals cond, and returns its index.
int jumponcond(FuncState* fs, expdesc* e, int cond) {
    if (e->k == VRELOCABLE) {
        Instruction ie = getcode(fs, e);
        if (inst_op(ie) == OP_NOT) {
            fs->pc--;   // drop the NOT and test its operand the other way
            return condjump(fs, OP_TEST, inst_b(ie), 0, !cond);
        }
    }
    discharge2anyreg(fs, e);
    freeexp(fs, e);
    // The destination is unknown here. NO_REG holds the place until patchtestreg sets a register
    // or turns the instruction into a TEST.
    return condjump(fs, OP_TESTSET, NO_REG, e->u.s.info, cond);
}

// Code after this runs when e is false. True exits are collected in e->t, while earlier false
// exits are directed here. A constant false or nil needs no jump at all.
void luaK_goiffalse(FuncState* fs, expdesc* e) {
    int pc;
    luaK_dischargevars(fs, e);
    switch (e->k) {
        case VNIL:
        case VFALSE: pc = NO_JUMP; break;
        case VTRUE: pc = luaK_jump(fs); break;
        case VJMP: pc = e->u.s.info; break;
        default: pc = jumponcond(fs, e, 1); break;
    }
    luaK_concat(fs, &e->t, pc);
    luaK_patchtohere(fs, e->f);
    e->f = NO_JUMP;
}

void codenot(FuncState* fs, expdesc* e) {
    luaK_dischargevars(fs, e);
    switch (e->k) {
        case VNIL:
        case VFALSE: e->k = VTRUE; break;
        // Numbers and strings are all true in Lua, even 0 and the empty string, so their negation
        // is a constant false.
        case VK:
        case VKNUM:
        case VTRUE: e->k = VFALSE; break;
        case VJMP: invertjump(fs, e); break;
        case VRELOCABLE:
        case VNONRELOC:
            discharge2anyreg(fs, e);
            freeexp(fs, e);
            e->u.s.info = luaK_codeABC(fs, OP_NOT, 0, e->u.s.info, 0);
            e->k = VRELOCABLE;
            break;
        default: break;
    }
    // Negation swaps the meaning of the exits: a jump taken on true now means false. The values
    // those jumps carried are dropped next, because the result of not is a boolean and not the
    // operand.
    int temp = e->f;
    e->f = e->t;
    e->t = temp;
    removevalues(fs, e->f);
    removevalues(fs, e->t);
}

// Folds an operation on two numeric constants with the machine's own
// arithmetic; a zero divisor is left for run time.
bool constfolding(OpCode op, expdesc* e1, expdesc* e2) {
    if (!isnumeral(e1) || !isnumeral(e2)) return false;
    lua_Number r;
    // Length of a number is an error in Lua, so it is left to run time, as is any operation
    // luaO_arith declines.
    if (op == OP_LEN || !luaO_arith(op, e1->u.nval, e2->u.nval, &r)) return false;
    e1->u.nval = r;
    return true;
}

void codearith(FuncState* fs, OpCode op, expdesc* e1, expdesc* e2) {
    if (constfolding(op, e1, e2)) return;
    // Unary operations have no second operand and use 0 in its place.
    int o2 = (op != OP_UNM && op != OP_LEN) ? luaK_exp2RK(fs, e2) : 0;
    int o1 = luaK_exp2RK(fs, e1);
    // Release the higher register first, since freereg only lowers the top. With operands in 5 and
    // 4, 5 goes first. A constant operand frees nothing, whichever side it is on.
    if (o1 > o2) {
        freeexp(fs, e1);
        freeexp(fs, e2);
    } else {
        freeexp(fs, e2);
        freeexp(fs, e1);
    }
    // Destination 0 is a placeholder that discharge2reg replaces later.
    e1->u.s.info = luaK_codeABC(fs, op, 0, o1, o2);
    e1->k = VRELOCABLE;
}

// The result is a VJMP, not a value: a test plus a jump taken when the comparison comes out as
// cond. exp2reg makes a boolean of it only if one is needed.
void codecomp(FuncState* fs, OpCode op, int cond, expdesc* e1, expdesc* e2) {
    int o1 = luaK_exp2RK(fs, e1);
    int o2 = luaK_exp2RK(fs, e2);
    freeexp(fs, e2);
    freeexp(fs, e1);
    // Only equality can keep cond 0, since a ~= b is just a failed a == b. An ordering cannot be
    // negated this way, because with NaN both a > b and a <= b are false.
    if (cond == 0 && op != OP_EQ) {
        // a > b is b < a, a >= b is b <= a
        int temp = o1;
        o1 = o2;
        o2 = temp;
        cond = 1;
    }
    e1->u.s.info = condjump(fs, op, cond, o1, o2);
    e1->k = VJMP;
}

}  // namespace

void luaK_limiterror(FuncState* fs, const char* msg) { luaX_lexerror(fs->ls, msg, 0); }

void luaK_nil(FuncState* fs, int from, int n) {
    if (fs->pc > fs->lasttarget) {   // no jump lands at the current position
        // At function entry only registers of active locals, such as parameters, can hold
        // something that needs clearing.
        if (fs->pc == 0) {
            if (from >= fs->nactvar) return;   // fresh registers are nil already
        } else {
            Instruction* previous = &fs->f->code[fs->pc - 1];
            if (inst_op(*previous) == OP_LOADNIL) {
                int pfrom = inst_a(*previous);
                int pto = inst_b(*previous);
                // Join ranges that overlap or touch. After a LOADNIL for 2 to 3, clearing two
                // registers from 4 extends it to 5.
                if (pfrom <= from && from <= pto + 1) {
                    if (from + n - 1 > pto) inst_set_b(*previous, from + n - 1);
                    return;
                }
            }
        }
    }
    luaK_codeABC(fs, OP_LOADNIL, from, from + n - 1, 0);
}

// Jumps already waiting for this position would only land on the new JMP. They are taken out of
// fs->jpc before it is emitted and chained to it, so they go directly to its final target.
int luaK_jump(FuncState* fs) {
    int jpc = fs->jpc;
    fs->jpc = NO_JUMP;
    int j = luaK_codeAsBx(fs, OP_JMP, 0, NO_JUMP);
    luaK_concat(fs, &j, jpc);
    return j;
}

// The count is stored plus one: two results give 3, and LUA_MULTRET gives 0, meaning everything up
// to the stack top.
void luaK_ret(FuncState* fs, int first, int nret) { luaK_codeABC(fs, OP_RETURN, first, nret + 1, 0); }

// Recording the position as a target stops luaK_nil from merging with an earlier LOADNIL that a
// jump to here would skip.
int luaK_getlabel(FuncState* fs) {
    fs->lasttarget = fs->pc;
    return fs->pc;
}

// Jumps to the current position are deferred through fs->jpc; other targets are patched at once.
// Values carried by the jumps are dropped either way.
void luaK_patchlist(FuncState* fs, int list, int target) {
    if (target == fs->pc) luaK_patchtohere(fs, list);
    else patchlistaux(fs, list, target, NO_REG, target);
}

void luaK_patchtohere(FuncState* fs, int list) {
    luaK_getlabel(fs);
    luaK_concat(fs, &fs->jpc, list);
}

// Appends l2 to the list in l1 by walking to its last jump and linking that to l2. Either list may
// be empty.
void luaK_concat(FuncState* fs, int* l1, int l2) {
    if (l2 == NO_JUMP) return;
    if (*l1 == NO_JUMP) {
        *l1 = l2;
        return;
    }
    int list = *l1;
    int next;
    while ((next = getjump(fs, list)) != NO_JUMP) list = next;
    fixjump(fs, list, l2);
}

// maxstacksize is a high-water mark and never shrinks here. The limit is tested before the value
// is narrowed to a byte.
void luaK_checkstack(FuncState* fs, int n) {
    int newstack = fs->freereg + n;
    if (newstack > fs->f->maxstacksize) {
        if (newstack >= MAXSTACK) luaX_syntaxerror(fs->ls, "function or expression too complex");
        fs->f->maxstacksize = lu_byte(newstack);
    }
}

void luaK_reserveregs(FuncState* fs, int n) {
    luaK_checkstack(fs, n);
    fs->freereg += n;
}

int luaK_stringK(FuncState* fs, TString* s) {
    TValue o;
    setsvalue(fs->L, &o, s);
    return addk(fs, &o, &o);
}

int luaK_numberK(FuncState* fs, lua_Number r) {
    TValue o;
    setnvalue(&o, r);
    return addk(fs, &o, &o);
}

// Counts are stored plus one, so LUA_MULTRET becomes 0. A call already has its registers, while a
// vararg expression must be given the first free one here.
void luaK_setreturns(FuncState* fs, expdesc* e, int nresults) {
    if (e->k == VCALL) {
        inst_set_c(getcode(fs, e), nresults + 1);
    } else if (e->k == VVARARG) {
        inst_set_b(getcode(fs, e), nresults + 1);
        inst_set_a(getcode(fs, e), fs->freereg);
        luaK_reserveregs(fs, 1);
    }
}

// A call leaves its result in the register that held the function, so its place is fixed. A vararg
// can still go anywhere; 2 encodes a single value.
void luaK_setoneret(FuncState* fs, expdesc* e) {
    if (e->k == VCALL) {
        e->k = VNONRELOC;
        e->u.s.info = inst_a(getcode(fs, e));
    } else if (e->k == VVARARG) {
        inst_set_b(getcode(fs, e), 2);
        e->k = VRELOCABLE;
    }
}

void luaK_dischargevars(FuncState* fs, expdesc* e) {
    switch (e->k) {
        // The descriptor already holds the register of the local, so no code is needed.
        case VLOCAL: e->k = VNONRELOC; break;
        case VUPVAL:
            e->u.s.info = luaK_codeABC(fs, OP_GETUPVAL, 0, e->u.s.info, 0);
            e->k = VRELOCABLE;
            break;
        case VGLOBAL:
            e->u.s.info = luaK_codeABx(fs, OP_GETGLOBAL, 0, unsigned(e->u.s.info));
            e->k = VRELOCABLE;
            break;
        case VINDEXED:
            // The key was placed after the table and sits higher, so it is freed first.
            freereg(fs, e->u.s.aux);
            freereg(fs, e->u.s.info);
            e->u.s.info = luaK_codeABC(fs, OP_GETTABLE, 0, e->u.s.info, e->u.s.aux);
            e->k = VRELOCABLE;
            break;
        case VVARARG:
        case VCALL: luaK_setoneret(fs, e); break;
        default: break;
    }
}

void luaK_exp2nextreg(FuncState* fs, expdesc* e) {
    luaK_dischargevars(fs, e);
    // Freeing first lets a temporary on top keep its register: with the value in 5 and freereg at
    // 6, register 5 is released, reserved again and no MOVE is emitted. A local is copied instead.
    freeexp(fs, e);
    luaK_reserveregs(fs, 1);
    exp2reg(fs, e, fs->freereg - 1);
}

int luaK_exp2anyreg(FuncState* fs, expdesc* e) {
    luaK_dischargevars(fs, e);
    if (e->k == VNONRELOC) {
        if (!hasjumps(e)) return e->u.s.info;
        // Resolving jumps writes to the register, which is fine for a temporary but would
        // overwrite an active local. Locals therefore go to a new register.
        if (e->u.s.info >= fs->nactvar) {
            exp2reg(fs, e, e->u.s.info);
            return e->u.s.info;
        }
    }
    luaK_exp2nextreg(fs, e);
    return e->u.s.info;
}

void luaK_exp2val(FuncState* fs, expdesc* e) {
    if (hasjumps(e)) luaK_exp2anyreg(fs, e);
    else luaK_dischargevars(fs, e);
}

int luaK_exp2RK(FuncState* fs, expdesc* e) {
    luaK_exp2val(fs, e);
    switch (e->k) {
        case VKNUM:
        case VTRUE:
        case VFALSE:
        case VNIL:
            // A new constant would get index fs->nk, which must fit in an RK operand. Past that
            // limit the value is loaded into a register.
            if (fs->nk <= MAXINDEXRK) {
                e->u.s.info = e->k == VNIL ? nilK(fs) : e->k == VKNUM ? luaK_numberK(fs, e->u.nval) : boolK(fs, e->k == VTRUE);
                e->k = VK;
                return rk_const(e->u.s.info);
            }
            break;
        case VK:
            if (e->u.s.info <= MAXINDEXRK) return rk_const(e->u.s.info);
            break;
        default: break;
    }
    return luaK_exp2anyreg(fs, e);
}

void luaK_storevar(FuncState* fs, expdesc* var, expdesc* ex) {
    switch (var->k) {
        case VLOCAL:
            // The value is built directly in the register of the local, so its own temporary can
            // go first.
            freeexp(fs, ex);
            exp2reg(fs, ex, var->u.s.info);
            return;
        case VUPVAL: {
            int e = luaK_exp2anyreg(fs, ex);
            luaK_codeABC(fs, OP_SETUPVAL, e, var->u.s.info, 0);
            break;
        }
        case VGLOBAL: {
            int e = luaK_exp2anyreg(fs, ex);
            luaK_codeABx(fs, OP_SETGLOBAL, e, unsigned(var->u.s.info));
            break;
        }
        case VINDEXED: {
            int e = luaK_exp2RK(fs, ex);
            luaK_codeABC(fs, OP_SETTABLE, var->u.s.info, var->u.s.aux, e);
            break;
        }
        default: break;
    }
    freeexp(fs, ex);
}

// OP_SELF puts the method in func and the object in func + 1, ready for a call. Both registers are
// reserved before the key is evaluated, so a key needing a register lands above them.
void luaK_self(FuncState* fs, expdesc* e, expdesc* key) {
    luaK_exp2anyreg(fs, e);
    freeexp(fs, e);
    int func = fs->freereg;
    luaK_reserveregs(fs, 2);
    luaK_codeABC(fs, OP_SELF, func, e->u.s.info, luaK_exp2RK(fs, key));
    freeexp(fs, key);
    e->u.s.info = func;
    e->k = VNONRELOC;
}

// Mirror of luaK_goiffalse: code after this runs when e is true, and the false exits are collected
// in e->f.
void luaK_goiftrue(FuncState* fs, expdesc* e) {
    int pc;
    luaK_dischargevars(fs, e);
    switch (e->k) {
        case VK:
        case VKNUM:
        case VTRUE: pc = NO_JUMP; break;
        case VFALSE: pc = luaK_jump(fs); break;
        case VJMP:
            // A comparison jumps when it holds, so it is reversed to jump on failure.
            invertjump(fs, e);
            pc = e->u.s.info;
            break;
        default: pc = jumponcond(fs, e, 0); break;
    }
    luaK_concat(fs, &e->f, pc);
    luaK_patchtohere(fs, e->t);
    e->t = NO_JUMP;
}

// The table must already be in a register, since u.s.info is later used as the table operand. No
// access is emitted yet, because the expression may turn out to be an assignment target.
void luaK_indexed(FuncState* fs, expdesc* t, expdesc* k) {
    t->u.s.aux = luaK_exp2RK(fs, k);
    t->k = VINDEXED;
}

// The dummy operand 0 lets unary operations share the folding and emitting code of binary ones.
void luaK_prefix(FuncState* fs, UnOpr op, expdesc* e) {
    expdesc e2;
    e2.t = e2.f = NO_JUMP;
    e2.k = VKNUM;
    e2.u.nval = 0;
    switch (op) {
        case OPR_MINUS:
            // A numeral stays unloaded so that -5 can fold into one constant.
            if (!isnumeral(e)) luaK_exp2anyreg(fs, e);
            codearith(fs, OP_UNM, e, &e2);
            break;
        case OPR_NOT: codenot(fs, e); break;
        case OPR_LEN:
            luaK_exp2anyreg(fs, e);
            codearith(fs, OP_LEN, e, &e2);
            break;
        default: break;
    }
}

// Must run after the left operand is parsed and before the right one, because and/or need their
// exit jump ahead of the right operand's code. Concatenation needs its operands in consecutive
// registers, and numerals are left alone for folding.
void luaK_infix(FuncState* fs, BinOpr op, expdesc* v) {
    switch (op) {
        case OPR_AND: luaK_goiftrue(fs, v); break;
        case OPR_OR: luaK_goiffalse(fs, v); break;
        case OPR_CONCAT: luaK_exp2nextreg(fs, v); break;
        case OPR_ADD: case OPR_SUB: case OPR_MUL: case OPR_DIV: case OPR_MOD: case OPR_POW:
            if (!isnumeral(v)) luaK_exp2RK(fs, v);
            break;
        default: luaK_exp2RK(fs, v); break;
    }
}

void luaK_posfix(FuncState* fs, BinOpr op, expdesc* e1, expdesc* e2) {
    switch (op) {
        case OPR_AND:
            luaK_dischargevars(fs, e2);
            // luaK_goiftrue has already resolved the true exits of the left side, so only its
            // false exits carry over. The or case is the reverse.
            luaK_concat(fs, &e2->f, e1->f);
            *e1 = *e2;
            break;
        case OPR_OR:
            luaK_dischargevars(fs, e2);
            luaK_concat(fs, &e2->t, e1->t);
            *e1 = *e2;
            break;
        case OPR_CONCAT:
            luaK_exp2val(fs, e2);
            // Concatenation groups to the right, so the right side may already be a CONCAT. With a
            // in 3 and b..c as a CONCAT over 4 to 5, moving its start to 3 joins all three in one
            // instruction.
            if (e2->k == VRELOCABLE && inst_op(getcode(fs, e2)) == OP_CONCAT) {
                // extend the concatenation that follows
                freeexp(fs, e1);
                inst_set_b(getcode(fs, e2), e1->u.s.info);
                e1->k = VRELOCABLE;
                e1->u.s.info = e2->u.s.info;
            } else {
                luaK_exp2nextreg(fs, e2);
                codearith(fs, OP_CONCAT, e1, e2);
            }
            break;
        case OPR_ADD: codearith(fs, OP_ADD, e1, e2); break;
        case OPR_SUB: codearith(fs, OP_SUB, e1, e2); break;
        case OPR_MUL: codearith(fs, OP_MUL, e1, e2); break;
        case OPR_DIV: codearith(fs, OP_DIV, e1, e2); break;
        case OPR_MOD: codearith(fs, OP_MOD, e1, e2); break;
        case OPR_POW: codearith(fs, OP_POW, e1, e2); break;
        case OPR_EQ: codecomp(fs, OP_EQ, 1, e1, e2); break;
        case OPR_NE: codecomp(fs, OP_EQ, 0, e1, e2); break;
        case OPR_LT: codecomp(fs, OP_LT, 1, e1, e2); break;
        case OPR_LE: codecomp(fs, OP_LE, 1, e1, e2); break;
        case OPR_GT: codecomp(fs, OP_LT, 0, e1, e2); break;
        case OPR_GE: codecomp(fs, OP_LE, 0, e1, e2); break;
        default: break;
    }
}

// Changes the line of the last emitted instruction, so at least one must exist.
void luaK_fixline(FuncState* fs, int line) { fs->f->lineinfo[fs->pc - 1] = line; }

int luaK_codeABC(FuncState* fs, OpCode o, int a, int b, int c) {
    return luaK_code(fs, make_abc(o, a, b, c), fs->ls->lastline);
}

int luaK_codeABx(FuncState* fs, OpCode o, int a, unsigned bc) {
    return luaK_code(fs, make_abx(o, a, int(bc)), fs->ls->lastline);
}

void luaK_setlist(FuncState* fs, int base, int nelems, int tostore) {
    // Batches are numbered from 1: LFIELDS_PER_FLUSH items give batch 1, and one more gives batch
    // 2.
    int c = (nelems - 1) / LFIELDS_PER_FLUSH + 1;
    int b = tostore == LUA_MULTRET ? 0 : tostore;
    if (c <= MAXARG_C) {
        luaK_codeABC(fs, OP_SETLIST, base, b, c);
    } else {
        // A batch number too large for operand C is stored as a raw word after the instruction,
        // with 0 in C to announce it. The two must stay together.
        luaK_codeABC(fs, OP_SETLIST, base, b, 0);
        luaK_code(fs, Instruction(c), fs->ls->lastline);
    }
    // The stored items are released, while the table itself stays in base.
    fs->freereg = base + 1;
}
