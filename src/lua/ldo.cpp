// Calls, returns, errors, protected execution, coroutines and the
// protected loader.
#include <stdlib.h>
#include "ldo.h"
#include "ldebug.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "lvm.h"
#include "lparser.h"

// Runs functions and unwinds them, with longjmp as the error mechanism. luaD_call uses
// luaD_precall to build a frame; a native function runs there at once and ends in luaD_poscall,
// while a Lua function is left for luaV_execute. luaD_throw jumps to the innermost
// luaD_rawrunprotected, after which luaD_pcall or lua_resume repairs the thread's state. Growth
// can move the stack and the call array, so code keeps offsets across anything that may grow them
// and rebuilds its pointers afterwards.
struct lua_longjmp {
    lua_longjmp* previous;
    jmp_buf b;
    // Volatile because it changes between setjmp and longjmp and is read after the jump.
    volatile int status;
};

// Loader of precompiled chunks (linked when present).
extern "C" Proto* luaU_undump(lua_State* L, ZIO* Z, Mbuffer* buff, const char* name) __attribute__((weak));

void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop) {
    switch (errcode) {
        // Uses a message that already exists, since memory has just run out.
        case LUA_ERRMEM: setsvalue(L, oldtop, G(L)->memerrmsg); break;
        case LUA_ERRERR: setsvalue(L, oldtop, luaS_newliteral(L, "error in error handling")); break;
        case LUA_ERRSYNTAX:
        // The message is read from the old top, so this copy must come before L->top is lowered.
        case LUA_ERRRUN: setobjs2s(L, oldtop, L->top - 1); break;
        default: break;
    }
    L->top = oldtop + 1;
}

namespace {
// Shrinks the call array after an overflow had let it grow past the limit, provided the active
// frames fit again. Until then growCI would treat further growth as an error within error
// handling.
void restore_stack_limit(lua_State* L) {
    if (L->size_ci > LUAI_MAXCALLS) {
        int inuse = int(L->ci - L->base_ci);
        if (inuse + 1 < LUAI_MAXCALLS) luaD_reallocCI(L, LUAI_MAXCALLS);
    }
}
}  // namespace

// Raising clears the stack-pinned bit of the raising thread and the
// collector-blocked bit, so no error leaves either set.
void luaD_throw(lua_State* L, int errcode) {
    unpin_stack(L);
    G(L)->gcflags &= lu_byte(~GCFLAG_BLOCKED);
    if (L->errorJmp) {
        L->errorJmp->status = errcode;
        longjmp(L->errorJmp->b, 1);
    }
    // No protected call is active, so the error ends the program unless the panic function leaves
    // by other means.
    L->status = lu_byte(errcode);
    if (G(L)->panic) {
        // These two codes come without a message on the stack, so one is pushed for the panic
        // function.
        if (errcode == LUA_ERRMEM || errcode == LUA_ERRERR) {
            luaD_checkstack(L, 1);
            luaD_seterrorobj(L, errcode, L->top);
        }
        G(L)->panic(L);
    }
    exit(EXIT_FAILURE);
}

// Links a new jump target in front of the current one for the duration of f. After an error only
// errorJmp is restored; the stack, frames and counters are the caller's task.
int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud) {
    lua_longjmp lj;
    lj.status = 0;
    lj.previous = L->errorJmp;
    L->errorJmp = &lj;
    if (setjmp(lj.b) == 0) f(L, ud);
    L->errorJmp = lj.previous;
    return lj.status;
}

namespace {
// Moves each pointer into the stack to the same index in the new block: one that was 12 slots in
// stays 12 slots in. Open upvalues are included, as they point at live stack slots.
void correctstack(lua_State* L, TValue* oldstack) {
    L->top = (L->top - oldstack) + L->stack;
    for (UpVal* up = L->openupval; up; up = nextopen(up)) up->v = (up->v - oldstack) + L->stack;
    for (CallInfo* ci = L->base_ci; ci <= L->ci; ci++) {
        ci->top = (ci->top - oldstack) + L->stack;
        ci->base = (ci->base - oldstack) + L->stack;
        ci->func = (ci->func - oldstack) + L->stack;
    }
    L->base = (L->base - oldstack) + L->stack;
}
}  // namespace

