// Table library (rotable tab_funcs). Every function takes a table, not a
// rotable, as its first argument.
#include "lua.h"
#include "lauxlib.h"
#include "lrotable.h"

namespace {

int aux_getn(lua_State* L, int n) {
    luaL_checktype(L, n, LUA_TTABLE);
    return int(lua_objlen(L, n));
}

int foreachi(lua_State* L) {
    int n = aux_getn(L, 1);
    luaL_checkanyfunction(L, 2);
    // n was read once, so items the callback appends are not visited.
    for (int i = 1; i <= n; i++) {
        lua_pushvalue(L, 2);
        lua_pushinteger(L, i);
        lua_rawgeti(L, 1, i);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 1);
    }
    return 0;
}

int foreach(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkanyfunction(L, 2);
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        lua_pushvalue(L, 2);
        // The two -3 indexes pick different values: first the key, then, with the stack one
        // higher, the value. The originals stay below because the call consumes its arguments and
        // lua_next needs the key again.
        lua_pushvalue(L, -3);
        lua_pushvalue(L, -3);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 2);
    }
    return 0;
}

int maxn(lua_State* L) {
    lua_Number max = 0;
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        lua_pop(L, 1);
        // The type is tested, not converted, so a string key such as "10" does not count. max
        // starts at 0, which is also the answer for an empty table or one with only negative keys.
        if (lua_type(L, -1) == LUA_TNUMBER) {
            lua_Number v = lua_tonumber(L, -1);
            if (v > max) max = v;
        }
    }
    lua_pushnumber(L, max);
    return 1;
}

int getn(lua_State* L) {
    lua_pushinteger(L, aux_getn(L, 1));
    return 1;
}

int setn(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    return luaL_error(L, "'setn' is obsolete");
}

