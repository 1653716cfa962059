// State creation and destruction.
#include <stdio.h>
#include <stdlib.h>
#include "lstate.h"
#include "lmem.h"
#include "lgc.h"
#include "ldo.h"
#include "lfunc.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "llex.h"
#include "lauxlib.h"
#include "ldebug.h"

namespace {

// The main thread and the shared state form one block.
struct LG {
    // The main thread comes first, so its address is also the address of the whole block, which
    // lets close_state hand L to the allocator with sizeof(LG).
    lua_State l;
    global_State g;
};

// Gives L1 its call-info array and value stack. Memory is obtained through L, which is L1 itself
// for the main thread and the creating thread otherwise.
void stack_init(lua_State* L1, lua_State* L) {
    CallInfo* ci = luaM_newvector<CallInfo>(L, BASIC_CI_SIZE);
    ci->func = ci->base = ci->top = nullptr;
    L1->base_ci = ci;
    L1->ci = L1->base_ci;
    L1->size_ci = BASIC_CI_SIZE;
    // Points at the last usable element, not one past it.
    L1->end_ci = L1->base_ci + L1->size_ci - 1;
    // The call-info array and its size are already stored in L1, so if this allocation raises an
    // error, freestack can still release that array.
    TValue* st = luaM_newvector<TValue>(L, BASIC_STACK_SIZE + EXTRA_STACK);
    for (int i = 0; i < BASIC_STACK_SIZE + EXTRA_STACK; i++) setnilvalue(st + i);
    L1->stack = st;
    L1->stacksize = BASIC_STACK_SIZE + EXTRA_STACK;
    L1->top = L1->stack;
    // The last EXTRA_STACK slots stay beyond this limit as a reserve: stack_last ends up at stack
    // + BASIC_STACK_SIZE - 1.
    L1->stack_last = L1->stack + (L1->stacksize - EXTRA_STACK) - 1;
    L1->ci->func = L1->top;
    // Slot 0 stands in as the function of the base call, so base starts at stack + 1 and the
    // call's top is stack + 1 + LUA_MINSTACK.
    setnilvalue(L1->top++);
    L1->base = L1->ci->base = L1->top;
    L1->ci->top = L1->top + LUA_MINSTACK;
    L1->ci->savedpc = nullptr;
    L1->ci->nresults = 0;
    L1->ci->tailcalls = 0;
}

void freestack(lua_State* L, lua_State* L1) {
    luaM_freearray(L, L1->base_ci, size_t(L1->size_ci));
    luaM_freearray(L, L1->stack, size_t(L1->stacksize));
}

// Allocates nothing. The null pointers and zero sizes let a thread be freed even if stack_init
// never ran or stopped halfway.
void preinit_state(lua_State* L, global_State* g) {
    L->l_G = g;
    L->stack = nullptr;
    L->stacksize = 0;
    L->errorJmp = nullptr;
    L->hook = nullptr;
    L->hookmask = 0;
    L->basehookcount = 0;
    L->allowhook = 1;
    L->hookcount = 0;
    L->openupval = nullptr;
    L->size_ci = 0;
    L->nCcalls = L->baseCcalls = 0;
    L->status = 0;
    L->base_ci = L->ci = nullptr;
    L->end_ci = nullptr;
    L->top = L->base = L->stack_last = nullptr;
    L->savedpc = nullptr;
    L->errfunc = 0;
    L->gclist = nullptr;
    setnilvalue(gt(L));
    setnilvalue(&L->env);
}

// Everything that allocates, run under protection so that a failure leaves
// a state that can still be freed.
void f_luaopen(lua_State* L, void*) {
    global_State* g = G(L);
    stack_init(L, L);
    Table* globals = luaH_new(L);
    sethvalue(L, gt(L), globals);
    Table* reg = luaH_new(L);
    sethvalue(L, &g->l_registry, reg);
    luaH_resize(L, reg, 0, 2);
    // The string table needs its buckets before the calls below start interning names.
    luaS_resize(L, MINSTRTABSIZE);
    luaT_init(L);
    luaX_init(L);
    // Created now because no string could be built once memory has run out; fixing it keeps the
    // collector from freeing it.
    g->memerrmsg = luaS_newliteral(L, "not enough memory");
    luaS_fix(g->memerrmsg);
    // Replaces the unreachable threshold set by lua_newstate: with 5000 bytes in use, it becomes
    // 20000.
    g->GCthreshold = 4 * g->totalbytes;
}

// Order matters: upvalues are closed while the stack still exists, and the block holding both L
// and g goes last, since every earlier step uses them.
void close_state(lua_State* L) {
    global_State* g = G(L);
    luaF_close(L, L->stack);
    luaC_freeall(L);
    luaZ_freebuffer(L, &g->buff);
    freestack(L, L);
    (*g->frealloc)(g->ud, L, sizeof(LG), 0);
}

int panic(lua_State* L) {
    fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", lua_tostring(L, -1));
    fflush(stderr);
    return 0;
}

struct CallS {
    StkId func;
    int nresults;
};

// Has the signature luaD_rawrunprotected expects, so lua_close can repeat it after a finalizer
// raises an error.
void callallgcTM(lua_State* L, void*) {
    luaC_separateall(L);
    luaC_callGCTM(L);
}

}  // namespace

