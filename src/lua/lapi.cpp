// The C API.
#include <string.h>
#include "lua.h"
#include "lapi_int.h"
#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "lvm.h"
#include "lrotable.h"

void luaE_initthread(lua_State* L, lua_State* L1);

// Turns an index into an address. The address is good only until the stack moves, so callers that
// may allocate or call either copy the value or look it up again.
TValue* api_index(lua_State* L, int idx) {
    if (idx > 0) {
        TValue* o = L->base + (idx - 1);
        // A position past the top gives the shared nil object, whose address tells "no value" from
        // a stored nil. It must not be written to.
        return o >= L->top ? const_cast<TValue*>(luaO_nilobject) : o;
    }
    // Negative indices count from the top and are not checked against the base, so the caller must
    // stay within its own frame.
    if (idx > LUA_REGISTRYINDEX) return L->top + idx;
    switch (idx) {
        case LUA_REGISTRYINDEX: return &G(L)->l_registry;
        case LUA_ENVIRONINDEX: {
            // a light function has no environment: it sees the globals
            StkId f = L->ci->func;
            if (ttislightfunction(f)) sethvalue(L, &L->env, hvalue(gt(L)));
            else sethvalue(L, &L->env, clvalue(f)->c.env);
            // L->env is a scratch slot filled anew on each request. Storing into it would not
            // change the function's environment, which is why lua_replace handles this index
            // itself.
            return &L->env;
        }
        case LUA_GLOBALSINDEX: return gt(L);
        default: {
            StkId f = L->ci->func;
            if (ttislightfunction(f)) return const_cast<TValue*>(luaO_nilobject);
            Closure* func = clvalue(f);
            // Recovers the upvalue number: -10003 gives -10002 + 10003 = 1, found at upvalue[0]. A
            // number beyond nupvalues reads as no value.
            idx = LUA_GLOBALSINDEX - idx;
            return idx <= func->c.nupvalues ? &func->c.upvalue[idx - 1] : const_cast<TValue*>(luaO_nilobject);
        }
    }
}

void api_push(lua_State* L, const TValue* v) {
    // Copied first because v may point into the stack, which the check below can move.
    TValue c = *v;
    luaD_checkstack(L, 1);
    setobj2s(L, L->top, &c);
    L->top++;
}

#define index2adr api_index

namespace {
inline void api_incr_top(lua_State* L) { L->top++; }
// Gives the environment that new closures and userdata inherit. At the base level, outside a call,
// and in a light function there is no closure to ask, so the globals stand in.
inline Table* getcurrenv(lua_State* L) {
    if (L->ci == L->base_ci) return hvalue(gt(L));
    StkId f = L->ci->func;
    if (ttislightfunction(f)) return hvalue(gt(L));
    return clvalue(f)->c.env;
}
inline void adjustresults(lua_State* L, int nres) {
    // An open-ended call may leave more results than the frame had reserved. Raising the frame's
    // limit to the top keeps them inside it; a fixed count needs no change.
    if (nres == LUA_MULTRET && L->top >= L->ci->top) L->ci->top = L->top;
}
}  // namespace

