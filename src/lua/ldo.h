// Calls, errors and protected execution, coroutines.
#pragma once
#include "lobject.h"
#include "lstate.h"
#include "lzio.h"

// Converts stack slots and call records to byte offsets and back, tests for stack room before
// pushes, and declares the entry points for calls, throws and protected runs. An offset outlives a
// move of its array, where a raw pointer would dangle.
typedef void (*Pfunc)(lua_State* L, void* ud);

// The distance is in bytes, not slots: slot 3 gives 3 * sizeof(TValue). restorestack adds it to
// whatever L->stack is by then.
inline ptrdiff_t savestack(lua_State* L, const TValue* p) { return reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(L->stack); }
inline StkId restorestack(lua_State* L, ptrdiff_t n) { return reinterpret_cast<StkId>(reinterpret_cast<char*>(L->stack) + n); }
inline ptrdiff_t saveci(lua_State* L, const CallInfo* p) { return reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(L->base_ci); }
inline CallInfo* restoreci(lua_State* L, ptrdiff_t n) { return reinterpret_cast<CallInfo*>(reinterpret_cast<char*>(L->base_ci) + n); }

void luaD_growstack(lua_State* L, int n);
inline void luaD_checkstack(lua_State* L, int n) {
    // An exact fit also grows: with n = 1 and one slot left below stack_last, 1 <= 1 holds.
    if (reinterpret_cast<char*>(L->stack_last) - reinterpret_cast<char*>(L->top) <= ptrdiff_t(n) * ptrdiff_t(sizeof(TValue)))
        luaD_growstack(L, n);
}
// Raises the top by one after making room; the new slot must then be filled.
inline void incr_top(lua_State* L) { luaD_checkstack(L, 1); L->top++; }

enum { PCRLUA = 0, PCRC = 1, PCRYIELD = 2 };

[[noreturn]] void luaD_throw(lua_State* L, int errcode);
int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud);
int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t oldtop, ptrdiff_t ef);
void luaD_call(lua_State* L, StkId func, int nresults);
int luaD_precall(lua_State* L, StkId func, int nresults);
int luaD_poscall(lua_State* L, StkId firstResult);
void luaD_callhook(lua_State* L, int event, int line);
void luaD_reallocstack(lua_State* L, int newsize);
void luaD_reallocCI(lua_State* L, int newsize);
// oldtop is a slot pointer here, so a saved offset must first pass through restorestack.
void luaD_seterrorobj(lua_State* L, int errcode, StkId oldtop);
int luaD_protectedparser(lua_State* L, ZIO* z, const char* name);
StkId luaD_tryfuncTM(lua_State* L, StkId func);
