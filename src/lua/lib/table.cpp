// The table library (rotable tab_funcs). Every function takes a real table
// as its first argument, never a rotable, and reads and writes it raw.
#include <stdint.h>
#include <string.h>
#include "lauxlib.h"
#include "lrotable.h"
#include "sort_direct.h"

namespace {

int check_table(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    return int(lua_objlen(L, 1));
}

// The longest string that may be built: the memory limit when one is set.
size_t length_bound(lua_State* L) {
    size_t limit = size_t(lua_gc(L, LUA_GCGETMEMLIMIT, 0)) * 1024;
    return limit != 0 && limit < 0x7FFFFFFFu ? limit : 0x7FFFFFFFu;
}

// Two passes over the items: the first checks each one and adds up the
// length, the second copies them into one block of exactly that size (a
// local array for a short result, else a userdata on the stack), so the
// text costs one allocation besides the result and one copy into it. Only
// raw reads and number conversions happen between the passes, and neither
// changes the table.
// The core's own error: no position, the running function is native.
int length_overflow(lua_State* L) {
    lua_pushliteral(L, "string length overflow");
    return lua_error(L);
}

int tab_concat(lua_State* L) {
    size_t seplen;
    const char* sep = luaL_optlstring(L, 2, "", &seplen);
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_Integer first = luaL_optinteger(L, 3, 1);
    lua_Integer last = lua_isnoneornil(L, 4) ? lua_Integer(lua_objlen(L, 1)) : luaL_checkinteger(L, 4);
    if (first > last) {
        lua_pushliteral(L, "");
        return 1;
    }
    size_t bound = length_bound(L);
    size_t total = 0;
    // the index is compared before it steps, so last may be the largest integer
    for (lua_Integer i = first;; i++) {
        lua_rawgeti(L, 1, i);
        size_t len;
        if (lua_tolstring(L, -1, &len) == nullptr)
            return luaL_error(L, "invalid value (at index %d) in table for 'concat'", int(i));
        lua_pop(L, 1);
        if (len >= bound - total) return length_overflow(L);
        total += len;
        if (i == last) break;
        if (seplen >= bound - total) return length_overflow(L);
        total += seplen;
    }
    char room[LUAL_BUFFERSIZE];
    char* out = total <= sizeof room ? room : static_cast<char*>(lua_newuserdata(L, total));
    size_t at = 0;
    for (lua_Integer i = first;; i++) {
        lua_rawgeti(L, 1, i);
        size_t len;
        const char* s = lua_tolstring(L, -1, &len);
        if (s == nullptr || len > total - at) return luaL_error(L, "table changed during 'concat'");
        memcpy(out + at, s, len);
        at += len;
        lua_pop(L, 1);
        if (i == last) break;
        if (seplen > 0) memcpy(out + at, sep, seplen);
        at += seplen;
    }
    lua_pushlstring(L, out, total);
    return 1;
}

int tab_foreach(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkanyfunction(L, 2);
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, -3);
        lua_pushvalue(L, -3);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 2);
    }
    return 0;
}

int tab_foreachi(lua_State* L) {
    int n = check_table(L);
    luaL_checkanyfunction(L, 2);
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

int tab_getn(lua_State* L) {
    lua_pushinteger(L, check_table(L));
    return 1;
}

int tab_maxn(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_Integer max = 0;
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TNUMBER) {
            lua_Integer k = lua_tointeger(L, -1);
            if (k > max) max = k;
        }
    }
    lua_pushinteger(L, max);
    return 1;
}

int tab_setn(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    return luaL_error(L, "'setn' is obsolete");
}

