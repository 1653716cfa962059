// Debug interface: stack levels, function information, local variables,
// hooks, and the runtime errors with position and variable names.
#include <stdarg.h>
#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lopcodes.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "lvm.h"
#include "lapi_int.h"

namespace {

// Answers questions about active calls and builds runtime error messages from the same data.
// lua_getstack walks the CallInfo array and stores a frame's index in the lua_Debug record;
// lua_getinfo, lua_getlocal and lua_setlocal turn the index back into a frame, so the record is
// useful only while that frame is active. Variable names come from the prototype's local names or,
// failing that, from the instruction that lastwriter finds. The luaG_ error functions all lead to
// luaG_errormsg, which runs the handler and throws. luaG_checkcode stands apart and tests the
// structure of a prototype's bytecode.
int currentpc(lua_State* L, CallInfo* ci) {
    if (!isLua(ci)) return -1;
    // The running frame keeps its position in L, so it is copied here first; otherwise an outdated
    // position would be read.
    if (ci == L->ci) ci->savedpc = L->savedpc;
    return pcRel(ci->savedpc, ci_func(ci)->l.p);
}

int currentline(lua_State* L, CallInfo* ci) {
    int pc = currentpc(L, ci);
    if (pc < 0) return -1;
    return getline(ci_func(ci)->l.p, pc);
}

inline bool isrk_string(const Proto* p, int x) { return rk_isk(x) && ttisstring(&p->k[rk_index(x)]); }

// Finds which instruction before lastpc last wrote register reg, following
// forward jumps the way the code runs straight through.
int lastwriter(const Proto* p, int lastpc, int reg) {
    // Stays -1 if no scanned instruction writes the register, as for a parameter that is not
    // reassigned.
    int last = -1;
    for (int pc = 0; pc < lastpc; pc++) {
        Instruction i = p->code[pc];
        int op = inst_op(i), a = inst_a(i), b = inst_b(i), c = inst_c(i);
        switch (op) {
            case OP_LOADNIL:
                if (a <= reg && reg <= b) last = pc;
                break;
            case OP_CALL:
            case OP_TAILCALL:
                // A call may overwrite its own register and those above it, so they all count as
                // written.
                if (reg >= a) last = pc;
                break;
            case OP_TFORLOOP:
                if (reg >= a + 2) last = pc;
                break;
            case OP_JMP: {
                int dest = pc + 1 + inst_sbx(i);
                // A forward jump is followed only if it lands at or before lastpc. With pc 3 and
                // offset 2, dest is 6; pc becomes 5 and the loop's increment reaches 6. A jump
                // beyond lastpc is ignored, because the instruction of interest lies in the part
                // it would skip.
                if (pc < dest && dest <= lastpc) pc = dest - 1;
                break;
            }
            case OP_SETLIST:
                // With c zero the next word is a raw operand and must not be decoded as an
                // instruction.
                if (c == 0) pc++;
                break;
            case OP_TEST:
                // It reads its register but stores nothing there.
                break;
            case OP_CLOSURE:
                if (a == reg) last = pc;
                // One word for each upvalue follows, describing a captured variable. Decoded as
                // ordinary moves, these words would look like register writes.
                pc += p->p[inst_bx(i)]->nups;
                break;
            default:
                if (op_sets_a(op) && a == reg) last = pc;
                // OP_SELF writes two registers: the method to a and the object to a + 1.
                if (op == OP_SELF && reg == a + 1) last = pc;
                break;
        }
        (void)b;
    }
    return last;
}

// Tries the active local variables first, then explains the value by the instruction that last
// wrote the register. Returns the kind of name, or null when nothing is known; name is meaningful
// only with a non-null result.
const char* getobjname(lua_State* L, CallInfo* ci, int stackpos, const char** name) {
    if (!isLua(ci)) return nullptr;
    Proto* p = ci_func(ci)->l.p;
    int pc = currentpc(L, ci);
    *name = luaF_getlocalname(p, stackpos + 1, pc);
    if (*name) return "local";
    int w = lastwriter(p, pc, stackpos);
    if (w < 0) return nullptr;
    Instruction i = p->code[w];
    switch (inst_op(i)) {
        case OP_GETGLOBAL: {
            int g = inst_bx(i);
            if (!ttisstring(&p->k[g])) return nullptr;
            *name = svalue(&p->k[g]);
            return "global";
        }
        case OP_MOVE: {
            int a = inst_a(i), b = inst_b(i);
            // Follows a copy only from a lower register. As the register number falls each time,
            // the recursion must end.
            if (b < a) return getobjname(L, ci, b, name);
            return nullptr;
        }
        case OP_GETTABLE: {
            int k = inst_c(i);
            *name = isrk_string(p, k) ? svalue(&p->k[rk_index(k)]) : "?";
            return "field";
        }
        case OP_GETUPVAL: {
            int u = inst_b(i);
            *name = p->upvalues && u < p->sizeupvalues ? getstr(p->upvalues[u]) : "?";
            return "upvalue";
        }
        case OP_SELF: {
            // The other register written holds the object, which is not the method being named.
            if (stackpos != inst_a(i)) return nullptr;
            int k = inst_c(i);
            *name = isrk_string(p, k) ? svalue(&p->k[rk_index(k)]) : "?";
            return "method";
        }
        default: return nullptr;
    }
}

// Names a function by the way its caller refers to it, using the call instruction in the frame
// before it. After a tail call that frame holds a different call, and a native caller has no
// instructions, so both give null.
const char* getfuncname(lua_State* L, CallInfo* ci, const char** name) {
    if ((isLua(ci) && ci->tailcalls > 0) || !isLua(ci - 1)) return nullptr;
    ci--;
    Instruction i = ci_func(ci)->l.p->code[currentpc(L, ci)];
    if (inst_op(i) == OP_CALL || inst_op(i) == OP_TAILCALL || inst_op(i) == OP_TFORLOOP)
        return getobjname(L, ci, inst_a(i), name);
    return nullptr;
}

// The value may lie outside the stack, so each slot is compared. Callers may turn o into a
// register number only after a match.
bool isinstack(CallInfo* ci, const TValue* o) {
    for (StkId p = ci->base; p < ci->top; p++)
        if (o == p) return true;
    return false;
}

void funcinfo(lua_Debug* ar, const TValue* func) {
    if (ttislightfunction(func) || clvalue(func)->c.isC) {
        ar->source = "=[C]";
        ar->linedefined = -1;
        ar->lastlinedefined = -1;
        ar->what = "C";
    } else {
        Proto* p = clvalue(func)->l.p;
        ar->source = getstr(p->source);
        ar->linedefined = p->linedefined;
        ar->lastlinedefined = p->lastlinedefined;
        ar->what = ar->linedefined == 0 ? "main" : "Lua";
    }
    luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
}

// Describes a call whose frame was replaced by a tail call: no function is left to ask, so each
// field gets a fixed value.
void info_tailcall(lua_Debug* ar) {
    ar->name = ar->namewhat = "";
    ar->what = "tail";
    ar->lastlinedefined = ar->linedefined = ar->currentline = -1;
    ar->source = "=(tail call)";
    luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
    ar->nups = 0;
}

void collectvalidlines(lua_State* L, const TValue* f) {
    if (f == nullptr || ttislightfunction(f) || clvalue(f)->c.isC) {
        setnilvalue(L->top);
    } else {
        Table* t = luaH_new(L);
        sethvalue(L, L->top, t);   // anchored before it grows
        L->top++;
        Proto* p = clvalue(f)->l.p;
        // Lines are keys, so duplicates merge: line data 4, 4, 6 gives two entries.
        for (int i = 0; i < p->sizelineinfo; i++) setbvalue(luaH_setnum(L, t, p->lineinfo[i]), 1);
        // Undoes the temporary push, so that both branches reach incr_top with the result just at
        // L->top.
        L->top--;
    }
    incr_top(L);
}

// An unknown option sets the status to 0 but does not stop the loop, so the valid options are
// still filled in.
int auxgetinfo(lua_State* L, const char* what, lua_Debug* ar, const TValue* f, CallInfo* ci) {
    int status = 1;
    if (f == nullptr) {
        info_tailcall(ar);
        return status;
    }
    for (; *what; what++) {
        switch (*what) {
            case 'S': funcinfo(ar, f); break;
            case 'l': ar->currentline = ci ? currentline(L, ci) : -1; break;
            case 'u': ar->nups = ttislightfunction(f) ? 0 : clvalue(f)->c.nupvalues; break;
            case 'n':
                ar->namewhat = ci ? getfuncname(L, ci, &ar->name) : nullptr;
                if (ar->namewhat == nullptr) {
                    ar->namewhat = "";
                    ar->name = nullptr;
                }
                break;
            // lua_getinfo handles these two itself, as they push values instead of filling the
            // record.
            case 'L':
            case 'f': break;
            default: status = 0;
        }
    }
    return status;
}

const char* findlocal(lua_State* L, CallInfo* ci, int n) {
    if (isLua(ci)) {
        const char* name = luaF_getlocalname(ci_func(ci)->l.p, n, currentpc(L, ci));
        if (name) return name;
    }
    // A frame's slots end at L->top if it is running, otherwise at the function of the next frame.
    // With five slots in use and no name known, n = 5 is a temporary while 6 gives null.
    StkId limit = ci == L->ci ? L->top : (ci + 1)->func;
    if (limit - ci->base >= n && n > 0) return "(*temporary)";
    return nullptr;
}

// Pushes the text with its position above the plain one, since luaG_errormsg uses the top value.
// In a native function there is no line, and the plain text stays on top.
void addinfo(lua_State* L, const char* msg) {
    CallInfo* ci = L->ci;
    if (isLua(ci)) {
        char buff[LUA_IDSIZE];
        int line = currentline(L, ci);
        luaO_chunkid(buff, getstr(ci_func(ci)->l.p->source), LUA_IDSIZE);
        luaO_pushfstring(L, "%s:%d: %s", buff, line, msg);
    }
}

}  // namespace