void luaD_reallocstack(lua_State* L, int newsize) {
    TValue* oldstack = L->stack;
    // The extra slots lie beyond stack_last, so ordinary limit checks do not count them as free.
    int realsize = newsize + 1 + EXTRA_STACK;
    TValue* st = L->stack;
    luaM_reallocvector(L, st, size_t(L->stacksize), size_t(realsize));
    // The new slots start as nil, so no uninitialized value can be read from them.
    for (int i = L->stacksize; i < realsize; i++) setnilvalue(st + i);
    L->stack = st;
    L->stacksize = realsize;
    L->stack_last = L->stack + newsize;
    correctstack(L, oldstack);
}

void luaD_reallocCI(lua_State* L, int newsize) {
    CallInfo* oldci = L->base_ci;
    CallInfo* nci = L->base_ci;
    luaM_reallocvector(L, nci, size_t(L->size_ci), size_t(newsize));
    L->base_ci = nci;
    L->size_ci = newsize;
    // The old address serves only to compute the index of the current frame.
    L->ci = (L->ci - oldci) + L->base_ci;
    L->end_ci = L->base_ci + L->size_ci - 1;
}

// Doubles for small requests, which keeps reallocations rare. With a size of 45, n = 20 asks for
// 90, while n = 100 asks for 145.
void luaD_growstack(lua_State* L, int n) {
    if (n <= L->stacksize) luaD_reallocstack(L, 2 * L->stacksize);
    else luaD_reallocstack(L, L->stacksize + n);
}

namespace {
CallInfo* growCI(lua_State* L) {
    // Being over the limit already means that an overflow is still being handled, so this second
    // one becomes an error in error handling.
    if (L->size_ci > LUAI_MAXCALLS) luaD_throw(L, LUA_ERRERR);
    luaD_reallocCI(L, 2 * L->size_ci);
    // The check follows the growth on purpose: the enlarged array gives the error handler frames
    // to run in.
    if (L->size_ci > LUAI_MAXCALLS) luaG_runerror(L, "stack overflow");
    return ++L->ci;
}
inline CallInfo* inc_ci(lua_State* L) { return L->ci == L->end_ci ? growCI(L) : ++L->ci; }
}  // namespace

void luaD_callhook(lua_State* L, int event, int line) {
    lua_Hook hook = L->hook;
    if (hook && L->allowhook) {
        // Saved as offsets, because the hook may make the stack grow.
        ptrdiff_t top = savestack(L, L->top);
        ptrdiff_t ci_top = savestack(L, L->ci->top);
        lua_Debug ar;
        ar.event = event;
        ar.currentline = line;
        // A lost tail call has no frame, and index 0 tells lua_getinfo so.
        ar.i_ci = event == LUA_HOOKTAILRET ? 0 : int(L->ci - L->base_ci);
        luaD_checkstack(L, LUA_MINSTACK);
        L->ci->top = L->top + LUA_MINSTACK;
        // Stops the hook from triggering itself. If it raises an error, the reset below is skipped
        // and luaD_pcall restores the old value.
        L->allowhook = 0;
        hook(L, &ar);
        L->allowhook = 1;
        L->ci->top = restorestack(L, ci_top);
        L->top = restorestack(L, top);
    }
}