int tab_insert(lua_State* L) {
    lua_Integer end = lua_Integer(check_table(L)) + 1;   // first free slot
    lua_Integer pos;
    switch (lua_gettop(L)) {
    case 2:
        pos = end;
        break;
    case 3:
        pos = luaL_checkinteger(L, 2);
        // Below the array every slot from pos up would move: for a far
        // negative position, billions of them. Refused instead.
        luaL_argcheck(L, pos >= 1, 2, "position out of bounds");
        if (pos > end) end = pos;   // past the border: nothing to move
        for (lua_Integer i = end; i > pos; i--) {
            lua_rawgeti(L, 1, i - 1);
            lua_rawseti(L, 1, i);
        }
        break;
    default:
        return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_rawseti(L, 1, pos);
    return 0;
}

int tab_remove(lua_State* L) {
    int n = check_table(L);
    lua_Integer pos = luaL_optinteger(L, 2, n);
    if (pos < 1 || pos > n) return 0;   // outside the array: nothing removed
    lua_rawgeti(L, 1, pos);
    for (; pos < n; pos++) {
        lua_rawgeti(L, 1, pos + 1);
        lua_rawseti(L, 1, pos);
    }
    lua_pushnil(L);
    lua_rawseti(L, 1, n);
    return 1;
}

// ---- sort ------------------------------------------------------------------
// An introspective quicksort on the table at index 1, with the optional
// comparator at index 2. Partitions take the median of three as pivot and
// scan toward sentinels that a strict order guarantees; a scan that would
// pass its sentinel, or a pivot that compares less than itself, can only
// come from an invalid comparator and raises an error, so no index ever
// leaves the range being sorted. Short ranges use insertion sort; a range
// that recurses too deep (a hostile input) is finished by heap sort, so the
// worst case stays O(n log n). Values travel through the Lua stack only.

constexpr int kInsertionMax = 8;

struct Sorter {
    lua_State* L;
    bool has_comparator;

    [[noreturn]] void invalid() {
        luaL_error(L, "invalid order function for sorting");
        __builtin_unreachable();
    }

    // a < b for the values at absolute stack indices a and b
    bool less(int a, int b) {
        if (!has_comparator) return lua_lessthan(L, a, b);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, a);
        lua_pushvalue(L, b);
        lua_call(L, 2, 1);
        bool r = lua_toboolean(L, -1);
        lua_pop(L, 1);
        return r;
    }

    int top() { return lua_gettop(L); }
    void get(lua_Integer i) { lua_rawgeti(L, 1, i); }
    void put(lua_Integer i) { lua_rawseti(L, 1, i); }

    // Orders t[i] and t[j] (i < j) so that t[j] is not less than t[i].
    void order(lua_Integer i, lua_Integer j) {
        get(i);
        get(j);
        if (less(top(), top() - 1)) {
            put(i);
            put(j);
        } else {
            lua_pop(L, 2);
        }
    }

    void swap(lua_Integer i, lua_Integer j) {
        get(i);
        get(j);
        put(i);
        put(j);
    }

    // less(t[i], t[j])
    bool less_at(lua_Integer i, lua_Integer j) {
        get(i);
        get(j);
        bool r = less(top() - 1, top());
        lua_pop(L, 2);
        return r;
    }

    void insertion(lua_Integer lo, lua_Integer hi) {
        for (lua_Integer k = lo + 1; k <= hi; k++) {
            get(k);
            int x = top();
            lua_Integer j = k - 1;
            for (; j >= lo; j--) {
                get(j);
                if (!less(x, top())) {
                    lua_pop(L, 1);
                    break;
                }
                put(j + 1);
            }
            put(j + 1);   // x
        }
    }

    void sift(lua_Integer lo, lua_Integer root, lua_Integer last) {
        for (;;) {
            lua_Integer child = 2 * root + 1;
            if (child > last) return;
            if (child < last && less_at(lo + child, lo + child + 1)) child++;
            if (!less_at(lo + root, lo + child)) return;
            swap(lo + root, lo + child);
            root = child;
        }
    }

    void heap(lua_Integer lo, lua_Integer hi) {
        lua_Integer n = hi - lo + 1;
        for (lua_Integer start = (n - 2) / 2; start >= 0; start--) sift(lo, start, n - 1);
        for (lua_Integer last = n - 1; last > 0; last--) {
            swap(lo, lo + last);
            sift(lo, 0, last - 1);
        }
    }

    // Returns the pivot's final position; t[lo..p-1] <= t[p] <= t[p+1..hi].
    lua_Integer partition(lua_Integer lo, lua_Integer hi) {
        lua_Integer mid = lo + (hi - lo) / 2;
        order(lo, mid);
        order(mid, hi);
        order(lo, mid);
        // the pivot waits at hi - 1; t[lo] and t[hi] bound the scans
        get(mid);
        int pivot = top();
        get(hi - 1);
        put(mid);
        lua_pushvalue(L, pivot);
        put(hi - 1);
        if (less(pivot, pivot)) invalid();
        lua_Integer i = lo, j = hi - 1;
        for (;;) {
            for (;;) {
                get(++i);
                if (!less(top(), pivot)) break;
                if (i >= hi - 1) invalid();
                lua_pop(L, 1);
            }
            for (;;) {
                get(--j);
                if (!less(pivot, top())) break;
                if (j <= lo) invalid();
                lua_pop(L, 1);
            }
            if (j < i) {
                lua_pop(L, 2);
                break;
            }
            put(i);   // t[j]'s value
            put(j);   // t[i]'s value
        }
        swap(i, hi - 1);
        lua_pop(L, 1);   // the pivot
        return i;
    }

    void sort(lua_Integer lo, lua_Integer hi, int depth) {
        while (hi - lo >= kInsertionMax) {
            if (depth-- == 0) {
                heap(lo, hi);
                return;
            }
            lua_Integer p = partition(lo, hi);
            // recurse into the shorter side, so the C stack grows by log2(n) at most
            if (p - lo < hi - p) {
                sort(lo, p - 1, depth);
                lo = p + 1;
            } else {
                sort(p + 1, hi, depth);
                hi = p - 1;
            }
        }
        insertion(lo, hi);
    }
};

int tab_sort(lua_State* L) {
    int n = check_table(L);
    bool has_comparator = !lua_isnoneornil(L, 2);
    if (has_comparator) luaL_checkanyfunction(L, 2);
    lua_settop(L, 2);
    luaL_checkstack(L, 10, "table too big to sort");
    if (n < 2) return 0;
    if (!has_comparator && sort_direct(L, n)) return 0;
    int depth = 0;
    for (int m = n; m > 1; m >>= 1) depth += 2;
    Sorter s{L, has_comparator};
    s.sort(1, n, depth);
    return 0;
}

}  // namespace

LUA_ROTABLE(tab_funcs) = {
    LRO_FUNC("concat", tab_concat),
    LRO_FUNC("foreach", tab_foreach),
    LRO_FUNC("foreachi", tab_foreachi),
    LRO_FUNC("getn", tab_getn),
    LRO_FUNC("maxn", tab_maxn),
    LRO_FUNC("insert", tab_insert),
    LRO_FUNC("remove", tab_remove),
    LRO_FUNC("setn", tab_setn),
    LRO_FUNC("sort", tab_sort),
    LRO_END,
};
