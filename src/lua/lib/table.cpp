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
    lua_Integer end = lua_Integer(check_table(L)) + 1;  // first free slot
    lua_Integer pos;
    switch (lua_gettop(L)) {
    case 2: pos = end; break;
    case 3:
        pos = luaL_checkinteger(L, 2);
        // Below the array every slot from pos up would move: for a far
        // negative position, billions of them. Refused instead.
        luaL_argcheck(L, pos >= 1, 2, "position out of bounds");
        if (pos > end) end = pos;  // past the border: nothing to move
        for (lua_Integer i = end; i > pos; i--) {
            lua_rawgeti(L, 1, i - 1);
            lua_rawseti(L, 1, i);
        }
        break;
    default: return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_rawseti(L, 1, pos);
    return 0;
}

int tab_remove(lua_State* L) {
    int n = check_table(L);
    lua_Integer pos = luaL_optinteger(L, 2, n);
    if (pos < 1 || pos > n) return 0;  // outside the array: nothing removed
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
// that goes too deep (a hostile input) is finished by heap sort, so the
// worst case stays O(n log n). Values travel through the Lua stack only.
//
// The sort is a machine that stops at each comparison: the ranges still to
// sort wait on an explicit stack (the shorter side of a partition is taken
// first, so it holds at most log2(n) of them), and every other variable
// lives in the machine. Without a comparator each comparison is made at
// once and the machine runs to the end in one C frame. With one, the
// machine lives in a userdata at stack index 3 and each comparison is
// handed to the caller (lua_callthen), so a comparator that sorts again
// nests no C frames; sort_then takes up the walk with the answer. Between
// comparisons the stack holds, above the machine, the values the step at
// hand has read (the pivot or the value being inserted first).

constexpr lua_Integer kInsertionMax = 8;

// Where the machine goes on; the phases that follow a comparison take its
// answer.
enum class Phase : uint8_t {
    RANGE,          // sort lo..hi
    ORDER,          // order one of the median's three pairs
    ORDERED,        // answer: the pair's second value is less than its first
    PIVOT_CHECKED,  // answer: pivot < pivot
    SCAN_UP,        // next value from below
    SCANNED_UP,     // answer: t[i] < pivot
    SCANNED_DOWN,   // answer: pivot < t[j] (t[j] is the next value from above)
    INSERT,         // insert t[k] into the sorted lo..k-1
    INSERT_STEP,    // compare the held value with t[j]
    INSERTED,       // answer: x < t[j]
    HEAP_BUILD,     // sift down the next root of the heap being built
    HEAP_TAKE,      // move the heap's largest value to its place
    SIFT,           // one level of a sift: the larger child
    SIFT_CHILD,     // answer: left child < right child
    SIFT_ASK_ROOT,  // compare the root with its larger child
    SIFT_ROOT,      // answer: root < child
    SIFT_DONE,
    RANGE_DONE,
};

struct Range {
    lua_Integer lo, hi;
    int depth;
};

struct SortMachine {
    lua_Integer lo, hi, i, j, k, mid;
    lua_Integer root, child, last, start, heap_last, heap_size;
    int depth;
    int order_step;    // which of the median's three pairs
    int pending;       // ranges waiting
    int ask_a, ask_b;  // the comparison asked for: stack indices, less(a, b)
    int bottom;        // stack index below the values a step reads
    int held;          // stack index of the pivot or of the value being inserted
    bool building;     // the heap is being built (else taken apart)
    Phase phase;
    Range ranges[1];  // room for `capacity` of them

    static size_t size_for(int capacity) { return sizeof(SortMachine) + (size_t(capacity) - 1) * sizeof(Range); }

    [[noreturn]] static void invalid(lua_State* L) {
        luaL_error(L, "invalid order function for sorting");
        __builtin_unreachable();
    }

    static void get(lua_State* L, lua_Integer i) { lua_rawgeti(L, 1, int(i)); }
    static void put(lua_State* L, lua_Integer i) { lua_rawseti(L, 1, int(i)); }

    void swap(lua_State* L, lua_Integer a, lua_Integer b) {
        get(L, a);
        get(L, b);
        put(L, a);
        put(L, b);
    }

    // Asks for less(a, b), to be answered in phase `then`.
    bool ask(int a, int b, Phase then) {
        ask_a = a;
        ask_b = b;
        phase = then;
        return false;
    }

    // Runs to the next comparison (false; ask_a and ask_b say which) or to
    // the end (true). r answers the comparison asked for last.
    bool run(lua_State* L, bool r) {
        for (;;) {
            switch (phase) {
            case Phase::RANGE:
                if (hi - lo < kInsertionMax) {
                    k = lo + 1;
                    phase = Phase::INSERT;
                    break;
                }
                if (depth-- == 0) {
                    heap_size = hi - lo + 1;
                    start = (heap_size - 2) / 2;
                    building = true;
                    phase = Phase::HEAP_BUILD;
                    break;
                }
                mid = lo + (hi - lo) / 2;
                order_step = 0;
                phase = Phase::ORDER;
                break;
            case Phase::ORDER:
                // t[lo], t[mid], t[hi] put in order, pairwise
                get(L, order_step == 1 ? mid : lo);
                get(L, order_step == 1 ? hi : mid);
                return ask(bottom + 2, bottom + 1, Phase::ORDERED);
            case Phase::ORDERED:
                if (r) {
                    put(L, order_step == 1 ? mid : lo);
                    put(L, order_step == 1 ? hi : mid);
                } else {
                    lua_pop(L, 2);
                }
                if (++order_step < 3) {
                    phase = Phase::ORDER;
                    break;
                }
                // the pivot waits at hi - 1; t[lo] and t[hi] bound the scans
                get(L, mid);
                held = bottom + 1;
                get(L, hi - 1);
                put(L, mid);
                lua_pushvalue(L, held);
                put(L, hi - 1);
                return ask(held, held, Phase::PIVOT_CHECKED);
            case Phase::PIVOT_CHECKED:
                if (r) invalid(L);
                i = lo;
                j = hi - 1;
                phase = Phase::SCAN_UP;
                break;
            case Phase::SCANNED_UP:
                if (!r) {
                    get(L, --j);
                    return ask(held, held + 2, Phase::SCANNED_DOWN);
                }
                if (i >= hi - 1) invalid(L);
                lua_pop(L, 1);
                [[fallthrough]];
            case Phase::SCAN_UP: get(L, ++i); return ask(held + 1, held, Phase::SCANNED_UP);
            case Phase::SCANNED_DOWN:
                if (r) {
                    if (j <= lo) invalid(L);
                    lua_pop(L, 1);
                    get(L, --j);
                    return ask(held, held + 2, Phase::SCANNED_DOWN);
                }
                if (j >= i) {
                    put(L, i);  // t[j]'s value
                    put(L, j);  // t[i]'s value
                    phase = Phase::SCAN_UP;
                    break;
                }
                lua_pop(L, 2);
                swap(L, i, hi - 1);
                lua_pop(L, 1);  // the pivot
                // t[lo..i-1] <= t[i] <= t[i+1..hi]: the shorter side
                // first, the other waits
                if (i - lo < hi - i) {
                    ranges[pending++] = Range{i + 1, hi, depth};
                    hi = i - 1;
                } else {
                    ranges[pending++] = Range{lo, i - 1, depth};
                    lo = i + 1;
                }
                phase = Phase::RANGE;
                break;
            case Phase::INSERT:
                if (k > hi) {
                    phase = Phase::RANGE_DONE;
                    break;
                }
                get(L, k);
                held = bottom + 1;
                j = k - 1;
                phase = Phase::INSERT_STEP;
                break;
            case Phase::INSERT_STEP:
                if (j >= lo) {
                    get(L, j);
                    return ask(held, held + 1, Phase::INSERTED);
                }
                put(L, j + 1);  // the held value
                k++;
                phase = Phase::INSERT;
                break;
            case Phase::INSERTED:
                if (!r) {
                    lua_pop(L, 1);
                    put(L, j + 1);  // the held value
                    k++;
                    phase = Phase::INSERT;
                    break;
                }
                put(L, j + 1);
                j--;
                phase = Phase::INSERT_STEP;
                break;
            case Phase::HEAP_BUILD:
                if (start < 0) {
                    building = false;
                    last = heap_size - 1;
                    phase = Phase::HEAP_TAKE;
                    break;
                }
                root = start;
                heap_last = heap_size - 1;
                phase = Phase::SIFT;
                break;
            case Phase::HEAP_TAKE:
                if (last <= 0) {
                    phase = Phase::RANGE_DONE;
                    break;
                }
                swap(L, lo, lo + last);
                root = 0;
                heap_last = last - 1;
                phase = Phase::SIFT;
                break;
            case Phase::SIFT:
                child = 2 * root + 1;
                if (child > heap_last) {
                    phase = Phase::SIFT_DONE;
                    break;
                }
                phase = Phase::SIFT_ASK_ROOT;
                if (child < heap_last) {
                    get(L, lo + child);
                    get(L, lo + child + 1);
                    return ask(bottom + 1, bottom + 2, Phase::SIFT_CHILD);
                }
                break;
            case Phase::SIFT_CHILD:
                lua_pop(L, 2);
                if (r) child++;
                phase = Phase::SIFT_ASK_ROOT;
                break;
            case Phase::SIFT_ASK_ROOT:
                get(L, lo + root);
                get(L, lo + child);
                return ask(bottom + 1, bottom + 2, Phase::SIFT_ROOT);
            case Phase::SIFT_ROOT:
                lua_pop(L, 2);
                if (!r) {
                    phase = Phase::SIFT_DONE;
                    break;
                }
                swap(L, lo + root, lo + child);
                root = child;
                phase = Phase::SIFT;
                break;
            case Phase::SIFT_DONE:
                if (building) {
                    start--;
                    phase = Phase::HEAP_BUILD;
                } else {
                    last--;
                    phase = Phase::HEAP_TAKE;
                }
                break;
            case Phase::RANGE_DONE:
                if (pending == 0) return true;
                pending--;
                lo = ranges[pending].lo;
                hi = ranges[pending].hi;
                depth = ranges[pending].depth;
                phase = Phase::RANGE;
                break;
            }
        }
    }
};

int sort_then(lua_State* L);

// Runs the machine on from the answer r: to the end, or to a comparison
// handed to the caller.
int sort_on(lua_State* L, SortMachine& s, bool r) {
    if (s.run(L, r)) return 0;
    lua_pushvalue(L, 2);
    lua_pushvalue(L, s.ask_a);
    lua_pushvalue(L, s.ask_b);
    return lua_callthen(L, 2, 1, sort_then);
}

int sort_then(lua_State* L) {
    SortMachine& s = *static_cast<SortMachine*>(lua_touserdata(L, 3));
    bool r = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return sort_on(L, s, r);
}

// Ranges that can wait at once for n values: one per halving.
int pending_room(int n) {
    int room = 1;
    for (int m = n; m > 1; m >>= 1) room++;
    return room;
}

void start_machine(lua_State* L, SortMachine& s, int n) {
    s.bottom = lua_gettop(L);
    s.lo = 1;
    s.hi = n;
    s.depth = 0;
    for (int m = n; m > 1; m >>= 1) s.depth += 2;
    s.pending = 0;
    s.phase = Phase::RANGE;
}

int tab_sort(lua_State* L) {
    int n = check_table(L);
    bool has_comparator = !lua_isnoneornil(L, 2);
    if (has_comparator) luaL_checkanyfunction(L, 2);
    lua_settop(L, 2);
    luaL_checkstack(L, 10, "table too big to sort");
    if (n < 2) return 0;
    if (!has_comparator) {
        if (sort_direct(L, n)) return 0;
        // every comparison made here: the machine in this frame, with
        // room for the ranges of any int-sized array
        alignas(SortMachine) char room[SortMachine::size_for(32)];
        SortMachine& s = *reinterpret_cast<SortMachine*>(room);
        start_machine(L, s, n);
        bool r = false;
        while (!s.run(L, r)) r = lua_lessthan(L, s.ask_a, s.ask_b);
        return 0;
    }
    int room = pending_room(n);
    SortMachine& s = *static_cast<SortMachine*>(lua_newuserdata(L, SortMachine::size_for(room)));
    start_machine(L, s, n);
    return sort_on(L, s, false);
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
