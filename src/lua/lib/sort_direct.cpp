// table.sort without a comparator on an array whose values are all numbers
// or all strings. Such values compare without metamethods, so the values are
// read once into a block, sorted there by a plain introspective quicksort,
// and written back: the table is read and written 2n times instead of at
// every step of the sort.
//
// The block comes from the state's allocator and goes back to it before the
// sort returns, so it is never garbage. Nothing else allocates while it
// exists and no Lua code runs, so the collector's count may leave it out:
// the allocator still weighs it against the memory limit when it is asked
// for, and when it cannot be had the general sort runs. Nothing raises an
// error while the block is held.
//
// The order produced is the one the general sort gives: two numbers, or two
// strings, that compare equal in both directions are the same value (strings
// are interned, and the collation of the C locale, the only one this system
// runs in, is a total order), so any correct sort yields the same array.
//
// Strings stay in the table while the block refers to their characters:
// nothing allocates between the reading and the writing, and the writing
// moves each value along the cycles of the permutation, holding one of them
// on the stack, so every string is reachable from the table or the stack at
// every moment.
#include <stddef.h>
#include <string.h>
#include "lauxlib.h"
#include "sort_direct.h"

namespace {

// Blocks up to this size live in the C frame (a board's C stack is 8 KB).
constexpr size_t kFrameBlock = 256;
constexpr ptrdiff_t kInsertionMax = 8;

template <class T, class Less>
struct Quick {
    T* a;
    Less less;
    bool broken = false;  // the order is not one: the sort stopped

    void swap(ptrdiff_t i, ptrdiff_t j) {
        T x = a[i];
        a[i] = a[j];
        a[j] = x;
    }

    void insertion(ptrdiff_t lo, ptrdiff_t hi) {
        for (ptrdiff_t k = lo + 1; k <= hi; k++) {
            T x = a[k];
            ptrdiff_t j = k - 1;
            for (; j >= lo && less(x, a[j]); j--) a[j + 1] = a[j];
            a[j + 1] = x;
        }
    }

    void sift(ptrdiff_t lo, ptrdiff_t root, ptrdiff_t last) {
        for (;;) {
            ptrdiff_t child = 2 * root + 1;
            if (child > last) return;
            if (child < last && less(a[lo + child], a[lo + child + 1])) child++;
            if (!less(a[lo + root], a[lo + child])) return;
            swap(lo + root, lo + child);
            root = child;
        }
    }

    void heap(ptrdiff_t lo, ptrdiff_t hi) {
        ptrdiff_t n = hi - lo + 1;
        for (ptrdiff_t start = (n - 2) / 2; start >= 0; start--) sift(lo, start, n - 1);
        for (ptrdiff_t last = n - 1; last > 0; last--) {
            swap(lo, lo + last);
            sift(lo, 0, last - 1);
        }
    }

    // Median of three as pivot, parked at hi - 1; a[lo] and a[hi - 1] bound
    // the scans. The bound tests only fail for an order that is not one;
    // the result is then -1.
    ptrdiff_t partition(ptrdiff_t lo, ptrdiff_t hi) {
        ptrdiff_t mid = lo + (hi - lo) / 2;
        if (less(a[mid], a[lo])) swap(lo, mid);
        if (less(a[hi], a[mid])) swap(mid, hi);
        if (less(a[mid], a[lo])) swap(lo, mid);
        T pivot = a[mid];
        a[mid] = a[hi - 1];
        a[hi - 1] = pivot;
        ptrdiff_t i = lo, j = hi - 1;
        for (;;) {
            while (less(a[++i], pivot))
                if (i >= hi - 1) return -1;
            while (less(pivot, a[--j]))
                if (j <= lo) return -1;
            if (j < i) break;
            swap(i, j);
        }
        swap(i, hi - 1);
        return i;
    }