extern "C" {

lua_CFunction lua_atpanic(lua_State* L, lua_CFunction panicf) {
    lua_CFunction old = G(L)->panic;
    G(L)->panic = panicf;
    return old;
}

lua_State* lua_newthread(lua_State* L) {
    luaC_checkGC(L);
    luaD_checkstack(L, 1);
    lua_State* L1 = luaE_newthread(L);
    setthvalue(L, L->top, L1);   // anchored before its stack exists
    // The thread now lies below the top, so the allocations in luaE_initthread cannot cause it to
    // be collected.
    api_incr_top(L);
    luaE_initthread(L, L1);
    return L1;
}

int lua_gettop(lua_State* L) { return int(L->top - L->base); }

void lua_settop(lua_State* L, int idx) {
    // Growing the frame fills the new slots with nil, so old stack contents do not reappear as
    // values. The room must have been reserved beforehand.
    if (idx >= 0) {
        while (L->top < L->base + idx) setnilvalue(L->top++);
        L->top = L->base + idx;
    } else {
        // -1 leaves the top alone and -3 lowers it by two, hence the + 1.
        L->top += idx + 1;
    }
}

void lua_remove(lua_State* L, int idx) {
    StkId p = index2adr(L, idx);
    while (++p < L->top) setobjs2s(L, p - 1, p);
    L->top--;
}

void lua_insert(lua_State* L, int idx) {
    StkId p = index2adr(L, idx);
    // Moves values up from the top down so that none is overwritten before it is copied. The free
    // slot at the top holds the moved value meanwhile: 1, 2, 3 with index 1 becomes 3, 1, 2.
    for (StkId q = L->top; q > p; q--) setobjs2s(L, q, q - 1);
    setobjs2s(L, p, L->top);
}

void lua_replace(lua_State* L, int idx) {
    // The address api_index gives for this index is only a scratch slot, so the closure's env
    // field is set directly, followed by a barrier because the closure now refers to another
    // table.
    if (idx == LUA_ENVIRONINDEX) {
        if (L->ci == L->base_ci) luaG_runerror(L, "no calling environment");
        StkId f = L->ci->func;
        if (ttislightfunction(f)) luaG_runerror(L, "attempt to set environment on lightfunction");
        if (!ttistable(L->top - 1)) luaG_runerror(L, "table expected");
        clvalue(f)->c.env = hvalue(L->top - 1);
        luaC_objbarrier(L, clvalue(f), hvalue(L->top - 1));
    } else {
        TValue* o = index2adr(L, idx);
        // Keeps a missing position or upvalue from overwriting the shared nil object. The value is
        // popped all the same.
        if (o != luaO_nilobject) {
            setobj(L, o, L->top - 1);
            // an upvalue of the running native closure
            if (idx < LUA_GLOBALSINDEX) luaC_barrier(L, clvalue(L->ci->func), L->top - 1);
        }
    }
    L->top--;
}

void lua_pushvalue(lua_State* L, int idx) { api_push(L, index2adr(L, idx)); }

int lua_checkstack(lua_State* L, int size) {
    if (size <= 0) return 1;
    // Refuses with 0 instead of raising an error, so the caller can report the problem in its own
    // way. The first test also keeps the addition in the second from overflowing.
    if (size > LUAI_MAXCSTACK || (L->top - L->base + size) > LUAI_MAXCSTACK) return 0;
    luaD_checkstack(L, size);
    // The frame's limit rises with the reservation, so that the slots promised to the caller
    // belong to its frame.
    if (L->ci->top < L->top + size) L->ci->top = L->top + size;
    return 1;
}

void lua_xmove(lua_State* from, lua_State* to, int n) {
    if (from == to) return;
    luaD_checkstack(to, n);
    // Lowering the source top first makes from->top + i run through the moved values from the
    // lowest up, so they keep their order.
    from->top -= n;
    for (int i = 0; i < n; i++) setobj2s(to, to->top++, from->top + i);
}

void lua_setlevel(lua_State* from, lua_State* to) { to->nCcalls = from->nCcalls; }

int lua_type(lua_State* L, int idx) {
    TValue* o = index2adr(L, idx);
    // Compares addresses, not types: a real nil in the stack gives LUA_TNIL, while the shared nil
    // object means the index holds nothing.
    return o == luaO_nilobject ? LUA_TNONE : ttype(o);
}

const char* lua_typename(lua_State*, int t) { return luaT_typename(t); }

int lua_iscfunction(lua_State* L, int idx) {
    TValue* o = index2adr(L, idx);
    return ttislightfunction(o) || (ttisfunction(o) && clvalue(o)->c.isC);
}

int lua_isnumber(lua_State* L, int idx) {
    TValue n;
    // A string that converts counts as a number too. The conversion goes to the local n, so the
    // value in the stack keeps its type.
    return luaV_tonumber(index2adr(L, idx), &n) != nullptr;
}

int lua_isstring(lua_State* L, int idx) {
    int t = lua_type(L, idx);
    return t == LUA_TSTRING || t == LUA_TNUMBER;
}

int lua_isuserdata(lua_State* L, int idx) {
    TValue* o = index2adr(L, idx);
    return ttisuserdata(o) || ttislightuserdata(o);
}

int lua_rawequal(lua_State* L, int index1, int index2) {
    TValue* o1 = index2adr(L, index1);
    TValue* o2 = index2adr(L, index2);
    // A missing value equals nothing, not even another missing value, whereas two stored nils are
    // equal.
    return o1 == luaO_nilobject || o2 == luaO_nilobject ? 0 : luaO_rawequalObj(o1, o2);
}

int lua_equal(lua_State* L, int index1, int index2) {
    TValue* o1 = index2adr(L, index1);
    TValue* o2 = index2adr(L, index2);
    return o1 == luaO_nilobject || o2 == luaO_nilobject ? 0 : equalobj(L, o1, o2);
}

int lua_lessthan(lua_State* L, int index1, int index2) {
    TValue* o1 = index2adr(L, index1);
    TValue* o2 = index2adr(L, index2);
    return o1 == luaO_nilobject || o2 == luaO_nilobject ? 0 : luaV_lessthan(L, o1, o2);
}

lua_Number lua_tonumber(lua_State* L, int idx) {
    TValue n;
    const TValue* o = luaV_tonumber(index2adr(L, idx), &n);
    // 0 stands for "not a number" as well as for a real zero; lua_isnumber tells them apart.
    return o ? nvalue(o) : 0;
}

lua_Integer lua_tointeger(lua_State* L, int idx) { return lua_tonumber(L, idx); }

int lua_toboolean(lua_State* L, int idx) { return !l_isfalse(index2adr(L, idx)); }

const char* lua_tolstring(lua_State* L, int idx, size_t* len) {
    StkId o = index2adr(L, idx);
    if (!ttisstring(o)) {
        if (!ttisnumber(o)) {
            if (len) *len = 0;
            return nullptr;
        }
        luaC_checkGC(L);
        // The collection just before may have moved the stack, so the address is looked up again.
        // Collecting ahead of the conversion also means the new string is not exposed to that
        // collection.
        o = index2adr(L, idx);
        if (!luaV_tostring(L, o)) {
            if (len) *len = 0;
            return nullptr;
        }
    }
    // The length comes from the string object, not from a search for the closing zero, so strings
    // with embedded zeros are measured in full.
    if (len) *len = rawtsvalue(o)->len;
    return svalue(o);
}

size_t lua_objlen(lua_State* L, int idx) { return luaV_objlen(L, index2adr(L, idx), true); }

lua_CFunction lua_tocfunction(lua_State* L, int idx) {
    StkId o = index2adr(L, idx);
    if (ttislightfunction(o)) return fvalue(o);
    return ttisfunction(o) && clvalue(o)->c.isC ? clvalue(o)->c.f : nullptr;
}

void* lua_touserdata(lua_State* L, int idx) {
    StkId o = index2adr(L, idx);
    switch (ttype(o)) {
        case LUA_TUSERDATA: return udata_block(rawuvalue(o));
        case LUA_TLIGHTUSERDATA: return pvalue(o);
        default: return nullptr;
    }
}

lua_State* lua_tothread(lua_State* L, int idx) {
    StkId o = index2adr(L, idx);
    return ttisthread(o) ? thvalue(o) : nullptr;
}

const void* lua_topointer(lua_State* L, int idx) {
    StkId o = index2adr(L, idx);
    switch (ttype(o)) {
        case LUA_TTABLE: case LUA_TFUNCTION: case LUA_TTHREAD: return gcvalue(o);
        case LUA_TROTABLE: return rvalue(o);
        case LUA_TLIGHTFUNCTION: return reinterpret_cast<const void*>(fvalue(o));
        case LUA_TUSERDATA: case LUA_TLIGHTUSERDATA: return lua_touserdata(L, idx);
        default: return nullptr;
    }
}

void lua_pushnil(lua_State* L) { luaD_checkstack(L, 1); setnilvalue(L->top); api_incr_top(L); }
void lua_pushnumber(lua_State* L, lua_Number n) { luaD_checkstack(L, 1); setnvalue(L->top, n); api_incr_top(L); }
void lua_pushinteger(lua_State* L, lua_Integer n) { lua_pushnumber(L, n); }

void lua_pushlstring(lua_State* L, const char* s, size_t len) {
    luaC_checkGC(L);
    luaD_checkstack(L, 1);
    // The slot is reserved before the string exists, so nothing that could collect runs between
    // making it and storing it in the stack.
    TString* ts = luaS_newlstr(L, s, len);
    setsvalue(L, L->top, ts);
    api_incr_top(L);
}

void lua_pushstring(lua_State* L, const char* s) {
    // A null pointer pushes nil, so the stack grows by one value either way.
    if (s == nullptr) lua_pushnil(L);
    else lua_pushlstring(L, s, strlen(s));
}

const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
    luaC_checkGC(L);
    return luaO_pushvfstring(L, fmt, argp);
}

