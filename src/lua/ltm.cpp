// Metamethods. A metatable reference designates a table or a rotable;
// luaR_isrotable tells which. Table metatables cache the absence of the
// first six events in Table::flags; rotable metatables have no cache.
#include "ltm.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "lrotable.h"
#include "lgc.h"

// Must keep the order of TMS, whose values luaT_init uses as indexes into this list.
const char* const luaT_eventname[TM_N] = {
    "__index", "__newindex", "__gc", "__mode", "__eq", "__len",
    "__add", "__sub", "__mul", "__div", "__mod", "__pow", "__unm",
    "__lt", "__le", "__concat", "__call"};

extern "C" const char* const luaT_typenames[] = {
    "nil", "boolean", "romtable", "lightfunction", "userdata", "number",
    "string", "table", "function", "userdata", "thread", "proto", "upval"};

const char* luaT_typename(int t) { return t < 0 ? "no value" : luaT_typenames[t]; }

void luaT_init(lua_State* L) {
    for (int i = 0; i < TM_N; i++) {
        G(L)->tmname[i] = luaS_new(L, luaT_eventname[i]);
        // Fixing keeps the collector from freeing the names, which metamethod lookups use for the
        // life of the state.
        luaS_fix(G(L)->tmname[i]);
    }
}

const TValue* luaT_gettm(Table* mt, TMS event, TString* ename) {
    if (luaR_isrotable(mt)) {
        const TValue* tm = luaH_getstr_ro(as_rotable(mt), ename);
        return ttisnil(tm) ? nullptr : tm;
    }
    // Only events up to TM_LEN have a cache bit; TM_EQ is 4, so its mask is 16. A set bit skips
    // the lookup until luaH_set clears the flags.
    if (event <= TM_LEN && (mt->flags & (1u << event))) return nullptr;
    const TValue* tm = luaH_getstr(mt, ename);
    if (ttisnil(tm)) {
        if (event <= TM_LEN) mt->flags |= lu_byte(1u << event);
        return nullptr;
    }
    return tm;
}

const TValue* luaT_fasttm_(lua_State* L, Table* mt, TMS event) {
    // The bit test has no range check, so for a table metatable the event must be one of the first
    // six.
    if (!luaR_isrotable(mt) && (mt->flags & (1u << event))) return nullptr;
    return luaT_gettm(mt, event, G(L)->tmname[event]);
}

Table* luaT_getmetatable(lua_State* L, const TValue* o) {
    switch (ttype(o)) {
        case LUA_TTABLE: return hvalue(o)->metatable;
        case LUA_TUSERDATA: return rawuvalue(o)->metatable;
        case LUA_TROTABLE: {
            const luaR_entry* m = luaR_getmeta(rvalue(o));
            // A rotable's metatable is itself a rotable, passed as a Table*; luaR_isrotable must
            // be asked before any Table field is read.
            return m ? rotable_as_mt(m) : nullptr;
        }
        default: return G(L)->mt[ttype(o)];
    }
}

const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, TMS event) {
    Table* mt = luaT_getmetatable(L, o);
    if (mt == nullptr) return luaO_nilobject;
    const TValue* tm = luaT_gettm(mt, event, G(L)->tmname[event]);
    // Gives the shared nil object instead of null, so the result can be tested like any other
    // value.
    return tm ? tm : luaO_nilobject;
}
