// The incremental collector: mark and sweep with a gray list, barriers and
// the emergency modes of l_alloc.
#pragma once
#include "state.h"

namespace kv {

// Links a new object into the collector's list (white).
inline void gc_link(lua_State* L, Collectable* o, uint8_t tt) {
    global_State* g = L->g;
    o->tt = tt;
    o->marked = g->white_bit;
    o->next = g->all_objects;
    g->all_objects = o;
}
Proto* proto_new(lua_State* L);
void gc_step(lua_State* L);
void gc_full(lua_State* L);
// Steps until the debt is paid (gc_check, once totalbytes >= GCthreshold).
void gc_pay_debt(lua_State* L);
// A check point: the test is inline, since most checks find no debt.
inline void gc_check(lua_State* L) {
    global_State* g = L->g;
    if (g->totalbytes >= g->GCthreshold) gc_pay_debt(L);
}
void gc_free_all(lua_State* L);
// Runs the __gc of every userdata that has one and has not been finalized
// (closing a state); each finalizer's errors are contained.
void gc_finalize_all(lua_State* L);

// Barriers: forward for upvalues and closures (mark the new value), backward
// for tables (turn the table gray again).
void barrier_forward(lua_State* L, Collectable* owner, Collectable* value);
void barrier_back(lua_State* L, Table* t);

inline bool is_black(const Collectable* o) { return (o->marked & MARK_BLACK) != 0; }
inline bool is_white(const Collectable* o) { return (o->marked & MARK_WHITES) != 0; }

inline void barrier_value(lua_State* L, Collectable* owner, const TValue* v) {
    if (is_collectable(v) && is_black(owner) && is_white(v->value.gc)) barrier_forward(L, owner, v->value.gc);
}
inline void barrier_table(lua_State* L, Table* t, const TValue* v) {
    if (is_collectable(v) && is_black(t) && is_white(v->value.gc)) barrier_back(L, t);
}

}  // namespace kv

extern "C" void luaC_step(lua_State* L);
extern "C" void luaC_fullgc(lua_State* L);

namespace kv {
// A closed upvalue joins the object list; a new userdata joins it behind the
// main thread (userdata collected in one cycle are finalized newest first).
void gc_link_closed_upvalue(lua_State* L, UpVal* u);
void gc_link_udata(lua_State* L, Userdata* u);
}