namespace {
// Moves the fixed parameters above the extra ones; builds the `arg` table
// of old-style varargs. The stack is pinned while the table is built.
StkId adjust_varargs(lua_State* L, Proto* p, int actual) {
    int nfixargs = p->numparams;
    // Missing fixed parameters become nil, after which actual is at least nfixargs and the extra
    // count cannot be negative.
    for (; actual < nfixargs; ++actual) setnilvalue(L->top++);
    bool needarg = (p->is_vararg & VARARG_NEEDSARG) != 0;
    if (needarg) {
        int nvar = actual - nfixargs;
        pin_stack(L);
        Table* htab = luaH_new(L);
        sethvalue(L, L->top, htab);   // anchored above the arguments
        L->top++;
        luaH_resize(L, htab, nvar, 1);
        // The table occupies the top slot, so the extra arguments end one below it.
        StkId extra = L->top - 1 - nvar;
        for (int i = 0; i < nvar; i++) setobj2n(L, luaH_setnum(L, htab, i + 1), extra + i);
        TValue* n = luaH_setstr(L, htab, luaS_newliteral(L, "n"));
        setnvalue(n, nvar);
        L->top--;
        unpin_stack(L);
        StkId fixed = L->top - actual;
        StkId base = L->top;
        for (int i = 0; i < nfixargs; i++) {
            setobjs2s(L, L->top++, fixed + i);
            setnilvalue(fixed + i);
        }
        sethvalue(L, L->top++, htab);
        return base;
    }
    // With two parameters and five arguments, the first two are copied to base and base + 1, and
    // the three extra ones stay just below base. The original slots are set to nil, so they hold
    // no second reference.
    StkId fixed = L->top - actual;
    StkId base = L->top;
    for (int i = 0; i < nfixargs; i++) {
        setobjs2s(L, L->top++, fixed + i);
        setnilvalue(fixed + i);
    }
    return base;
}
}  // namespace

// Makes a value callable through its call metamethod. The arguments shift up by one and the object
// becomes the first: obj, a, b turns into tm, obj, a, b.
StkId luaD_tryfuncTM(lua_State* L, StkId func) {
    const TValue* tm = luaT_gettmbyobj(L, func, TM_CALL);
    ptrdiff_t funcr = savestack(L, func);
    if (!ttisfunction(tm) && !ttislightfunction(tm)) luaG_typeerror(L, func, "call");
    luaD_checkstack(L, 1);
    func = restorestack(L, funcr);
    for (StkId p = L->top; p > func; p--) setobjs2s(L, p, p - 1);
    L->top++;
    setobj2s(L, func, tm);
    return func;
}

// Returns PCRLUA with a frame ready to execute, PCRC when a native function has finished, or
// PCRYIELD when it yielded and its frame must stay.
int luaD_precall(lua_State* L, StkId func, int nresults) {
    if (!ttisfunction(func) && !ttislightfunction(func)) func = luaD_tryfuncTM(L, func);
    ptrdiff_t funcr = savestack(L, func);
    // Saves the caller's position, which luaD_poscall loads again on return.
    L->ci->savedpc = L->savedpc;
    if (ttisfunction(func) && !clvalue(func)->c.isC) {
        Proto* p = clvalue(func)->l.p;
        // Includes room for the parameters that adjust_varargs copies, as it makes no stack check
        // of its own.
        luaD_checkstack(L, p->maxstacksize + p->numparams + 2);
        func = restorestack(L, funcr);
        StkId base;
        if (!p->is_vararg) {
            base = func + 1;
            // Drops surplus arguments; missing ones are filled with nil by the loop further down.
            if (L->top > base + p->numparams) L->top = base + p->numparams;
        } else {
            int nargs = int(L->top - func) - 1;
            base = adjust_varargs(L, p, nargs);
            func = restorestack(L, funcr);
        }
        CallInfo* ci = inc_ci(L);
        ci->func = func;
        L->base = ci->base = base;
        ci->top = L->base + p->maxstacksize;
        L->savedpc = p->code;
        ci->tailcalls = 0;
        ci->nresults = nresults;
        for (StkId st = L->top; st < ci->top; st++) setnilvalue(st);
        L->top = ci->top;
        if (L->hookmask & LUA_MASKCALL) {
            // pcRel subtracts one, so at entry the position is moved forward to make the hook see
            // instruction 0 instead of -1.
            L->savedpc++;
            luaD_callhook(L, LUA_HOOKCALL, -1);
            L->savedpc--;
        }
        return PCRLUA;
    }
    luaD_checkstack(L, LUA_MINSTACK);
    CallInfo* ci = inc_ci(L);
    ci->func = restorestack(L, funcr);
    L->base = ci->base = ci->func + 1;
    ci->top = L->top + LUA_MINSTACK;
    ci->nresults = nresults;
    ci->tailcalls = 0;
    if (L->hookmask & LUA_MASKCALL) luaD_callhook(L, LUA_HOOKCALL, -1);
    lua_CFunction f = ttislightfunction(ci->func) ? fvalue(ci->func) : clvalue(ci->func)->c.f;
    int n = f(L);
    // A yield leaves the frame in place, and resume finishes it later through luaD_poscall.
    if (n < 0) return PCRYIELD;
    luaD_poscall(L, L->top - n);
    return PCRC;
}