int luaG_currentline(lua_State* L, CallInfo* ci) { return currentline(L, ci); }

// Counts tail calls as levels although their frames are gone. Suppose the second frame has
// tailcalls 1: level 2 drops to 1, then to -1, and is reported as a lost call; level 3 reaches 0
// at the third frame.
extern "C" int lua_getstack(lua_State* L, int level, lua_Debug* ar) {
    CallInfo* ci;
    for (ci = L->ci; level > 0 && ci > L->base_ci; ci--) {
        level--;
        if (f_isLua(ci)) level -= ci->tailcalls;
    }
    if (level == 0 && ci > L->base_ci) {
        ar->i_ci = int(ci - L->base_ci);
        return 1;
    }
    // Index 0 is free to mark a lost call, because the base frame is not reported as a level.
    if (level < 0) {
        ar->i_ci = 0;
        return 1;
    }
    return 0;
}

extern "C" int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar) {
    const TValue* f = nullptr;
    CallInfo* ci = nullptr;
    TValue fv;
    if (*what == '>') {
        // The value is copied out because its slot is released here and may be reused by the
        // pushes below.
        fv = *(L->top - 1);
        f = &fv;
        what++;
        L->top--;
    } else if (ar->i_ci != 0) {
        ci = L->base_ci + ar->i_ci;
        f = ci->func;
    }
    int status = auxgetinfo(L, what, ar, f, ci);
    // The function is pushed before the lines; db_getinfo relies on this order.
    if (strchr(what, 'f')) {
        if (f == nullptr) setnilvalue(L->top);
        else setobj2s(L, L->top, f);
        incr_top(L);
    }
    if (strchr(what, 'L')) collectvalidlines(L, f);
    return status;
}