const char* lua_pushfstring(lua_State* L, const char* fmt, ...) {
    luaC_checkGC(L);
    va_list argp;
    va_start(argp, fmt);
    const char* ret = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    return ret;
}

void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n) {
    luaC_checkGC(L);
    // The closure is created while its upvalues are still on the stack, which keeps them alive
    // during the allocation. Only then are they popped and copied, with upvalue 1 taken from the
    // lowest slot.
    Closure* cl = luaF_newCclosure(L, n, getcurrenv(L));
    cl->c.f = fn;
    L->top -= n;
    while (n--) setobj2n(L, &cl->c.upvalue[n], L->top + n);
    setclvalue(L, L->top, cl);
    api_incr_top(L);
}

void lua_pushboolean(lua_State* L, int b) { luaD_checkstack(L, 1); setbvalue(L->top, b != 0); api_incr_top(L); }
void lua_pushlightuserdata(lua_State* L, void* p) { luaD_checkstack(L, 1); setpvalue(L->top, p); api_incr_top(L); }

void lua_pushlightfunction(lua_State* L, void* p) {
    luaD_checkstack(L, 1);
    lua_CFunction f;
    // Copies the bits because standard C++ does not guarantee a cast from a data pointer to a
    // function pointer. Both must have the same size.
    memcpy(&f, &p, sizeof f);
    setfvalue(L->top, f);
    api_incr_top(L);
}

