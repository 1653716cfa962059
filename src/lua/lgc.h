#ifdef KIVO_NEW_ENGINE
// The new engine: the names the libraries and tools still take from here.
#pragma once
#include "core/gc.h"
#else
// The collector: incremental mark and sweep over the state's object lists.
#pragma once
#include "lobject.h"
#include "lstate.h"

// Bits of GCheader::marked. Two whites let objects made during a sweep
// survive it: the sweep frees only the white of the previous cycle.
constexpr lu_byte WHITE0_BIT = 1;
constexpr lu_byte WHITE1_BIT = 2;
constexpr lu_byte BLACK_BIT = 4;
// bit 3 is the thread's stack-pinned bit (lstate.h)
constexpr lu_byte FINALIZED_BIT = 16;    // userdata whose __gc has run or is queued
constexpr lu_byte FIXED_BIT = 32;        // never collected (reserved words, event names)
constexpr lu_byte WEAKKEY_BIT = 64;      // tables: traversed as weak-keyed
constexpr lu_byte WEAKVALUE_BIT = 128;
constexpr lu_byte WHITEBITS = WHITE0_BIT | WHITE1_BIT;

// Phases; 0 is the pause between cycles.
enum : lu_byte { GCSpause = 0, GCSpropagate = 1, GCSsweepstring = 2, GCSsweep = 3, GCSfinalize = 4 };

inline bool iswhite(const GCObject* o) { return (o->gch.marked & WHITEBITS) != 0; }
inline bool isblack(const GCObject* o) { return (o->gch.marked & BLACK_BIT) != 0; }
inline bool isgray(const GCObject* o) { return !iswhite(o) && !isblack(o); }
inline lu_byte otherwhite(const global_State* g) { return lu_byte(g->currentwhite ^ WHITEBITS); }
inline bool isdead(const global_State* g, const GCObject* o) {
    return (o->gch.marked & otherwhite(g) & WHITEBITS) != 0 && !(o->gch.marked & FIXED_BIT);
}
inline lu_byte luaC_white(const global_State* g) { return lu_byte(g->currentwhite & WHITEBITS); }
inline void luaS_fix(TString* s) { s->marked |= FIXED_BIT; }

void luaC_link(lua_State* L, GCObject* o, lu_byte tt);
void luaC_linkupval(lua_State* L, UpVal* uv);
void luaC_fullgc(lua_State* L);
void luaC_step(lua_State* L);
void luaC_freeall(lua_State* L);
void luaC_callGCTM(lua_State* L);   // runs the queued finalizers (safe points only)
void luaC_separateall(lua_State* L);   // queue every userdata with __gc (closing)

inline bool gc_blocked(lua_State* L) { return (G(L)->gcflags & GCFLAG_BLOCKED) != 0; }

// Gives back the scratch buffer; only at safe points, where it is not in use.
void luaC_shrinkbuffers(lua_State* L);

// The check made at the collector's safe points.
inline void luaC_checkGC(lua_State* L) {
    global_State* g = G(L);
    if (g->totalbytes >= g->GCthreshold) {
        luaC_shrinkbuffers(L);
        luaC_step(L);
    }
    if (g->tobefnz && !g->nfinalizing) luaC_callGCTM(L);
}

// Write barriers: a black object must never point to a white one while
// marking goes on. The forward barrier marks the new value (or, while
// sweeping, whitens the object); tables instead turn gray again.
void luaC_barrierf(lua_State* L, GCObject* o, GCObject* v);
void luaC_barrierback(lua_State* L, Table* t);

inline void luaC_barrier(lua_State* L, void* p, const TValue* v) {
    if (iscollectable(v) && iswhite(gcvalue(v)) && isblack(obj2gco(p))) luaC_barrierf(L, obj2gco(p), gcvalue(v));
}
inline void luaC_barriert(lua_State* L, Table* t, const TValue* v) {
    if (iscollectable(v) && iswhite(gcvalue(v)) && isblack(obj2gco(t))) luaC_barrierback(L, t);
}
inline void luaC_objbarrier(lua_State* L, void* p, void* o) {
    if (iswhite(obj2gco(o)) && isblack(obj2gco(p))) luaC_barrierf(L, obj2gco(p), obj2gco(o));
}
inline void luaC_objbarriert(lua_State* L, Table* t, void* o) {
    if (iswhite(obj2gco(o)) && isblack(obj2gco(t))) luaC_barrierback(L, t);
}
#endif  // KIVO_NEW_ENGINE