// The index in ar counts from this thread's base_ci, so ar must have been filled for the same
// thread. Nothing is pushed when the result is null.
extern "C" const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n) {
    CallInfo* ci = L->base_ci + ar->i_ci;
    const char* name = findlocal(L, ci, n);
    if (name) api_push(L, ci->base + (n - 1));
    return name;
}

extern "C" const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n) {
    CallInfo* ci = L->base_ci + ar->i_ci;
    const char* name = findlocal(L, ci, n);
    // The new value is popped even if no variable matches, so the caller's stack has the same
    // height either way.
    L->top--;
    if (name) setobjs2s(L, ci->base + (n - 1), L->top);
    return name;
}

extern "C" int lua_sethook(lua_State* L, lua_Hook func, int mask, int count) {
    // A function without events or events without a function both mean no hook, so the two are
    // cleared together.
    if (func == nullptr || mask == 0) {
        mask = 0;
        func = nullptr;
    }
    L->hook = func;
    L->basehookcount = count;
    resethookcount(L);
    // Set last, so the function and counter are in place before any event is enabled.
    L->hookmask = lu_byte(mask);
    return 1;
}

extern "C" lua_Hook lua_gethook(lua_State* L) { return L->hook; }
extern "C" int lua_gethookmask(lua_State* L) { return L->hookmask; }
extern "C" int lua_gethookcount(lua_State* L) { return L->basehookcount; }