void lua_pushrotable(lua_State* L, void* p) {
    luaD_checkstack(L, 1);
    // Only the pointer is stored, so the entries must stay in place for as long as scripts can
    // reach the rotable.
    setrvalue(L->top, static_cast<const luaR_entry*>(p));
    api_incr_top(L);
}

int lua_pushthread(lua_State* L) {
    luaD_checkstack(L, 1);
    setthvalue(L, L->top, L);
    api_incr_top(L);
    return G(L)->mainthread == L;
}

void lua_gettable(lua_State* L, int idx) {
    TValue t = *index2adr(L, idx);
    // The key's slot also receives the result, so the height of the stack does not change. The
    // table is copied first because a metamethod may move the stack.
    luaV_gettable(L, &t, L->top - 1, L->top - 1);
}

void lua_getfield(lua_State* L, int idx, const char* k) {
    TValue t = *index2adr(L, idx);
    // the key string is anchored on the stack before the lookup
    luaD_checkstack(L, 1);
    // Pinning keeps L->top at a fixed address while the key string is created and stored in the
    // same statement.
    pin_stack(L);
    setsvalue(L, L->top, luaS_new(L, k));
    unpin_stack(L);
    api_incr_top(L);
    luaV_gettable(L, &t, L->top - 1, L->top - 1);
}

