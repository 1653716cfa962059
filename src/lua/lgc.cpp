// The collector. A cycle marks everything reachable from the roots, queues
// unreachable userdata that have a finalizer (keeping them and what they
// reach alive for one more cycle), clears the dead entries of weak tables
// and frees what stayed unmarked.
//
// A cycle never runs while the collector-blocked bit is set, and sets that
// bit for its own duration, so the requests made by the collector itself
// never start another one. A cycle may run inside any allocation of the
// engine; finalizers run only at the safe points (luaC_checkGC, lua_gc,
// lua_close), never inside an allocation.
#include "lgc.h"
#include "lmem.h"
#include "lfunc.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "ldo.h"
#include "lrotable.h"

constexpr int LUA_TDEADKEY = 13;

namespace {

inline void setmark(GCObject* o) { o->gch.marked |= MARK_BIT; }
inline void clearmark(GCObject* o) { o->gch.marked &= lu_byte(~MARK_BIT); }

GCObject*& gclist_of(GCObject* o) {
    switch (o->gch.tt) {
        case LUA_TTABLE: return o->h.gclist;
        case LUA_TFUNCTION: return o->cl.c.gclist;
        case LUA_TTHREAD: return gco2th(o)->gclist;
        default: return o->p.gclist;
    }
}

void markvalue(global_State* g, const TValue* v);

void markobject(global_State* g, GCObject* o) {
    if (o->gch.marked & MARK_BIT) return;
    setmark(o);
    switch (o->gch.tt) {
        case LUA_TSTRING: return;
        case LUA_TUSERDATA: {
            Table* mt = o->u.metatable;
            if (mt && !luaR_isrotable(mt)) markobject(g, obj2gco(mt));
            if (o->u.env) markobject(g, obj2gco(o->u.env));
            return;
        }
        case LUA_TUPVAL:
            markvalue(g, o->uv.v);
            return;
        default:
            gclist_of(o) = g->gray;
            g->gray = o;
            return;
    }
}

inline void markvalue(global_State* g, const TValue* v) {
    if (iscollectable(v)) markobject(g, gcvalue(v));
}

inline void markmt(global_State* g, Table* mt) {
    if (mt && !luaR_isrotable(mt)) markobject(g, obj2gco(mt));
}

void traversetable(global_State* g, Table* h) {
    markmt(g, h->metatable);
    bool weakkey = false, weakvalue = false;
    if (h->metatable) {
        const TValue* mode = luaT_gettm(h->metatable, TM_MODE, g->tmname[TM_MODE]);
        if (mode && ttisstring(mode)) {
            weakkey = strchr(svalue(mode), 'k') != nullptr;
            weakvalue = strchr(svalue(mode), 'v') != nullptr;
        }
    }
    h->marked &= lu_byte(~(WEAKKEY_BIT | WEAKVALUE_BIT));
    if (weakkey || weakvalue) {
        h->marked |= lu_byte((weakkey ? WEAKKEY_BIT : 0) | (weakvalue ? WEAKVALUE_BIT : 0));
        h->gclist = g->weak;
        g->weak = obj2gco(h);
    }
    if (!weakvalue) {
        for (int i = 0; i < h->sizearray; i++) markvalue(g, &h->array[i]);
    } else {
        for (int i = 0; i < h->sizearray; i++)
            if (ttisstring(&h->array[i])) markvalue(g, &h->array[i]);
    }
    if (h->node == &luaH_dummynode_) return;
    for (int i = sizenode(h) - 1; i >= 0; i--) {
        Node* n = gnode(h, i);
        if (ttisnil(&n->val)) {
            if (n->key.tt > LUA_TNUMBER && n->key.tt != LUA_TDEADKEY) n->key.tt = LUA_TDEADKEY;
            continue;
        }
        if (n->key.tt > LUA_TNUMBER && n->key.tt != LUA_TDEADKEY) {
            if (!weakkey || n->key.tt == LUA_TSTRING) markobject(g, n->key.value.gc);
        }
        if (!weakvalue || ttisstring(&n->val)) markvalue(g, &n->val);
    }
}

void traverseclosure(global_State* g, Closure* cl) {
    markobject(g, obj2gco(cl->c.env));
    if (cl->c.isC) {
        for (int i = 0; i < cl->c.nupvalues; i++) markvalue(g, &cl->c.upvalue[i]);
    } else {
        if (cl->l.p) markobject(g, obj2gco(cl->l.p));
        for (int i = 0; i < cl->l.nupvalues; i++)
            if (cl->l.upvals[i]) markobject(g, obj2gco(cl->l.upvals[i]));
    }
}

void traverseproto(global_State* g, Proto* f) {
    if (f->source) markobject(g, obj2gco(f->source));
    for (int i = 0; i < f->sizek; i++) markvalue(g, &f->k[i]);
    for (int i = 0; i < f->sizeupvalues; i++)
        if (f->upvalues[i]) markobject(g, obj2gco(f->upvalues[i]));
    for (int i = 0; i < f->sizep; i++)
        if (f->p[i]) markobject(g, obj2gco(f->p[i]));
    for (int i = 0; i < f->sizelocvars; i++)
        if (f->locvars[i].varname) markobject(g, obj2gco(f->locvars[i].varname));
}

// Marks the live part of a stack and clears the dead part, so no stale
// reference survives into a slot that later becomes live.
void traversestack(global_State* g, lua_State* l) {
    markvalue(g, gt(l));
    markvalue(g, &l->env);
    StkId lim = l->top;
    for (CallInfo* ci = l->base_ci; ci <= l->ci; ci++)
        if (lim < ci->top) lim = ci->top;
    for (StkId o = l->stack; o < lim; o++) markvalue(g, o);
    for (StkId o = lim; o < l->stack + l->stacksize; o++) setnilvalue(o);
}

void propagateall(global_State* g) {
    while (GCObject* o = g->gray) {
        g->gray = gclist_of(o);
        switch (o->gch.tt) {
            case LUA_TTABLE: traversetable(g, &o->h); break;
            case LUA_TFUNCTION: traverseclosure(g, &o->cl); break;
            case LUA_TTHREAD: traversestack(g, gco2th(o)); break;
            case LUA_TPROTO: traverseproto(g, &o->p); break;
            default: break;
        }
    }
}

bool hasgcmeta(global_State* g, Udata* u) {
    return u->metatable && luaT_gettm(u->metatable, TM_GC, g->tmname[TM_GC]) != nullptr;
}

// Unreached userdata with a __gc move to the finalizer queue.
void separateudata(global_State* g, bool all) {
    GCObject** p = &g->udatagc;
    GCObject** lastnext = &g->tobefnz;
    while (*lastnext) lastnext = &(*lastnext)->gch.next;
    while (GCObject* o = *p) {
        if ((!all && ismarked(o)) || (o->gch.marked & FINALIZED_BIT) || !hasgcmeta(g, &o->u)) {
            p = &o->gch.next;
            continue;
        }
        o->gch.marked |= FINALIZED_BIT;
        *p = o->gch.next;
        o->gch.next = nullptr;
        *lastnext = o;
        lastnext = &o->gch.next;
    }
}

bool iscleared(const TValue* o, bool iskey) {
    if (!iscollectable(o)) return false;
    if (ttisstring(o)) return false;   // strings are values, never weak
    if (!ismarked(gcvalue(o))) return true;
    return !iskey && ttisuserdata(o) && (gcvalue(o)->gch.marked & FINALIZED_BIT);
}

void clearweak(global_State* g) {
    for (GCObject* l = g->weak; l; l = l->h.gclist) {
        Table* h = &l->h;
        if (h->marked & WEAKVALUE_BIT) {
            for (int i = 0; i < h->sizearray; i++)
                if (iscleared(&h->array[i], false)) setnilvalue(&h->array[i]);
        }
        if (h->node == &luaH_dummynode_) continue;
        for (int i = sizenode(h) - 1; i >= 0; i--) {
            Node* n = gnode(h, i);
            if (ttisnil(&n->val)) continue;
            TValue key;
            key.value = n->key.value;
            key.tt = n->key.tt;
            if (iscleared(&key, true) || iscleared(&n->val, false)) {
                setnilvalue(&n->val);
                if (n->key.tt > LUA_TNUMBER) n->key.tt = LUA_TDEADKEY;
            }
        }
    }
    g->weak = nullptr;
}

void freeobj(lua_State* L, GCObject* o) {
    switch (o->gch.tt) {
        case LUA_TPROTO: luaF_freeproto(L, &o->p); break;
        case LUA_TFUNCTION: luaF_freeclosure(L, &o->cl); break;
        case LUA_TUPVAL: luaF_freeupval(L, &o->uv); break;
        case LUA_TTABLE: luaH_free(L, &o->h); break;
        case LUA_TTHREAD: luaE_freethread(L, gco2th(o)); break;
        case LUA_TUSERDATA: luaM_freemem(L, o, sizeof(Udata) + o->u.len); break;
        case LUA_TSTRING:
            G(L)->strt.nuse--;
            luaM_freemem(L, o, sizeof(TString) + o->ts.len + 1);
            break;
        default: break;
    }
}

// Open upvalues are not in any sweep list: clear their marks with the
// thread, and when the thread itself dies, close the ones still reached.
void settle_open_upvalues(lua_State* L, lua_State* th, bool dying, GCObject** closed) {
    UpVal* uv = th->openupval;
    while (uv) {
        UpVal* next = uv->u.nextopen;
        if (dying) {
            if (ismarked(obj2gco(uv))) {
                setobj(L, &uv->u.value, uv->v);
                uv->v = &uv->u.value;
                clearmark(obj2gco(uv));
                uv->next = *closed;
                *closed = obj2gco(uv);
            } else {
                luaF_freeupval(L, uv);
            }
        } else {
            clearmark(obj2gco(uv));
        }
        uv = next;
    }
    if (dying) th->openupval = nullptr;
}

void sweeplist(lua_State* L, GCObject** p, GCObject** closed) {
    while (GCObject* o = *p) {
        if (ismarked(o) || (o->gch.marked & FIXED_BIT)) {
            clearmark(o);
            if (o->gch.tt == LUA_TTHREAD) settle_open_upvalues(L, gco2th(o), false, closed);
            p = &o->gch.next;
        } else {
            *p = o->gch.next;
            if (o->gch.tt == LUA_TTHREAD) settle_open_upvalues(L, gco2th(o), true, closed);
            freeobj(L, o);
        }
    }
}

void sweepstrings(lua_State* L) {
    global_State* g = G(L);
    for (int i = 0; i < g->strt.size; i++) {
        GCObject** p = reinterpret_cast<GCObject**>(&g->strt.hash[i]);
        while (GCObject* o = *p) {
            if (ismarked(o) || (o->gch.marked & FIXED_BIT)) {
                clearmark(o);
                p = &o->gch.next;
            } else {
                *p = o->gch.next;
                freeobj(L, o);
            }
        }
    }
}

void markroots(lua_State* L) {
    global_State* g = G(L);
    g->gray = nullptr;
    g->weak = nullptr;
    markobject(g, th2gco(g->mainthread));
    markvalue(g, &g->l_registry);
    for (int i = 0; i <= LUA_TTHREAD; i++) markmt(g, g->mt[i]);
    for (GCObject* o = g->tobefnz; o; o = o->gch.next) {
        clearmark(o);
        markobject(g, o);
    }
}

void cycle(lua_State* L) {
    global_State* g = G(L);
    g->gcstate = 1;
    markroots(L);
    propagateall(g);
    separateudata(g, false);
    for (GCObject* o = g->tobefnz; o; o = o->gch.next) {
        clearmark(o);
        markobject(g, o);
    }
    propagateall(g);
    clearweak(g);
    GCObject* closed = nullptr;
    sweepstrings(L);
    sweeplist(L, &g->rootgc, &closed);
    sweeplist(L, &g->udatagc, &closed);
    for (GCObject* o = g->tobefnz; o; o = o->gch.next) clearmark(o);
    clearmark(th2gco(g->mainthread));
    settle_open_upvalues(L, g->mainthread, false, &closed);
    while (closed) {
        GCObject* next = closed->gch.next;
        closed->gch.next = g->rootgc;
        g->rootgc = closed;
        closed = next;
    }
    g->estimate = g->totalbytes;
    g->GCthreshold = lu_mem((g->estimate / 100) * lu_mem(g->gcpause));
    g->gcstate = 0;
}

struct GCTMCall {
    StkId func;
};

void gctm_call(lua_State* L, void* ud) {
    luaD_call(L, static_cast<GCTMCall*>(ud)->func, 0);
}

}  // namespace