void luaG_typeerror(lua_State* L, const TValue* o, const char* op) {
    const char* name = nullptr;
    const char* t = luaT_typename(ttype(o));
    // Only a slot of the current frame has a register number; other values get the message without
    // a name.
    const char* kind = isinstack(L->ci, o) ? getobjname(L, L->ci, int(o - L->base), &name) : nullptr;
    if (kind) luaG_runerror(L, "attempt to %s %s '%s' (a %s value)", op, kind, name, t);
    luaG_runerror(L, "attempt to %s a %s value", op, t);
}

void luaG_concaterror(lua_State* L, StkId p1, StkId p2) {
    // If the first operand can be concatenated, the second one is to blame.
    if (ttisstring(p1) || ttisnumber(p1)) p1 = p2;
    luaG_typeerror(L, p1, "concatenate");
}

void luaG_aritherror(lua_State* L, const TValue* p1, const TValue* p2) {
    TValue temp;
    // Blames the first operand that does not convert to a number, so the left one wins if both
    // fail.
    if (luaV_tonumber(p1, &temp) == nullptr) p2 = p1;
    luaG_typeerror(L, p2, "perform arithmetic on");
}

void luaG_ordererror(lua_State* L, const TValue* p1, const TValue* p2) {
    const char* t1 = luaT_typename(ttype(p1));
    const char* t2 = luaT_typename(ttype(p2));
    if (strcmp(t1, t2) == 0) luaG_runerror(L, "attempt to compare two %s values", t1);
    luaG_runerror(L, "attempt to compare %s with %s", t1, t2);
}

void luaG_errormsg(lua_State* L) {
    // errfunc is an offset into the stack, and zero means that no handler is set.
    if (L->errfunc != 0) {
        StkId errfunc = restorestack(L, L->errfunc);
        if (!ttisfunction(errfunc) && !ttislightfunction(errfunc)) luaD_throw(L, LUA_ERRERR);
        // Copied before the stack check, which may move the stack and leave the pointer invalid.
        TValue ef = *errfunc;
        luaD_checkstack(L, 1);
        // Lifts the message by one slot and puts the handler beneath it. The call replaces both
        // with one result, which becomes the error value.
        setobjs2s(L, L->top, L->top - 1);
        setobj2s(L, L->top - 1, &ef);
        L->top++;
        luaD_call(L, L->top - 2, 1);
    }
    luaD_throw(L, LUA_ERRRUN);
}

void luaG_runerror(lua_State* L, const char* fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    // The formatted text is already on the stack, which holds it while addinfo builds the longer
    // one.
    addinfo(L, luaO_pushvfstring(L, fmt, argp));
    va_end(argp);
    luaG_errormsg(L);
}