void lua_rawget(lua_State* L, int idx) {
    TValue* t = index2adr(L, idx);
    // Anything that is not a table is read as a rotable without a further test, so the caller must
    // make sure the index holds one of the two.
    const TValue* v = ttistable(t) ? luaH_get(hvalue(t), L->top - 1) : luaH_get_ro(rvalue(t), L->top - 1);
    setobj2s(L, L->top - 1, v);
}

void lua_rawgeti(lua_State* L, int idx, int n) {
    TValue* o = index2adr(L, idx);
    const TValue* v = ttistable(o) ? luaH_getnum(hvalue(o), n) : luaH_getnum_ro(rvalue(o), n);
    api_push(L, v);
}

void lua_createtable(lua_State* L, int narray, int nrec) {
    luaC_checkGC(L);
    luaD_checkstack(L, 1);
    Table* t = luaH_new(L);
    sethvalue(L, L->top, t);
    // The table is on the stack before luaH_resize allocates its parts; otherwise a collection at
    // that point could free it.
    api_incr_top(L);
    if (narray > 0 || nrec > 0) luaH_resize(L, t, narray, nrec);
}

int lua_getmetatable(lua_State* L, int objindex) {
    const TValue* obj = index2adr(L, objindex);
    Table* mt = luaT_getmetatable(L, obj);
    // With no metatable nothing is pushed, so callers must check the result before popping.
    if (mt == nullptr) return 0;
    luaD_checkstack(L, 1);
    // The metatable pointer may really be a rotable. It is pushed under its true type, so scripts
    // do not treat it as a writable table.
    if (luaR_isrotable(mt)) setrvalue(L->top, as_rotable(mt));
    else sethvalue(L, L->top, mt);
    api_incr_top(L);
    return 1;
}

void lua_getfenv(lua_State* L, int idx) {
    StkId o = index2adr(L, idx);
    luaD_checkstack(L, 1);
    switch (ttype(o)) {
        case LUA_TFUNCTION: sethvalue(L, L->top, clvalue(o)->c.env); break;
        case LUA_TLIGHTFUNCTION: sethvalue(L, L->top, hvalue(gt(L))); break;
        case LUA_TUSERDATA:
            if (rawuvalue(o)->env) sethvalue(L, L->top, rawuvalue(o)->env);
            else setnilvalue(L->top);
            break;
        case LUA_TTHREAD: setobj2s(L, L->top, gt(thvalue(o))); break;
        default: setnilvalue(L->top); break;
    }
    api_incr_top(L);
}

void lua_settable(lua_State* L, int idx) {
    TValue t = *index2adr(L, idx);
    // The key lies below the value. Both stay on the stack until the write is done, which keeps
    // them alive during any allocation or metamethod.
    luaV_settable(L, &t, L->top - 2, L->top - 1);
    L->top -= 2;
}

void lua_setfield(lua_State* L, int idx, const char* k) {
    TValue t = *index2adr(L, idx);
    luaD_checkstack(L, 1);
    setsvalue(L, L->top, luaS_new(L, k));
    api_incr_top(L);
    // The key was pushed on top of the value, the reverse of lua_settable's order, hence the value
    // at top - 2. Both are then popped.
    luaV_settable(L, &t, L->top - 1, L->top - 2);
    L->top -= 2;
}

void lua_rawset(lua_State* L, int idx) {
    TValue* t = index2adr(L, idx);
    if (!ttistable(t)) luaG_runerror(L, "table expected");
    // luaH_set may have to grow the table. The pin keeps t and the key and value slots at their
    // addresses until the store and its barrier are finished.
    pin_stack(L);
    setobj2t(L, luaH_set(L, hvalue(t), L->top - 2), L->top - 1);
    luaC_barriert(L, hvalue(t), L->top - 1);
    unpin_stack(L);
    L->top -= 2;
}

void lua_rawseti(lua_State* L, int idx, int n) {
    TValue* o = index2adr(L, idx);
    if (!ttistable(o)) luaG_runerror(L, "table expected");
    pin_stack(L);
    setobj2t(L, luaH_setnum(L, hvalue(o), n), L->top - 1);
    luaC_barriert(L, hvalue(o), L->top - 1);
    unpin_stack(L);
    L->top--;
}

