#ifdef KIVO_NEW_ENGINE
// The new engine: the names the libraries and tools still take from here.
#pragma once
#include "core/state.h"
using kv::G;
using kv::GCFLAG_BLOCKED;
typedef uint32_t lu_mem;
inline bool stack_pinned(lua_State* L) { return kv::is_pinned(L); }
#else
// Thread state and shared state.
#pragma once
#include <setjmp.h>
#include "lobject.h"
#include "ltm.h"
#include "lzio.h"
#include "llimits.h"

struct lua_longjmp;

struct stringtable {
    TString** hash;
    uint32_t nuse;
    int size;
};

// One active call. Lua functions keep base..top as their register window.
struct CallInfo {
    StkId base;
    StkId func;
    StkId top;
    const Instruction* savedpc;
    int nresults;
    int tailcalls;
};

struct global_State {
    stringtable strt;
    lua_Alloc frealloc;
    void* ud;
    lu_byte gcstate;    // 0: pause between cycles
    lu_byte gcflags;    // GCFLAG_BLOCKED, GCFLAG_STRRESIZE
    lu_byte currentwhite;
    lu_byte sweeplist;  // list being swept: 0 rootgc, 1 udatagc
    int sweepstrgc;     // next string-table slot to sweep
    GCObject** sweepgc; // next link of the object list being swept
    int egcmode;
    GCObject* rootgc;   // every collectable object but strings and userdata
    GCObject* udatagc;  // full userdata
    GCObject* tobefnz;  // userdata waiting for their finalizer
    GCObject* gray;
    GCObject* grayagain;  // objects to traverse again in the atomic step
    GCObject* weak;
    UpVal uvhead;       // head of the list of every open upvalue
    Mbuffer buff;       // concatenation and formatting scratch
    lu_mem GCthreshold;
    lu_mem totalbytes;
    lu_mem estimate;
    lu_mem memlimit;
    int gcpause;
    int gcstepmul;
    lua_CFunction panic;
    TValue l_registry;
    lua_State* mainthread;
    Table* mt[LUA_TTHREAD + 1];   // per-type metatables (table or rotable)
    TString* tmname[TM_N];
    TString* memerrmsg;
    int nfinalizing;    // finalizers running now
};

constexpr lu_byte GCFLAG_BLOCKED = 1;
constexpr lu_byte GCFLAG_STRRESIZE = 2;

struct lua_State {
    GC_HEADER;
    lu_byte status;
    lu_byte hookmask;
    lu_byte allowhook;
    StkId top;
    StkId base;
    global_State* l_G;
    CallInfo* ci;
    const Instruction* savedpc;
    StkId stack_last;   // last usable slot (EXTRA_STACK more exist)
    StkId stack;
    CallInfo* end_ci;
    CallInfo* base_ci;
    int stacksize;
    int size_ci;
    unsigned short nCcalls;
    unsigned short baseCcalls;   // nCcalls when the coroutine was resumed
    int basehookcount;
    int hookcount;
    lua_Hook hook;
    TValue l_gt;        // globals table
    TValue env;         // scratch slot for environments of native functions
    UpVal* openupval;   // open upvalues, highest slot first
    GCObject* gclist;
    lua_longjmp* errorJmp;
    ptrdiff_t errfunc;
};

inline global_State* G(lua_State* L) { return L->l_G; }
inline Table* registry_table(lua_State* L) { return hvalue(&G(L)->l_registry); }
inline TValue* gt(lua_State* L) { return &L->l_gt; }
inline lua_State* gco2th(GCObject* o) { return reinterpret_cast<lua_State*>(o); }
inline GCObject* th2gco(lua_State* L) { return reinterpret_cast<GCObject*>(L); }

inline CallInfo* curr_ci(lua_State* L) { return L->ci; }
inline Closure* ci_func(CallInfo* ci) { return clvalue(ci->func); }
inline bool f_isLua(CallInfo* ci) { return ttisfunction(ci->func) && !ci_func(ci)->c.isC; }
inline bool isLua(CallInfo* ci) { return f_isLua(ci); }

lua_State* luaE_newthread(lua_State* L);
void luaE_freethread(lua_State* L, lua_State* L1);

constexpr int PINNED_BIT = 3;
inline void pin_stack(lua_State* L) { L->marked |= lu_byte(1 << PINNED_BIT); }
inline void unpin_stack(lua_State* L) { L->marked &= lu_byte(~(1 << PINNED_BIT)); }
inline bool stack_pinned(lua_State* L) { return (L->marked & (1 << PINNED_BIT)) != 0; }
#endif  // KIVO_NEW_ENGINE
