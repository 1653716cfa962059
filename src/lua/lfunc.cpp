// Prototypes, closures and upvalues. An open upvalue points at its stack
// slot and sits in its thread's list (highest slot first); closing copies
// the value into the upvalue and hands the object to the collector's list.
#include "lfunc.h"
#include "lmem.h"
#include "lgc.h"
#include "lstate.h"

namespace {
// Exact block sizes: a closure without upvalues ends at its upvalue array,
// so it does not pay for an unused first element (the array is declared
// with one). Allocation and freeing must agree on these.
inline size_t cclosure_bytes(int n) { return offsetof(CClosure, upvalue) + sizeof(TValue) * size_t(n); }
inline size_t lclosure_bytes(int n) { return offsetof(LClosure, upvals) + sizeof(UpVal*) * size_t(n); }
}  // namespace

Closure* luaF_newCclosure(lua_State* L, int nelems, Table* e) {
    Closure* c = static_cast<Closure*>(luaM_malloc(L, cclosure_bytes(nelems)));
    c->c.isC = 1;
    c->c.env = e;
    c->c.nupvalues = lu_byte(nelems);
    c->c.gclist = nullptr;
    for (int i = 0; i < nelems; i++) setnilvalue(&c->c.upvalue[i]);
    luaC_link(L, obj2gco(c), LUA_TFUNCTION);
    return c;
}

Closure* luaF_newLclosure(lua_State* L, int nelems, Table* e) {
    Closure* c = static_cast<Closure*>(luaM_malloc(L, lclosure_bytes(nelems)));
    c->l.isC = 0;
    c->l.env = e;
    c->l.nupvalues = lu_byte(nelems);
    c->l.gclist = nullptr;
    c->l.p = nullptr;
    for (int i = 0; i < nelems; i++) c->l.upvals[i] = nullptr;
    luaC_link(L, obj2gco(c), LUA_TFUNCTION);
    return c;
}

UpVal* luaF_newupval(lua_State* L) {
    UpVal* uv = static_cast<UpVal*>(luaM_malloc(L, sizeof(UpVal)));
    uv->v = &uv->u.value;
    setnilvalue(uv->v);
    luaC_link(L, obj2gco(uv), LUA_TUPVAL);
    return uv;
}

UpVal* luaF_findupval(lua_State* L, StkId level) {
    global_State* g = G(L);
    GCObject** pp = reinterpret_cast<GCObject**>(&L->openupval);
    UpVal* p;
    while ((p = reinterpret_cast<UpVal*>(*pp)) != nullptr && p->v >= level) {
        if (p->v == level) {
            // reached again: it must survive a sweep that has not come to it
            if (isdead(g, obj2gco(p))) p->marked ^= WHITEBITS;
            return p;
        }
        pp = &p->next;
    }
    UpVal* uv = static_cast<UpVal*>(luaM_malloc(L, sizeof(UpVal)));
    // the request may have run a collection step; the list is walked again
    pp = reinterpret_cast<GCObject**>(&L->openupval);
    while ((p = reinterpret_cast<UpVal*>(*pp)) != nullptr && p->v > level) pp = &p->next;
    uv->tt = LUA_TUPVAL;
    uv->marked = luaC_white(g);
    uv->v = level;
    uv->next = obj2gco(p);
    *pp = obj2gco(uv);
    uv->u.l.prev = &g->uvhead;
    uv->u.l.next = g->uvhead.u.l.next;
    uv->u.l.next->u.l.prev = uv;
    g->uvhead.u.l.next = uv;
    return uv;
}

void luaF_close(lua_State* L, StkId level) {
    global_State* g = G(L);
    UpVal* uv;
    while ((uv = L->openupval) != nullptr && uv->v >= level) {
        L->openupval = nextopen(uv);
        uv->u.l.next->u.l.prev = uv->u.l.prev;
        uv->u.l.prev->u.l.next = uv->u.l.next;
        if (isdead(g, obj2gco(uv))) {
            luaF_freeupval(L, uv);   // no closure reached it
        } else {
            setobj(L, &uv->u.value, uv->v);
            uv->v = &uv->u.value;
            luaC_linkupval(L, uv);
        }
    }
}

void luaF_freeupval(lua_State* L, UpVal* uv) { luaM_freemem(L, uv, sizeof(UpVal)); }

Proto* luaF_newproto(lua_State* L) {
    Proto* f = static_cast<Proto*>(luaM_malloc(L, sizeof(Proto)));
    memset(static_cast<void*>(f), 0, sizeof(Proto));
    luaC_link(L, obj2gco(f), LUA_TPROTO);
    return f;
}

void luaF_freeproto(lua_State* L, Proto* f) {
    luaM_freearray(L, f->code, size_t(f->sizecode));
    luaM_freearray(L, f->p, size_t(f->sizep));
    luaM_freearray(L, f->k, size_t(f->sizek));
    luaM_freearray(L, f->lineinfo, size_t(f->sizelineinfo));
    luaM_freearray(L, f->locvars, size_t(f->sizelocvars));
    luaM_freearray(L, f->upvalues, size_t(f->sizeupvalues));
    luaM_freemem(L, f, sizeof(Proto));
}

void luaF_freeclosure(lua_State* L, Closure* c) {
    size_t size = c->c.isC ? cclosure_bytes(c->c.nupvalues) : lclosure_bytes(c->l.nupvalues);
    luaM_freemem(L, c, size);
}

const char* luaF_getlocalname(const Proto* f, int local_number, int pc) {
    for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
        if (pc < f->locvars[i].endpc) {
            local_number--;
            if (local_number == 0) return getstr(f->locvars[i].varname);
        }
    }
    return nullptr;
}