int lua_setmetatable(lua_State* L, int objindex) {
    TValue* obj = index2adr(L, objindex);
    // Stays null when the value at the top is neither table nor rotable; passing nil thus removes
    // the metatable.
    Table* mt = nullptr;
    TValue* top = L->top - 1;
    if (ttistable(top)) mt = hvalue(top);
    else if (ttisrotable(top)) mt = rotable_as_mt(rvalue(top));
    // Barriers are needed only for a metatable that the collector manages, which a rotable is not.
    bool tablemt = mt && ttistable(top);
    switch (ttype(obj)) {
        case LUA_TTABLE:
            hvalue(obj)->metatable = mt;
            if (tablemt) luaC_objbarriert(L, hvalue(obj), mt);
            break;
        case LUA_TUSERDATA:
            rawuvalue(obj)->metatable = mt;
            if (tablemt) luaC_objbarrier(L, rawuvalue(obj), mt);
            break;
        // A rotable's metatable cannot be replaced: the request is ignored, yet the value is
        // popped and 1 returned as for the other types.
        case LUA_TROTABLE: break;
        // The remaining types share one metatable per type, so setting it through one string
        // changes it for all strings.
        default: G(L)->mt[ttype(obj)] = mt; break;
    }
    L->top--;
    return 1;
}

int lua_setfenv(lua_State* L, int idx) {
    StkId o = index2adr(L, idx);
    int res = 1;
    TValue* top = L->top - 1;
    // The new value is popped even on failure, so the stack height after the call does not depend
    // on the result.
    if (!ttistable(top)) {
        L->top--;
        return 0;
    }
    switch (ttype(o)) {
        case LUA_TFUNCTION: clvalue(o)->c.env = hvalue(top); break;
        case LUA_TUSERDATA: rawuvalue(o)->env = hvalue(top); break;
        case LUA_TTHREAD: sethvalue(L, gt(thvalue(o)), hvalue(top)); break;
        default: res = 0; break;
    }
    if (res) luaC_objbarrier(L, gcvalue(o), hvalue(top));
    L->top--;
    return res;
}

void lua_call(lua_State* L, int nargs, int nresults) {
    // The function lies below its arguments: with two arguments it is at top - 3.
    StkId func = L->top - (nargs + 1);
    luaD_call(L, func, nresults);
    adjustresults(L, nresults);
}

}  // extern "C"

namespace {
struct CallS {
    StkId func;
    int nresults;
};

void f_call(lua_State* L, void* ud) {
    CallS* c = static_cast<CallS*>(ud);
    luaD_call(L, c->func, c->nresults);
}

struct CCallS {
    lua_CFunction func;
    void* ud;
};

// Runs under luaD_pcall, so running out of memory while the closure is made is caught like an
// error raised by the function itself.
void f_Ccall(lua_State* L, void* ud) {
    CCallS* c = static_cast<CCallS*>(ud);
    Closure* cl = luaF_newCclosure(L, 0, getcurrenv(L));
    cl->c.f = c->func;
    luaD_checkstack(L, 2);
    setclvalue(L, L->top, cl);
    api_incr_top(L);
    setpvalue(L->top, c->ud);
    api_incr_top(L);
    luaD_call(L, L->top - 2, 0);
}

}  // namespace

