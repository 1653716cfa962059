// The collector: the incremental mark and sweep of Lua 5.1, with two
// whites. A cycle marks everything reachable from the roots a little at a
// time (write barriers keep black objects from pointing to white ones),
// finishes in one atomic step (upvalues, weak tables, finalizer queue,
// white flip), then frees the objects of the old white a few at a time.
//
// No step runs while the collector-blocked bit is set, and a step sets that
// bit for its own duration, so the requests made by the collector itself
// never start another one. A full cycle may run inside any allocation of
// the engine; finalizers run only at the safe points (luaC_checkGC, lua_gc,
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
constexpr int GCSTEPSIZE = 1024;   // bytes of allocation that buy one unit of work
constexpr int GCSWEEPMAX = 40;     // objects swept per sweep step
constexpr int GCSWEEPCOST = 10;

namespace {

inline void white2gray(GCObject* o) { o->gch.marked &= lu_byte(~WHITEBITS); }
inline void gray2black(GCObject* o) { o->gch.marked |= BLACK_BIT; }
inline void black2gray(GCObject* o) { o->gch.marked &= lu_byte(~BLACK_BIT); }
inline void makewhite(global_State* g, GCObject* o) {
    o->gch.marked = lu_byte((o->gch.marked & ~(WHITEBITS | BLACK_BIT)) | luaC_white(g));
}

GCObject*& gclist_of(GCObject* o) {
    switch (o->gch.tt) {
        case LUA_TTABLE: return o->h.gclist;
        case LUA_TFUNCTION: return o->cl.c.gclist;
        case LUA_TTHREAD: return gco2th(o)->gclist;
        default: return o->p.gclist;
    }
}

void reallymarkobject(global_State* g, GCObject* o);
inline void markobject(global_State* g, GCObject* o) {
    if (iswhite(o)) reallymarkobject(g, o);
}
inline void markvalue(global_State* g, const TValue* v) {
    if (iscollectable(v) && iswhite(gcvalue(v))) reallymarkobject(g, gcvalue(v));
}
inline void markmt(global_State* g, Table* mt) {
    if (mt && !luaR_isrotable(mt)) markobject(g, obj2gco(mt));
}

void reallymarkobject(global_State* g, GCObject* o) {
    white2gray(o);
    switch (o->gch.tt) {
        case LUA_TSTRING: return;
        case LUA_TUSERDATA:
            gray2black(o);
            markmt(g, o->u.metatable);
            if (o->u.env) markobject(g, obj2gco(o->u.env));
            return;
        case LUA_TUPVAL:
            markvalue(g, o->uv.v);
            if (o->uv.v == &o->uv.u.value) gray2black(o);   // an open one stays gray
            return;
        default:
            gclist_of(o) = g->gray;
            g->gray = o;
            return;
    }
}

// Returns true for a weak table (kept gray, cleared in the atomic step).
bool traversetable(global_State* g, Table* h) {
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
    if (h->node != &luaH_dummynode_) {
        for (int i = sizenode(h) - 1; i >= 0; i--) {
            Node* n = gnode(h, i);
            if (ttisnil(&n->val)) {
                if (n->key.tt > LUA_TNUMBER && n->key.tt != LUA_TDEADKEY) n->key.tt = LUA_TDEADKEY;
                continue;
            }
            if (n->key.tt > LUA_TNUMBER && n->key.tt != LUA_TDEADKEY) {
                if ((!weakkey || n->key.tt == LUA_TSTRING) && iswhite(n->key.value.gc))
                    reallymarkobject(g, n->key.value.gc);
            }
            if (!weakvalue || ttisstring(&n->val)) markvalue(g, &n->val);
        }
    }
    return weakkey || weakvalue;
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
    if (l->stack == nullptr) return;   // anchored, its stack not made yet
    StkId lim = l->top;
    for (CallInfo* ci = l->base_ci; ci <= l->ci; ci++)
        if (lim < ci->top) lim = ci->top;
    // A pinned stack is in the middle of an operation that holds values
    // above its top (the open results a table constructor is storing):
    // all of it stays, marked, until the operation unpins it.
    if (stack_pinned(l)) lim = l->stack + l->stacksize;
    for (StkId o = l->stack; o < lim; o++) markvalue(g, o);
    for (StkId o = lim; o < l->stack + l->stacksize; o++) setnilvalue(o);
}

// Traverses one gray object; returns roughly the bytes it covers.
size_t propagatemark(global_State* g) {
    GCObject* o = g->gray;
    gray2black(o);
    switch (o->gch.tt) {
        case LUA_TTABLE: {
            Table* h = &o->h;
            g->gray = h->gclist;
            if (traversetable(g, h)) black2gray(o);
            return sizeof(Table) + sizeof(TValue) * size_t(h->sizearray) +
                   (h->node == &luaH_dummynode_ ? 0 : sizeof(Node) * size_t(sizenode(h)));
        }
        case LUA_TFUNCTION: {
            Closure* cl = &o->cl;
            g->gray = cl->c.gclist;
            traverseclosure(g, cl);
            return cl->c.isC ? sizeCclosure(cl->c.nupvalues) : sizeLclosure(cl->l.nupvalues);
        }
        case LUA_TTHREAD: {
            // threads stay gray: their stacks change without barriers, so
            // they are traversed once more in the atomic step
            lua_State* th = gco2th(o);
            g->gray = th->gclist;
            th->gclist = g->grayagain;
            g->grayagain = o;
            black2gray(o);
            traversestack(g, th);
            return sizeof(lua_State) + sizeof(TValue) * size_t(th->stacksize) + sizeof(CallInfo) * size_t(th->size_ci);
        }
        case LUA_TPROTO: {
            Proto* p = &o->p;
            g->gray = p->gclist;
            traverseproto(g, p);
            return sizeof(Proto) + sizeof(Instruction) * size_t(p->sizecode) + sizeof(TValue) * size_t(p->sizek);
        }
        default:
            g->gray = nullptr;
            return 0;
    }
}

void propagateall(global_State* g) {
    while (g->gray) propagatemark(g);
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
        if ((!all && !iswhite(o)) || (o->gch.marked & FINALIZED_BIT) || !hasgcmeta(g, &o->u)) {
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

void marktmu(global_State* g) {
    for (GCObject* o = g->tobefnz; o; o = o->gch.next) {
        makewhite(g, o);
        reallymarkobject(g, o);
    }
}

bool iscleared(const TValue* o, bool iskey) {
    if (!iscollectable(o)) return false;
    if (ttisstring(o)) return false;   // strings are values, never weak
    if (iswhite(gcvalue(o))) return true;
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

void unlinkupval(UpVal* uv) {
    uv->u.l.next->u.l.prev = uv->u.l.prev;
    uv->u.l.prev->u.l.next = uv->u.l.next;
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

// The open upvalues of a live thread: the dead ones (no closure reached
// them) are freed, the others take the new white.
void sweepopenupvals(lua_State* L, lua_State* th) {
    global_State* g = G(L);
    GCObject** p = reinterpret_cast<GCObject**>(&th->openupval);
    while (GCObject* o = *p) {
        if (isdead(g, o)) {
            *p = o->gch.next;
            unlinkupval(&o->uv);
            luaF_freeupval(L, &o->uv);
        } else {
            makewhite(g, o);
            p = &o->gch.next;
        }
    }
}

// Sweeps up to `count` objects of a list; returns where it stopped.
GCObject** sweeplist(lua_State* L, GCObject** p, int count) {
    global_State* g = G(L);
    while (*p && count-- > 0) {
        GCObject* o = *p;
        if (o->gch.tt == LUA_TTHREAD) sweepopenupvals(L, gco2th(o));
        if (!isdead(g, o)) {
            makewhite(g, o);
            p = &o->gch.next;
        } else {
            *p = o->gch.next;
            freeobj(L, o);   // a dying thread closes or frees its open upvalues
        }
    }
    return p;
}

void sweepstrings(lua_State* L, int slot) {
    global_State* g = G(L);
    GCObject** p = reinterpret_cast<GCObject**>(&g->strt.hash[slot]);
    while (GCObject* o = *p) {
        if (!isdead(g, o)) {
            makewhite(g, o);
            p = &o->gch.next;
        } else {
            *p = o->gch.next;
            freeobj(L, o);
        }
    }
}

void markroot(lua_State* L) {
    global_State* g = G(L);
    g->gray = nullptr;
    g->grayagain = nullptr;
    g->weak = nullptr;
    markobject(g, th2gco(g->mainthread));
    markvalue(g, &g->l_registry);
    for (int i = 0; i <= LUA_TTHREAD; i++) markmt(g, g->mt[i]);
    marktmu(g);
    g->gcstate = GCSpropagate;
}

void remarkupvals(global_State* g) {
    for (UpVal* uv = g->uvhead.u.l.next; uv != &g->uvhead; uv = uv->u.l.next)
        if (isgray(obj2gco(uv))) markvalue(g, uv->v);
}

void atomic(lua_State* L) {
    global_State* g = G(L);
    remarkupvals(g);
    propagateall(g);
    // the weak tables, the main thread and the per-type metatables again
    g->gray = g->weak;
    g->weak = nullptr;
    markobject(g, th2gco(g->mainthread));
    for (int i = 0; i <= LUA_TTHREAD; i++) markmt(g, g->mt[i]);
    propagateall(g);
    g->gray = g->grayagain;
    g->grayagain = nullptr;
    propagateall(g);
    separateudata(g, false);
    marktmu(g);
    propagateall(g);
    clearweak(g);
    g->currentwhite = otherwhite(g);
    g->sweepstrgc = 0;
    g->sweeplist = 0;
    g->sweepgc = &g->rootgc;
    g->gcstate = GCSsweepstring;
    g->estimate = g->totalbytes;
}

size_t singlestep(lua_State* L) {
    global_State* g = G(L);
    switch (g->gcstate) {
        case GCSpause:
            markroot(L);
            return 0;
        case GCSpropagate:
            if (g->gray) return propagatemark(g);
            atomic(L);
            return 0;
        case GCSsweepstring: {
            lu_mem old = g->totalbytes;
            sweepstrings(L, g->sweepstrgc++);
            if (g->sweepstrgc >= g->strt.size) {
                g->gcstate = GCSsweep;
                sweepopenupvals(L, g->mainthread);
                makewhite(g, th2gco(g->mainthread));
            }
            if (g->estimate > old - g->totalbytes) g->estimate -= old - g->totalbytes;
            return GCSWEEPCOST;
        }
        case GCSsweep: {
            lu_mem old = g->totalbytes;
            g->sweepgc = sweeplist(L, g->sweepgc, GCSWEEPMAX);
            if (*g->sweepgc == nullptr) {
                if (g->sweeplist == 0) {
                    g->sweeplist = 1;
                    g->sweepgc = &g->udatagc;
                } else {
                    // The sweep has counted the live strings: halve a table
                    // that is three quarters empty, so a burst of strings
                    // does not hold its slots for good.
                    if (g->strt.nuse < uint32_t(g->strt.size / 4) && g->strt.size > MINSTRTABSIZE * 2)
                        luaS_resize(L, g->strt.size / 2);
                    g->gcstate = GCSfinalize;
                }
            }
            if (g->estimate > old - g->totalbytes) g->estimate -= old - g->totalbytes;
            return GCSWEEPMAX * GCSWEEPCOST;
        }
        case GCSfinalize:
            // finalizers run at the next safe point (luaC_checkGC)
            for (GCObject* o = g->tobefnz; o; o = o->gch.next) makewhite(g, o);
            g->gcstate = GCSpause;
            return 0;
        default: return 0;
    }
}

inline void setthreshold(global_State* g) { g->GCthreshold = lu_mem((g->estimate / 100) * lu_mem(g->gcpause)); }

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
    o->gch.marked = luaC_white(g);
    o->gch.tt = tt;
}

// A closed upvalue joins the object list with a colour that keeps the
// invariant: while marking, a reached one turns black with its value marked.
void luaC_linkupval(lua_State* L, UpVal* uv) {
    global_State* g = G(L);
    GCObject* o = obj2gco(uv);
    o->gch.next = g->rootgc;
    g->rootgc = o;
    if (isgray(o)) {
        if (g->gcstate == GCSpropagate) {
            gray2black(o);
            luaC_barrier(L, uv, uv->v);
        } else {
            makewhite(g, o);
        }
    }
}

void luaC_barrierf(lua_State* L, GCObject* o, GCObject* v) {
    global_State* g = G(L);
    if (g->gcstate == GCSpropagate) reallymarkobject(g, v);
    else makewhite(g, o);   // sweeping: the object simply stays white
}

void luaC_barrierback(lua_State* L, Table* t) {
    global_State* g = G(L);
    GCObject* o = obj2gco(t);
    black2gray(o);
    t->gclist = g->grayagain;
    g->grayagain = o;
}

void luaC_fullgc(lua_State* L) {
    global_State* g = G(L);
    if (g->gcflags & GCFLAG_BLOCKED) return;
    g->gcflags |= GCFLAG_BLOCKED;
    if (g->gcstate <= GCSpropagate) {
        // abandon the marking: the sweep turns every object white again
        g->sweepstrgc = 0;
        g->sweeplist = 0;
        g->sweepgc = &g->rootgc;
        g->gray = g->grayagain = g->weak = nullptr;
        g->gcstate = GCSsweepstring;
    }
    while (g->gcstate != GCSfinalize) singlestep(L);
    markroot(L);
    while (g->gcstate != GCSpause) singlestep(L);
    setthreshold(g);
    g->gcflags &= lu_byte(~GCFLAG_BLOCKED);
}

// One incremental step: work in proportion to the step multiplier, then
// the next step is due after GCSTEPSIZE more bytes (or at the pause
// threshold once the cycle is complete).
void luaC_step(lua_State* L) {
    global_State* g = G(L);
    if (g->gcflags & GCFLAG_BLOCKED) return;
    g->gcflags |= GCFLAG_BLOCKED;
    // work in proportion to what was allocated since the step fell due (at
    // least one step's worth): safe points can be far apart
    lu_mem owed = lu_mem(GCSTEPSIZE);
    if (g->totalbytes > g->GCthreshold) owed += g->totalbytes - g->GCthreshold;
    long lim = long(owed / 100) * g->gcstepmul;
    if (lim <= 0) lim = 0x7FFFFFFF;
    do {
        lim -= long(singlestep(L));
        if (g->gcstate == GCSpause) break;
    } while (lim > 0);
    if (g->gcstate != GCSpause) g->GCthreshold = g->totalbytes + GCSTEPSIZE;
    else setthreshold(g);
    g->gcflags &= lu_byte(~GCFLAG_BLOCKED);
}

void luaC_callGCTM(lua_State* L) {
    global_State* g = G(L);
    if (g->nfinalizing) return;
    g->nfinalizing++;
    while (GCObject* o = g->tobefnz) {
        g->tobefnz = o->gch.next;
        o->gch.next = g->udatagc;
        g->udatagc = o;
        makewhite(g, o);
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

void luaC_shrinkbuffers(lua_State* L) {
    global_State* g = G(L);
    if (g->buff.buffsize > size_t(2 * LUAL_BUFFERSIZE_)) luaZ_resizebuffer(L, &g->buff, 0);
}

void luaC_separateall(lua_State* L) { separateudata(G(L), true); }

void luaC_freeall(lua_State* L) {
    global_State* g = G(L);
    // freeing a thread may close upvalues into rootgc: repeat until empty
    while (g->rootgc || g->udatagc || g->tobefnz) {
        GCObject* lists[] = {g->rootgc, g->udatagc, g->tobefnz};
        g->rootgc = g->udatagc = g->tobefnz = nullptr;
        for (GCObject* o : lists) {
            while (o) {
                GCObject* next = o->gch.next;
                freeobj(L, o);
                o = next;
            }
        }
    }
    luaS_freeall(L);
}