    void sort(ptrdiff_t lo, ptrdiff_t hi, int depth) {
        while (hi - lo >= kInsertionMax) {
            if (depth-- == 0) {
                heap(lo, hi);
                return;
            }
            ptrdiff_t p = partition(lo, hi);
            if (p < 0) broken = true;
            if (broken) return;
            // the shorter side first, so the C stack grows by log2(n) at most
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

    bool run(ptrdiff_t n) {
        int depth = 0;
        for (ptrdiff_t m = n; m > 1; m >>= 1) depth += 2;
        sort(0, n - 1, depth);
        return !broken;
    }
};

// False when the order turned out not to be one (a is then in some order).
template <class T, class Less>
bool quick_sort(T* a, int n, Less less) {
    return Quick<T, Less>{a, less}.run(n);
}

// The order of two strings as the engine's `<` has it: the runtime
// library's collation, piece by piece across embedded zero bytes.
int collate(const char* l, size_t ll, const char* r, size_t lr) {
    for (;;) {
        int c = strcoll(l, r);
        if (c != 0) return c;
        size_t len = strlen(l);
        if (len == lr) return len == ll ? 0 : 1;
        if (len == ll) return -1;
        len++;
        l += len;
        ll -= len;
        r += len;
        lr -= len;
    }
}

struct Text {
    const char* s;
    size_t len;
    int from;  // the value's index in the table before the sort
};

// A block of `bytes` from the state's allocator, or `frame` when it fits
// there; null when the allocator refuses it.
class Block {
public:
    Block(lua_State* L, size_t bytes, void* frame) : bytes_(bytes) {
        if (bytes <= kFrameBlock) {
            p_ = frame;
            return;
        }
        alloc_ = lua_getallocf(L, &ud_);
        p_ = alloc_(ud_, nullptr, 0, bytes);
    }
    void* get() const { return p_; }
    void release() {
        if (alloc_ && p_) alloc_(ud_, p_, bytes_, 0);
        p_ = nullptr;
    }

private:
    size_t bytes_;
    void* p_ = nullptr;
    lua_Alloc alloc_ = nullptr;
    void* ud_ = nullptr;
};

[[noreturn]] void invalid(lua_State* L) {
    luaL_error(L, "invalid order function for sorting");
    __builtin_unreachable();
}

bool sort_numbers(lua_State* L, int n, void* frame) {
    Block block(L, size_t(n) * sizeof(lua_Integer), frame);
    auto* a = static_cast<lua_Integer*>(block.get());
    if (a == nullptr) return false;
    for (int i = 1; i <= n; i++) {
        lua_rawgeti(L, 1, i);
        if (lua_type(L, -1) != LUA_TNUMBER) {
            lua_pop(L, 1);
            block.release();
            return false;
        }
        a[i - 1] = lua_tointeger(L, -1);
        lua_pop(L, 1);
    }
    bool ok = quick_sort(a, n, [](lua_Integer x, lua_Integer y) { return x < y; });
    if (ok) {
        for (int i = 1; i <= n; i++) {
            lua_pushinteger(L, a[i - 1]);
            lua_rawseti(L, 1, i);
        }
    }
    block.release();
    if (!ok) invalid(L);
    return true;
}

bool sort_strings(lua_State* L, int n, void* frame) {
    Block block(L, size_t(n) * sizeof(Text), frame);
    auto* a = static_cast<Text*>(block.get());
    if (a == nullptr) return false;
    for (int i = 1; i <= n; i++) {
        lua_rawgeti(L, 1, i);
        if (lua_type(L, -1) != LUA_TSTRING) {
            lua_pop(L, 1);
            block.release();
            return false;
        }
        a[i - 1].s = lua_tolstring(L, -1, &a[i - 1].len);
        a[i - 1].from = i;
        lua_pop(L, 1);
    }
    bool ok = quick_sort(a, n, [](const Text& x, const Text& y) { return collate(x.s, x.len, y.s, y.len) < 0; });
    // Position p takes the value from a[p - 1].from; each cycle of that
    // permutation starts by holding its first position's value on the stack
    // and ends by storing it. A placed position is marked with from = 0.
    for (int p = 1; ok && p <= n; p++) {
        int src = a[p - 1].from;
        if (src == 0) continue;
        if (src == p) {
            a[p - 1].from = 0;
            continue;
        }
        lua_rawgeti(L, 1, p);
        int k = p;
        for (;;) {
            src = a[k - 1].from;
            a[k - 1].from = 0;
            if (src == p) break;
            lua_rawgeti(L, 1, src);
            lua_rawseti(L, 1, k);
            k = src;
        }
        lua_rawseti(L, 1, k);  // the held value
    }
    block.release();
    if (!ok) invalid(L);
    return true;
}

}  // namespace

bool sort_direct(lua_State* L, int n) {
    static_assert(kFrameBlock % alignof(Text) == 0);
    alignas(Text) char frame[kFrameBlock];
    // a block size that would not fit a size_t: no such array fits in memory
    if (size_t(n) > (size_t(-1) >> 1) / sizeof(Text)) return false;
    lua_rawgeti(L, 1, 1);
    int kind = lua_type(L, -1);
    lua_pop(L, 1);
    if (kind == LUA_TNUMBER) return sort_numbers(L, n, frame);
    if (kind == LUA_TSTRING) return sort_strings(L, n, frame);
    return false;
}