extern "C" {

int lua_pcall(lua_State* L, int nargs, int nresults, int errfunc) {
    ptrdiff_t func = 0;
    // The handler is kept as an offset because the call may move the stack. An errfunc of 0 means
    // there is no handler.
    if (errfunc != 0) func = savestack(L, index2adr(L, errfunc));
    CallS c;
    c.func = L->top - (nargs + 1);
    c.nresults = nresults;
    // The function's own offset goes along too, giving luaD_pcall a position in the stack that
    // still holds after a move.
    int status = luaD_pcall(L, f_call, &c, savestack(L, c.func), func);
    adjustresults(L, nresults);
    return status;
}

int lua_cpcall(lua_State* L, lua_CFunction func, void* ud) {
    CCallS c{func, ud};
    return luaD_pcall(L, f_Ccall, &c, savestack(L, L->top), 0);
}

int lua_load(lua_State* L, lua_Reader reader, void* data, const char* chunkname) {
    if (!chunkname) chunkname = "?";
    ZIO z;
    luaZ_init(L, &z, reader, data);
    return luaD_protectedparser(L, &z, chunkname);
}

}  // extern "C"

// Chunk writer (linked when present).
extern "C" int luaU_dump(lua_State* L, const Proto* f, lua_Writer w, void* data, int strip) __attribute__((weak));

extern "C" {

int lua_dump(lua_State* L, lua_Writer writer, void* data) {
    TValue* o = L->top - 1;
    // The writer is a weak symbol whose address is null when it is not linked, so it is tested
    // before use. Native functions have no bytecode and also give 1.
    if (!luaU_dump || !ttisfunction(o) || clvalue(o)->c.isC) return 1;
    return luaU_dump(L, clvalue(o)->l.p, writer, data, 0);
}

int lua_status(lua_State* L) { return L->status; }

int lua_gc(lua_State* L, int what, int data) {
    global_State* g = G(L);
    switch (what) {
        case LUA_GCSTOP: g->gcflags |= GCFLAG_BLOCKED; return 0;
        case LUA_GCRESTART: g->gcflags &= lu_byte(~GCFLAG_BLOCKED); return 0;
        case LUA_GCCOLLECT:
            luaC_shrinkbuffers(L);
            luaC_fullgc(L);
            // Finalizers run only if some are waiting and none is running already, so a collection
            // requested from inside a finalizer does not nest them.
            if (g->tobefnz && !g->nfinalizing) luaC_callGCTM(L);
            return 0;
        case LUA_GCCOUNT: return int(g->totalbytes >> 10);
        case LUA_GCCOUNTB: return int(g->totalbytes & 0x3FF);
        case LUA_GCSTEP: {
            if (g->gcflags & GCFLAG_BLOCKED) return 1;
            lu_mem a = lu_mem(data) << 10;
            // Sets the threshold data kilobytes below the current use, stopping at 0. With data 0
            // it equals totalbytes, so the loop below still makes at least one step.
            g->GCthreshold = a <= g->totalbytes ? g->totalbytes - a : 0;
            int res = 0;
            while (g->GCthreshold <= g->totalbytes) {
                luaC_step(L);
                // State 0 means the cycle is complete, reported as 1. Otherwise the loop ends once
                // the threshold is above the bytes in use, and the result is 0.
                if (g->gcstate == 0) {
                    res = 1;
                    break;
                }
            }
            if (g->tobefnz && !g->nfinalizing) luaC_callGCTM(L);
            return res;
        }
        case LUA_GCSETPAUSE: { int res = g->gcpause; g->gcpause = data; return res; }
        case LUA_GCSETSTEPMUL: { int res = g->gcstepmul; g->gcstepmul = data; return res; }
        case LUA_GCSETMEMLIMIT: {
            lu_mem n = lu_mem(data) << 10;
            // A limit below current use is first met by a full collection. A request of 0 skips
            // this and is stored as it is.
            if (n != 0 && n < g->totalbytes) {
                luaC_shrinkbuffers(L);
                luaC_fullgc(L);
                // Still over the limit: takes the next whole kilobyte above current use instead.
                // With 5000 bytes in use this gives 6024 rounded down to 5120, returned as 5.
                if (n < g->totalbytes) n = (g->totalbytes + 1024) & ~lu_mem(1023);
            }
            g->memlimit = n;
            return int(n >> 10);
        }
        case LUA_GCGETMEMLIMIT: return int(g->memlimit >> 10);
        default: return -1;
    }
}

// The value at the top is the error. luaG_errormsg does not come back, so no value is returned;
// the int type lets native functions write return lua_error(L).
int lua_error(lua_State* L) { luaG_errormsg(L); }

int lua_next(lua_State* L, int idx) {
    TValue* t = index2adr(L, idx);
    int more;
    if (ttistable(t)) {
        more = luaH_next(L, hvalue(t), L->top - 1);
    } else {
        // Growing the stack may move it and leave t stale, so the rotable is read from a copy.
        TValue tv = *t;
        luaD_checkstack(L, 1);
        more = luaH_next_ro(L, rvalue(&tv), L->top - 1);
    }
    // The next key has replaced the old one and its value lies one slot above, so the top rises by
    // one. At the end the old key is dropped instead.
    if (more) api_incr_top(L);
    else L->top--;
    return more;
}

void lua_concat(lua_State* L, int n) {
    if (n >= 2) {
        luaC_checkGC(L);
        // The last argument is the position of the topmost value counted from the base, which
        // stays correct if the stack moves. The result lands in the lowest of the n slots, and the
        // others are dropped.
        luaV_concat(L, n, int(L->top - L->base) - 1);
        L->top -= (n - 1);
    } else if (n == 0) {
        luaD_checkstack(L, 1);
        // Joining no values gives the empty string; with n equal to 1 neither branch runs and the
        // single value stays as it is.
        setsvalue(L, L->top, luaS_newlstr(L, "", 0));
        api_incr_top(L);
    }
}

lua_Alloc lua_getallocf(lua_State* L, void** ud) {
    if (ud) *ud = G(L)->ud;
    return G(L)->frealloc;
}

void* lua_newuserdata(lua_State* L, size_t size) {
    luaC_checkGC(L);
    luaD_checkstack(L, 1);
    Udata* u = luaS_newudata(L, size, getcurrenv(L));
    setuvalue(L, L->top, u);
    api_incr_top(L);
    return udata_block(u);
}

}  // extern "C"