namespace {
// Reports the return itself, then one tail return for each frame lost to tail calls. The results
// are tracked by offset since hooks may move the stack.
StkId callrethooks(lua_State* L, StkId firstResult) {
    ptrdiff_t fr = savestack(L, firstResult);
    luaD_callhook(L, LUA_HOOKRET, -1);
    if (f_isLua(L->ci)) {
        while ((L->hookmask & LUA_MASKRET) && L->ci->tailcalls--) luaD_callhook(L, LUA_HOOKTAILRET, -1);
    }
    return restorestack(L, fr);
}
}  // namespace

// Moves the results down over the function slot and restores the caller's base and position. If
// three are wanted and one is given, two nils follow. With LUA_MULTRET the counter starts at -1
// and does not reach zero, so all results are copied and no nil is added. The return value is zero
// just in that case, telling the caller to keep L->top.
int luaD_poscall(lua_State* L, StkId firstResult) {
    if (L->hookmask & LUA_MASKRET) firstResult = callrethooks(L, firstResult);
    CallInfo* ci = L->ci--;
    StkId res = ci->func;
    int wanted = ci->nresults;
    L->base = (ci - 1)->base;
    L->savedpc = (ci - 1)->savedpc;
    int i = wanted;
    for (; i != 0 && firstResult < L->top; i--) setobjs2s(L, res++, firstResult++);
    while (i-- > 0) setnilvalue(res++);
    L->top = res;
    return wanted - LUA_MULTRET;
}

void luaD_call(lua_State* L, StkId func, int nResults) {
    if (++L->nCcalls >= LUAI_MAXCCALLS) {
        // The error is raised once, exactly at the limit. Up to one eighth more depth is then
        // allowed for handling it, after which the call fails outright.
        if (L->nCcalls == LUAI_MAXCCALLS) luaG_runerror(L, "C stack overflow");
        else if (L->nCcalls >= LUAI_MAXCCALLS + (LUAI_MAXCCALLS >> 3)) luaD_throw(L, LUA_ERRERR);
    }
    if (luaD_precall(L, func, nResults) == PCRLUA) luaV_execute(L, 1);
    // Skipped when an error passes through; luaD_pcall restores the saved count instead.
    L->nCcalls--;
    luaC_checkGC(L);
}

namespace {
void resume(lua_State* L, void* ud) {
    StkId firstArg = static_cast<StkId>(ud);
    CallInfo* ci = L->ci;
    if (L->status == 0) {
        // A native function that finishes or yields at once leaves nothing to execute.
        if (luaD_precall(L, firstArg - 1, LUA_MULTRET) != PCRLUA) return;
    } else {
        // resuming after a yield: finish the native call that yielded
        L->status = 0;
        if (!f_isLua(ci)) {
            // The resume arguments become the results of the yield. If a fixed number was wanted,
            // the top goes back to the frame's limit.
            if (luaD_poscall(L, firstArg)) L->top = L->ci->top;
        } else {
            // The yield came from a hook inside a Lua function, so only the base that lua_yield
            // moved is put back.
            L->base = L->ci->base;
        }
    }
    luaV_execute(L, int(L->ci - L->base_ci));
}

// Drops the arguments and leaves only the message. The thread's status is untouched, so a refused
// resume does not end a suspended coroutine.
int resume_error(lua_State* L, const char* msg) {
    L->top = L->ci->base;
    setsvalue(L, L->top, luaS_new(L, msg));
    incr_top(L);
    return LUA_ERRRUN;
}
}  // namespace