// Returns a thread without a stack. The caller must anchor it before calling luaE_initthread,
// whose allocations could otherwise let the collector reclaim it.
lua_State* luaE_newthread(lua_State* L) {
    lua_State* L1 = static_cast<lua_State*>(luaM_malloc(L, sizeof(lua_State)));
    luaC_link(L, th2gco(L1), LUA_TTHREAD);
    preinit_state(L1, G(L));
    L1->hookmask = L->hookmask;
    L1->basehookcount = L->basehookcount;
    L1->hook = L->hook;
    // Must follow the copy of basehookcount, from which the counter is reloaded.
    resethookcount(L1);
    // Both threads refer to the same globals table until one of them is given another.
    setobj(L, gt(L1), gt(L));
    return L1;
}

// Second half of thread creation, once the new thread is anchored.
void luaE_initthread(lua_State* L, lua_State* L1) { stack_init(L1, L); }

// Open upvalues point into L1's stack, so they are closed before it is released.
void luaE_freethread(lua_State* L, lua_State* L1) {
    luaF_close(L1, L1->stack);
    freestack(L, L1);   // either array may be missing if creation failed
    luaM_freemem(L, L1, sizeof(lua_State));
}

// Calls the allocator directly, as no state exists yet to allocate through. Returns null if either
// the block or the later setup fails.
extern "C" lua_State* lua_newstate(lua_Alloc f, void* ud) {
    void* l = f(ud, nullptr, 0, sizeof(LG));
    if (l == nullptr) return nullptr;
    LG* lg = static_cast<LG*>(l);
    lua_State* L = &lg->l;
    global_State* g = &lg->g;
    memset(static_cast<void*>(g), 0, sizeof *g);
    L->next = nullptr;
    L->tt = LUA_TTHREAD;
    L->marked = 0;
    preinit_state(L, g);
    g->frealloc = f;
    g->ud = ud;
    g->mainthread = L;
    g->egcmode = EGC_ON_ALLOC_FAILURE;
    g->memlimit = 0;
    g->gcstate = 0;
    g->gcflags = 0;
    g->currentwhite = WHITE0_BIT;
    // Needs currentwhite, set just above, so the earlier zero is only a placeholder.
    L->marked = luaC_white(g);
    // An empty circular list is a head linked to itself, so insertion and removal need no null
    // checks.
    g->uvhead.u.l.prev = &g->uvhead;
    g->uvhead.u.l.next = &g->uvhead;
    setnilvalue(&g->l_registry);
    luaZ_initbuffer(&g->buff);
    g->panic = nullptr;
    // The block did not pass through the accounting allocator, so its size is entered by hand.
    g->totalbytes = sizeof(LG);
    g->gcpause = 110;
    g->gcstepmul = 200;
    g->GCthreshold = ~lu_mem(0);
    // no collection until the state is complete
    g->gcflags |= GCFLAG_BLOCKED;
    // A nonzero status means setup raised an error; close_state then frees whatever had been
    // built.
    if (luaD_rawrunprotected(L, f_luaopen, nullptr) != 0) {
        g->gcflags &= lu_byte(~GCFLAG_BLOCKED);
        close_state(L);
        return nullptr;
    }
    g->gcflags &= lu_byte(~GCFLAG_BLOCKED);
    return L;
}

extern "C" void* l_alloc(void* ud, void* ptr, size_t osize, size_t nsize);

extern "C" lua_State* lua_open(void) {
    lua_State* L = lua_newstate(l_alloc, nullptr);
    if (L) {
        // The allocator's user data can only be set now; during construction it received null.
        G(L)->ud = L;
        G(L)->panic = panic;
    }
    return L;
}

extern "C" lua_State* luaL_newstate(void) { return lua_open(); }

// The system around the engine (absent from engine-only builds).
extern "C" int platform_cpu_set_global_interrupts(int status) __attribute__((weak));
// An undefined weak function has a null address, hence the tests before each call in lua_close.
extern "C" void kivo_int_cleanup(void) __attribute__((weak));
extern "C" void linenoise_cleanup(int id) __attribute__((weak));

// Accepts any thread of the state and switches to the main one, as the whole state is destroyed.
extern "C" void lua_close(lua_State* L) {
    L = G(L)->mainthread;
    // detach the state from the interrupt glue with interrupts masked
    int previous = platform_cpu_set_global_interrupts ? platform_cpu_set_global_interrupts(0) : 0;
    lua_sethook(L, nullptr, 0, 0);
    if (kivo_int_cleanup) kivo_int_cleanup();
    // Restores the earlier setting, so interrupts that were already masked stay masked.
    if (platform_cpu_set_global_interrupts) platform_cpu_set_global_interrupts(previous);
    // the interactive prompt's history lives as long as its state
    if (linenoise_cleanup) linenoise_cleanup(0);
    luaF_close(L, L->stack);
    L->errfunc = 0;
    // finalizers run until none is left, each protected
    do {
        // A finalizer that failed may have left calls and values behind, so each attempt starts
        // from the base call with an empty stack.
        L->ci = L->base_ci;
        L->base = L->top = L->ci->base;
        L->nCcalls = L->baseCcalls = 0;
    } while (luaD_rawrunprotected(L, callallgcTM, nullptr) != 0);
    close_state(L);
}