int tinsert(lua_State* L) {
    int e = aux_getn(L, 1) + 1;
    int pos;
    switch (lua_gettop(L)) {
        case 2: pos = e; break;
        case 3: {
            pos = luaL_checkint(L, 2);
            // Past the end nothing has to move. Otherwise items shift from the top down, so each
            // is copied before its slot is overwritten: inserting at 2 in a list of 3 does t[4] =
            // t[3], then t[3] = t[2].
            if (pos > e) e = pos;
            for (int i = e; i > pos; i--) {
                lua_rawgeti(L, 1, i - 1);
                lua_rawseti(L, 1, i);
            }
            break;
        }
        default: return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_rawseti(L, 1, pos);
    return 0;
}

int tremove(lua_State* L) {
    int e = aux_getn(L, 1);
    int pos = luaL_optint(L, 2, e);
    // An empty table has e = 0, so the default position 0 fails this test and nothing is returned.
    if (!(1 <= pos && pos <= e)) return 0;
    // This value stays below the pushes of the shift and becomes the result.
    lua_rawgeti(L, 1, pos);
    for (; pos < e; pos++) {
        lua_rawgeti(L, 1, pos + 1);
        lua_rawseti(L, 1, pos);
    }
    lua_pushnil(L);
    lua_rawseti(L, 1, e);
    return 1;
}

void addfield(lua_State* L, luaL_Buffer* b, int i) {
    lua_rawgeti(L, 1, i);
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid value (at index %d) in table for 'concat'", i);
    luaL_addvalue(b);
}

int tconcat(lua_State* L) {
    luaL_Buffer b;
    size_t lsep;
    const char* sep = luaL_optlstring(L, 2, "", &lsep);
    luaL_checktype(L, 1, LUA_TTABLE);
    int i = luaL_optint(L, 3, 1);
    int last = luaL_opt(L, luaL_checkint, 4, int(lua_objlen(L, 1)));
    luaL_buffinit(L, &b);
    for (; i < last; i++) {
        addfield(L, &b, i);
        luaL_addlstring(&b, sep, lsep);
    }
    // The last item is added without a separator. When i started beyond last, both steps are
    // skipped and the result is an empty string.
    if (i == last) addfield(L, &b, i);
    luaL_pushresult(&b);
    return 1;
}

// ---- sort: quicksort on the table itself, median of three pivots --------

void set2(lua_State* L, int i, int j) {
    // Pops two values: the top one goes to i, the one below it to j.
    lua_rawseti(L, 1, i);
    lua_rawseti(L, 1, j);
}

int sort_comp(lua_State* L, int a, int b) {
    if (!lua_isnil(L, 2)) {
        lua_pushvalue(L, 2);
        // a and b must be negative indexes. The pushed function moves both operands one down, and
        // the pushed copy of a moves b one more, hence -1 and -2.
        lua_pushvalue(L, a - 1);
        lua_pushvalue(L, b - 2);
        lua_call(L, 2, 1);
        int res = lua_toboolean(L, -1);
        lua_pop(L, 1);
        return res;
    }
    return lua_lessthan(L, a, b);
}

void auxsort(lua_State* L, int lo, int up) {
    while (lo < up) {
        // order lo, mid, up and use mid as the pivot
        lua_rawgeti(L, 1, lo);
        lua_rawgeti(L, 1, up);
        if (sort_comp(L, -1, -2)) set2(L, lo, up);
        else lua_pop(L, 2);
        if (up - lo == 1) break;
        int i = (lo + up) / 2;
        lua_rawgeti(L, 1, i);
        lua_rawgeti(L, 1, lo);
        if (sort_comp(L, -2, -1)) {
            set2(L, i, lo);
        } else {
            lua_pop(L, 1);
            lua_rawgeti(L, 1, up);
            if (sort_comp(L, -1, -2)) set2(L, i, up);
            else lua_pop(L, 2);
        }
        if (up - lo == 2) break;
        lua_rawgeti(L, 1, i);   // pivot P
        lua_pushvalue(L, -1);
        lua_rawgeti(L, 1, up - 1);
        // Swaps the pivot out of the way to up-1; the other copy of P stays on the stack for the
        // comparisons below.
        set2(L, i, up - 1);
        // a[lo] <= P == a[up-1] <= a[up]; partition lo+1 .. up-2
        i = lo;
        int j = up - 1;
        for (;;) {
            // With a consistent order, P at up-1 stops this scan and a[lo] stops the downward one;
            // running past them means the order function contradicts itself.
            while (lua_rawgeti(L, 1, ++i), sort_comp(L, -1, -2)) {
                if (i >= up) luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            while (lua_rawgeti(L, 1, --j), sort_comp(L, -3, -1)) {
                if (j <= lo) luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            if (j < i) {
                lua_pop(L, 3);
                break;
            }
            set2(L, i, j);
        }
        lua_rawgeti(L, 1, up - 1);
        lua_rawgeti(L, 1, i);
        set2(L, up - 1, i);
        // recurse into the smaller part, loop on the larger
        if (i - lo < up - i) {
            // With lo = 1, up = 10 and i = 3, this recurses on 1..2 and loops on 4..10. Recursing
            // only into the smaller part keeps the depth near log2(n).
            j = lo;
            i = i - 1;
            lo = i + 2;
        } else {
            j = i + 1;
            i = up;
            up = j - 2;
        }
        auxsort(L, j, i);
    }
}

int sort(lua_State* L) {
    int n = aux_getn(L, 1);
    luaL_checkstack(L, 40, "");
    if (!lua_isnoneornil(L, 2)) luaL_checkanyfunction(L, 2);
    // Without an order function this leaves nil at index 2, which sort_comp tests to fall back on
    // lua_lessthan.
    lua_settop(L, 2);
    auxsort(L, 1, n);
    return 0;
}

}  // namespace

LUA_ROTABLE(tab_funcs) = {
    LRO_FUNC("concat", tconcat),
    LRO_FUNC("foreach", foreach),
    LRO_FUNC("foreachi", foreachi),
    LRO_FUNC("getn", getn),
    LRO_FUNC("maxn", maxn),
    LRO_FUNC("insert", tinsert),
    LRO_FUNC("remove", tremove),
    LRO_FUNC("setn", setn),
    LRO_FUNC("sort", sort),
    LRO_END};