extern "C" int lua_resume(lua_State* L, int nargs) {
    // Accepts a thread that has yielded, or a fresh one with no active call.
    if (L->status != LUA_YIELD && (L->status != 0 || L->ci != L->base_ci))
        return resume_error(L, "cannot resume non-suspended coroutine");
    if (L->nCcalls >= LUAI_MAXCCALLS) return resume_error(L, "C stack overflow");
    // Records the native depth at entry; lua_yield compares against it to find a native call in
    // between.
    L->baseCcalls = ++L->nCcalls;
    int status = luaD_rawrunprotected(L, resume, L->top - nargs);
    if (status != 0) {
        // Keeping the error code makes later resumes fail. The frames are not unwound, so they can
        // still be inspected.
        L->status = lu_byte(status);
        luaD_seterrorobj(L, status, L->top);
        L->ci->top = L->top;
    } else {
        status = L->status;
    }
    --L->nCcalls;
    return status;
}

extern "C" int lua_yield(lua_State* L, int nresults) {
    if (L->nCcalls > L->baseCcalls) luaG_runerror(L, "attempt to yield across metamethod/C-call boundary");
    // Hides everything below the yielded values, so lua_gettop in auxresume counts just those.
    L->base = L->top - nresults;
    L->status = LUA_YIELD;
    // The negative result makes luaD_precall report PCRYIELD.
    return -1;
}

int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t old_top, ptrdiff_t ef) {
    unsigned short oldnCcalls = L->nCcalls;
    // Frame and stack positions are kept as offsets, as both arrays may move while func runs.
    ptrdiff_t old_ci = saveci(L, L->ci);
    lu_byte old_allowhooks = L->allowhook;
    ptrdiff_t old_errfunc = L->errfunc;
    L->errfunc = ef;
    int status = luaD_rawrunprotected(L, func, u);
    if (status != 0) {
        StkId oldtop = restorestack(L, old_top);
        // Upvalues at or above the old top take over their values before the error object
        // overwrites that slot.
        luaF_close(L, oldtop);
        luaD_seterrorobj(L, status, oldtop);
        L->nCcalls = oldnCcalls;
        L->ci = restoreci(L, old_ci);
        L->base = L->ci->base;
        L->savedpc = L->ci->savedpc;
        L->allowhook = old_allowhooks;
        restore_stack_limit(L);
    }
    L->errfunc = old_errfunc;
    return status;
}

namespace {
struct SParser {
    ZIO* z;
    Mbuffer buff;
    const char* name;
    lu_byte wasblocked;
};

void f_parser(lua_State* L, void* ud) {
    SParser* p = static_cast<SParser*>(ud);
    // Collection gets its chance now, since it stays blocked until the chunk is read.
    luaC_checkGC(L);
    // no collection of any kind while the chunk is read
    p->wasblocked = G(L)->gcflags & GCFLAG_BLOCKED;
    G(L)->gcflags |= GCFLAG_BLOCKED;
    int c = luaZ_lookahead(p->z);
    Proto* tf;
    if (c == LUA_SIGNATURE[0]) {
        // The loader is a weak symbol, so its address is null when it is not linked in.
        if (!luaU_undump) {
            luaO_pushfstring(L, "%s: precompiled chunks are not supported", p->name);
            luaD_throw(L, LUA_ERRSYNTAX);
        }
        tf = luaU_undump(L, p->z, &p->buff, p->name);
    } else {
        tf = luaY_parser(L, p->z, &p->buff, p->name);
    }
    // Nothing on the stack refers to the prototype yet; the block on collection protects it until
    // the closure is pushed.
    Closure* cl = luaF_newLclosure(L, tf->nups, hvalue(gt(L)));
    cl->l.p = tf;
    for (int i = 0; i < tf->nups; i++) cl->l.upvals[i] = luaF_newupval(L);
    setclvalue(L, L->top, cl);
    incr_top(L);
    // Cleared only if it was clear on entry, so a block set by the caller survives.
    if (!p->wasblocked) G(L)->gcflags &= lu_byte(~GCFLAG_BLOCKED);
}
}  // namespace

int luaD_protectedparser(lua_State* L, ZIO* z, const char* name) {
    SParser p;
    p.z = z;
    p.name = name;
    p.wasblocked = 0;
    luaZ_initbuffer(&p.buff);
    int status = luaD_pcall(L, f_parser, &p, savestack(L, L->top), L->errfunc);
    // The buffer belongs to this function and not to f_parser, so it is freed after errors too.
    luaZ_freebuffer(L, &p.buff);
    return status;
}
