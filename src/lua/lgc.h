// The collector: mark and sweep over the state's object lists.
#pragma once
#include "lobject.h"
#include "lstate.h"

// Bits of GCheader::marked.
constexpr lu_byte MARK_BIT = 1;          // reached in the current cycle
constexpr lu_byte FIXED_BIT = 2;         // never collected
constexpr lu_byte FINALIZED_BIT = 4;     // userdata whose __gc has run or is queued
// bit 3 is the thread's stack-pinned bit (lstate.h)
constexpr lu_byte WEAKKEY_BIT = 16;
constexpr lu_byte WEAKVALUE_BIT = 32;

inline bool ismarked(const GCObject* o) { return (o->gch.marked & MARK_BIT) != 0; }
inline void luaS_fix(TString* s) { s->marked |= FIXED_BIT; }

void luaC_link(lua_State* L, GCObject* o, lu_byte tt);
void luaC_linkupval(lua_State* L, UpVal* uv);
void luaC_fullgc(lua_State* L);
void luaC_step(lua_State* L);
void luaC_freeall(lua_State* L);
void luaC_callGCTM(lua_State* L);   // runs the queued finalizers (safe points only)
void luaC_separateall(lua_State* L);   // queue every userdata with __gc (closing)

inline bool gc_blocked(lua_State* L) { return (G(L)->gcflags & GCFLAG_BLOCKED) != 0; }

// The check made at the collector's safe points.
inline void luaC_checkGC(lua_State* L) {
    global_State* g = G(L);
    if (g->totalbytes >= g->GCthreshold) luaC_step(L);
    if (g->tobefnz && !g->nfinalizing) luaC_callGCTM(L);
}

// The collector is stop-the-world, so writes need no barrier; these are the
// places an incremental collector would hook into.
inline void luaC_barrier(lua_State*, void*, const TValue*) {}
inline void luaC_barriert(lua_State*, Table*, const TValue*) {}
inline void luaC_objbarrier(lua_State*, void*, void*) {}
inline void luaC_objbarriert(lua_State*, Table*, void*) {}