void luaC_link(lua_State* L, GCObject* o, lu_byte tt) {
    global_State* g = G(L);
    o->gch.next = g->rootgc;
    g->rootgc = o;
    o->gch.marked = 0;
    o->gch.tt = tt;
}

void luaC_linkupval(lua_State* L, UpVal* uv) {
    global_State* g = G(L);
    uv->next = g->rootgc;
    g->rootgc = obj2gco(uv);
    uv->marked = 0;
}

void luaC_fullgc(lua_State* L) {
    global_State* g = G(L);
    if (g->gcflags & GCFLAG_BLOCKED) return;
    g->gcflags |= GCFLAG_BLOCKED;
    cycle(L);
    g->gcflags &= lu_byte(~GCFLAG_BLOCKED);
}

// Each step completes one cycle: the collector is stop-the-world, so a step
// always leaves it in the pause between cycles.
void luaC_step(lua_State* L) { luaC_fullgc(L); }

void luaC_callGCTM(lua_State* L) {
    global_State* g = G(L);
    if (g->nfinalizing) return;
    g->nfinalizing++;
    while (GCObject* o = g->tobefnz) {
        g->tobefnz = o->gch.next;
        o->gch.next = g->udatagc;
        g->udatagc = o;
        Udata* u = &o->u;
        const TValue* tm = u->metatable ? luaT_gettm(u->metatable, TM_GC, g->tmname[TM_GC]) : nullptr;
        if (tm == nullptr) continue;
        lu_byte oldah = L->allowhook;
        L->allowhook = 0;
        luaD_checkstack(L, 2);
        GCTMCall c{L->top};
        setobj2s(L, L->top, tm);
        setuvalue(L, L->top + 1, u);
        L->top += 2;
        // errors inside a finalizer are dropped; the finalizer is done
        luaD_pcall(L, gctm_call, &c, savestack(L, c.func), 0);
        L->allowhook = oldah;
    }
    g->nfinalizing--;
}

void luaC_separateall(lua_State* L) { separateudata(G(L), true); }

void luaC_freeall(lua_State* L) {
    global_State* g = G(L);
    GCObject* lists[] = {g->rootgc, g->udatagc, g->tobefnz};
    g->rootgc = g->udatagc = g->tobefnz = nullptr;
    for (GCObject* o : lists) {
        while (o) {
            GCObject* next = o->gch.next;
            if (o->gch.tt == LUA_TTHREAD) {
                GCObject* closed = nullptr;
                settle_open_upvalues(L, gco2th(o), true, &closed);
            }
            freeobj(L, o);
            o = next;
        }
    }
    luaS_freeall(L);
}
