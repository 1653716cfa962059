// Interned strings: one object per distinct text, in a chained hash table
// whose size is a power of two. Full userdata are created here too.
#include "lstring.h"
#include "lmem.h"
#include "lgc.h"

namespace {
unsigned hash_text(const char* str, size_t l) {
    // FNV-1a over the text; long texts are sampled at a fixed stride so
    // interning stays cheap.
    unsigned h = 2166136261u ^ unsigned(l);
    size_t step = (l >> 5) + 1;
    for (size_t i = 0; i < l; i += step) {
        h ^= (unsigned char)str[i];
        h *= 16777619u;
    }
    return h;
}
}  // namespace

// Re-links the chains into a table of newsize slots. The vector is grown
// first (the old chains stay valid while the request runs) and shrunk last;
// a resize asked for during a resize is skipped.
void luaS_resize(lua_State* L, int newsize) {
    global_State* g = G(L);
    if (g->gcflags & GCFLAG_STRRESIZE) return;
    g->gcflags |= GCFLAG_STRRESIZE;
    stringtable* tb = &g->strt;
    int oldsize = tb->size;
    if (newsize > oldsize) {
        // luaM raises on failure; clear the flag on that path via the error
        // handler (luaD_throw clears the collector flags)
        luaM_reallocvector(L, tb->hash, size_t(oldsize), size_t(newsize));
        for (int i = oldsize; i < newsize; i++) tb->hash[i] = nullptr;
    }
    // re-link in place: every chain moves to the slot its hash selects
    int span = newsize > oldsize ? newsize : oldsize;
    GCObject* all = nullptr;
    for (int i = 0; i < span; i++) {
        GCObject* p = reinterpret_cast<GCObject*>(tb->hash[i]);
        tb->hash[i] = nullptr;
        while (p) {
            GCObject* next = p->gch.next;
            p->gch.next = all;
            all = p;
            p = next;
        }
    }
    while (all) {
        GCObject* next = all->gch.next;
        unsigned h = all->ts.hash & unsigned(newsize - 1);
        all->gch.next = reinterpret_cast<GCObject*>(tb->hash[h]);
        tb->hash[h] = &all->ts;
        all = next;
    }
    if (newsize < oldsize) luaM_reallocvector(L, tb->hash, size_t(oldsize), size_t(newsize));
    tb->size = newsize;
    g->gcflags &= lu_byte(~GCFLAG_STRRESIZE);
}

TString* luaS_newlstr(lua_State* L, const char* str, size_t l) {
    global_State* g = G(L);
    unsigned h = hash_text(str, l);
    for (TString* ts = g->strt.hash[h & unsigned(g->strt.size - 1)]; ts; ts = reinterpret_cast<TString*>(ts->next)) {
        if (ts->len == l && ts->hash == h && memcmp(str, getstr(ts), l) == 0) {
            // still unswept from the last cycle: it lives on
            if (isdead(g, reinterpret_cast<GCObject*>(ts))) ts->marked ^= WHITEBITS;
            return ts;
        }
    }
    if (l + 1 > (MAX_SIZET_ - sizeof(TString)) / sizeof(char)) luaM_toobig(L);
    // grow the table before the string exists, so a collection inside either
    // request never sees a half-linked string
    if (g->strt.nuse >= uint32_t(g->strt.size) && g->strt.size <= MAX_INT_ / 2) luaS_resize(L, g->strt.size * 2);
    TString* ts = static_cast<TString*>(luaM_malloc(L, sizeof(TString) + l + 1));
    ts->len = l;
    ts->hash = h;
    ts->marked = luaC_white(g);
    ts->tt = LUA_TSTRING;
    ts->reserved = 0;
    memcpy(getstr_w(ts), str, l);
    getstr_w(ts)[l] = '\0';
    unsigned slot = h & unsigned(g->strt.size - 1);
    ts->next = reinterpret_cast<GCObject*>(g->strt.hash[slot]);
    g->strt.hash[slot] = ts;
    g->strt.nuse++;
    return ts;
}

Udata* luaS_newudata(lua_State* L, size_t s, Table* e) {
    if (s > MAX_SIZET_ - sizeof(Udata) - 16) luaM_toobig(L);
    Udata* u = static_cast<Udata*>(luaM_malloc(L, sizeof(Udata) + s));
    u->marked = luaC_white(G(L));
    u->tt = LUA_TUSERDATA;
    u->len = s;
    u->metatable = nullptr;
    u->env = e;
    u->next = G(L)->udatagc;
    G(L)->udatagc = obj2gco(u);
    return u;
}

void luaS_freeall(lua_State* L) {
    global_State* g = G(L);
    for (int i = 0; i < g->strt.size; i++) {
        GCObject* p = reinterpret_cast<GCObject*>(g->strt.hash[i]);
        while (p) {
            GCObject* next = p->gch.next;
            luaM_freemem(L, p, sizeof(TString) + p->ts.len + 1);
            p = next;
        }
    }
    luaM_freearray(L, g->strt.hash, size_t(g->strt.size));
    g->strt.hash = nullptr;
    g->strt.size = 0;
}