// Structural check of a loaded prototype: opcodes, registers, constants,
// jump targets and nested prototypes all in range, ending in a return.
int luaG_checkcode(const Proto* pt) {
    int n = pt->sizecode;
    // Requiring a final return stops straight execution from running past the end of the code.
    if (n == 0 || inst_op(pt->code[n - 1]) != OP_RETURN) return 0;
    if (pt->maxstacksize > MAXSTACK || pt->numparams > pt->maxstacksize) return 0;
    // getline indexes the line data by instruction, so it must be complete or absent.
    if (pt->sizelineinfo != n && pt->sizelineinfo != 0) return 0;
    auto reg = [&](int r) { return r < pt->maxstacksize; };
    auto rk = [&](int x) { return rk_isk(x) ? rk_index(x) < pt->sizek : reg(x); };
    for (int pc = 0; pc < n; pc++) {
        Instruction i = pt->code[pc];
        int op = inst_op(i);
        // Comes before the op_ queries, which need a valid opcode.
        if (op >= NUM_OPCODES) return 0;
        int a = inst_a(i), b = inst_b(i), c = inst_c(i);
        if (op_sets_a(op) && !reg(a) && op != OP_CALL && op != OP_TAILCALL) return 0;
        switch (op_format(op)) {
            case iABC:
                if (op_bmode(op) == OpArgR && op != OP_JMP && !reg(b)) return 0;
                if (op_bmode(op) == OpArgK && !rk(b)) return 0;
                if (op_cmode(op) == OpArgR && !reg(c)) return 0;
                if (op_cmode(op) == OpArgK && !rk(c)) return 0;
                break;
            case iABx:
                if (op_bmode(op) == OpArgK && inst_bx(i) >= pt->sizek) return 0;
                break;
            case iAsBx: {
                // Offsets count from the next instruction: at pc 4, offset -5 gives 0, the lowest
                // valid target.
                int dest = pc + 1 + inst_sbx(i);
                if (dest < 0 || dest >= n) return 0;
                break;
            }
        }
        if (op_is_test(op)) {
            // A test decides whether the jump after it is taken, so that jump must exist.
            if (pc + 1 >= n || inst_op(pt->code[pc + 1]) != OP_JMP) return 0;
        }
        switch (op) {
            case OP_LOADBOOL: if (c && pc + 2 > n - 1 + 1) return 0; break;
            case OP_LOADNIL: if (!reg(b) || b < a) return 0; break;
            case OP_GETUPVAL: case OP_SETUPVAL: if (b >= pt->nups) return 0; break;
            // The format check above has already put the index in range, so only the type is left
            // to test.
            case OP_GETGLOBAL: case OP_SETGLOBAL: if (!ttisstring(&pt->k[inst_bx(i)])) return 0; break;
            case OP_SELF: if (!reg(a + 1)) return 0; break;
            case OP_CONCAT: if (b >= c) return 0; break;
            case OP_TFORLOOP: if (c < 1 || !reg(a + 2 + c)) return 0; break;
            case OP_FORLOOP: case OP_FORPREP: if (!reg(a + 3)) return 0; break;
            case OP_CALL: case OP_TAILCALL:
                // b is the argument count plus one, or zero for everything up to the top. With a =
                // 2 and b = 3 the last register is 4.
                if (!reg(a) || (b != 0 && !reg(a + b - 1))) return 0;
                break;
            // Returns b - 1 values. With five registers, a = 3 and b = 3 use registers 3 and 4;
            // the sum is 5 and passes.
            case OP_RETURN: if (b > 0 && a + b - 1 > pt->maxstacksize) return 0; break;
            case OP_SETLIST: if (b > 0 && !reg(a + b)) return 0; if (c == 0) pc++; if (pc >= n) return 0; break;
            case OP_CLOSURE: {
                if (inst_bx(i) >= pt->sizep) return 0;
                int nup = pt->p[inst_bx(i)]->nups;
                if (pc + nup >= n) return 0;
                for (int j = 1; j <= nup; j++) {
                    // Each capture word must name an upvalue of this function or one of its
                    // registers; other opcodes are refused.
                    Instruction u = pt->code[pc + j];
                    if (inst_op(u) == OP_GETUPVAL) { if (inst_b(u) >= pt->nups) return 0; }
                    else if (inst_op(u) == OP_MOVE) { if (!reg(inst_b(u))) return 0; }
                    else return 0;
                }
                // Steps over the capture words, which are not executed as instructions.
                pc += nup;
                break;
            }
            case OP_VARARG:
                if (!(pt->is_vararg & VARARG_ISVARARG) || (pt->is_vararg & VARARG_NEEDSARG)) return 0;
                // b - 1 values are written from a on, so the last register is a + b - 2.
                if (b > 0 && !reg(a + b - 2)) return 0;
                break;
            default: break;
        }
    }
    return 1;
}