namespace {
// Finds upvalue n, counted from 1, and returns its name, or null when there is none. owner
// receives the object that holds the value, which lua_setupvalue needs for its barrier.
const char* aux_upvalue(StkId fi, int n, TValue** val, GCObject** owner = nullptr) {
    if (ttislightfunction(fi) || !ttisfunction(fi)) return nullptr;
    Closure* f = clvalue(fi);
    if (f->c.isC) {
        if (!(1 <= n && n <= f->c.nupvalues)) return nullptr;
        *val = &f->c.upvalue[n - 1];
        if (owner) *owner = obj2gco(f);
        // Upvalues of native closures have no names; the empty string still tells the caller that
        // the upvalue exists.
        return "";
    }
    Proto* p = f->l.p;
    if (!(1 <= n && n <= p->sizeupvalues)) return nullptr;
    *val = f->l.upvals[n - 1]->v;
    // A Lua function reaches its upvalues through separate objects, so the owner is that object
    // and not the closure.
    if (owner) *owner = obj2gco(f->l.upvals[n - 1]);
    return getstr(p->upvalues[n - 1]);
}
}  // namespace

extern "C" {

const char* lua_getupvalue(lua_State* L, int funcindex, int n) {
    TValue* val = nullptr;
    const char* name = aux_upvalue(index2adr(L, funcindex), n, &val);
    // Pushes only when the upvalue exists, so a null result leaves the stack unchanged.
    if (name) api_push(L, val);
    return name;
}

const char* lua_setupvalue(lua_State* L, int funcindex, int n) {
    TValue* val = nullptr;
    GCObject* owner = nullptr;
    StkId fi = index2adr(L, funcindex);
    const char* name = aux_upvalue(fi, n, &val, &owner);
    if (name) {
        // The value is popped only when there is an upvalue to take it. Its slot is still intact
        // just above the new top, from where the store and the barrier read it.
        L->top--;
        setobj(L, val, L->top);
        luaC_barrier(L, owner, L->top);
    }
    return name;
}

}  // extern "C"
