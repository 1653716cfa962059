// Tests of the engine core objects, reaching into its internals:
// interning, tables, the collector, the allocator under failure, the
// instruction encoding, and the chunk writer over hand-built prototypes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "core/compiler_support.h"
#include "core/thread.h"
#include "core/table.h"
#include "core/function.h"
#include "chunk/chunk.h"
#include "core/rotable.h"
#include "core/opcodes.h"

extern "C" const luaR_table lua_rotable[] = {{nullptr, nullptr}};

namespace {

using namespace kv;

// Counts live blocks and can refuse the n-th allocation.
struct Heap {
    long live = 0;
    long allocations = 0;
    long fail_at = -1;
};
Heap heap;

void* counting_alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    if (nsize == 0) {
        if (ptr) heap.live--;
        free(ptr);
        return nullptr;
    }
    if (heap.fail_at >= 0 && heap.allocations++ == heap.fail_at) return nullptr;
    if (ud) {
        // Behave as the engine's allocator for the collector modes.
        lua_State* L = static_cast<lua_State*>(ud);
        if (L->g->egcmode & EGC_ALWAYS) gc_full(L);
    }
    void* p = realloc(ptr, nsize);
    if (p && !ptr) heap.live++;
    (void)osize;
    return p;
}

lua_State* open_state() {
    lua_State* L = state_open(counting_alloc, nullptr);
    if (L) L->g->ud = L;
    return L;
}

template <typename F>
int protect(lua_State* L, F f) {
    struct Box {
        F* f;
    } box{&f};
    return run_protected(
        L,
        [](lua_State* L, void* ud) { (*static_cast<Box*>(ud)->f)(L); },
        &box);
}

// Anchors values in the registry table (a root) under integer keys.
void anchor(lua_State* L, int k, const TValue* v) {
    Table* reg = table_of(&shared_state(L)->registry_value);
    *table_set_int(L, reg, k) = *v;
    barrier_table(L, reg, v);
}

// A new empty table anchored under registry key k.
Table* anchored_table(lua_State* L, int k) {
    Table* t = table_new(L, 0, 0);
    TValue tv;
    set_table(&tv, t);
    anchor(L, k, &tv);
    return t;
}

// n strings prefix0 .. prefix(n-1), anchored under keys first, first + 1, ...
std::vector<String*> anchored_names(lua_State* L, const char* prefix, int n, int first) {
    std::vector<String*> names;
    for (int i = 0; i < n; i++) {
        names.push_back(str_new(L, (prefix + std::to_string(i)).c_str()));
        TValue k;
        set_string(&k, names.back());
        anchor(L, first + i, &k);
    }
    return names;
}

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        heap = Heap{};
        L = open_state();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        state_close_all(L);
        EXPECT_EQ(heap.live, 0);
    }
    lua_State* L = nullptr;
};

TEST_F(CoreTest, InterningGivesOneObjectPerTextAndSurvivesGrowth) {
    std::vector<String*> made;
    ASSERT_EQ(protect(
                  L,
                  [&](lua_State* L) {
        for (int i = 0; i < 300; i++) made.push_back(str_new(L, ("s" + std::to_string(i)).c_str()));
        for (int i = 0; i < 300; i++) {
            TValue v;
            set_string(&v, made[i]);
            anchor(L, i + 1, &v);
        }
                  }),
              0);
    EXPECT_GT(shared_state(L)->string_table.size, STRING_TABLE_MIN);
    ASSERT_EQ(protect(
                  L,
                  [&](lua_State* L) {
        for (int i = 0; i < 300; i++) EXPECT_EQ(str_new(L, ("s" + std::to_string(i)).c_str()), made[i]);
                  }),
              0);
}

TEST_F(CoreTest, LongStringsDifferingOutsideTheHashSampleStayDistinct) {
    std::string a(5000, 'x'), b(5000, 'x');
    b[2500 + 1] = 'y';  // most middle bytes are not sampled
    ASSERT_EQ(protect(
                  L,
                  [&](lua_State* L) {
        String* sa = str_new(L, a.data(), a.size());
        TValue v;
        set_string(&v, sa);
        anchor(L, 1, &v);
        String* sb = str_new(L, b.data(), b.size());
        EXPECT_NE(sa, sb);
        EXPECT_EQ(memcmp(str_data(sb), b.data(), b.size()), 0);
        EXPECT_EQ(str_new(L, a.data(), a.size()), sa);
                  }),
              0);
}

TEST_F(CoreTest, TableKeysMoveBetweenPartsAndIterationSurvivesClearedKeys) {
    ASSERT_EQ(protect(
                  L,
                  [&](lua_State* L) {
        Table* t = table_new(L, 0, 0);
        TValue tv;
        set_table(&tv, t);
        anchor(L, 1, &tv);
        for (int i = 1; i <= 100; i++) set_number(table_set_int(L, t, i), i * 10);
        set_number(table_set_int(L, t, -5), 1);
        set_number(table_set_int(L, t, 0), 2);
        String* k = str_new(L, "key");
        set_number(table_set_str(L, t, k), 3);
        EXPECT_GE(t->array_size, 64);
        EXPECT_EQ(table_length(t), 100);
        EXPECT_EQ(number_of(table_get_int(t, 77)), 770);
        EXPECT_EQ(number_of(table_get_int(t, -5)), 1);
        EXPECT_EQ(number_of(table_get_int(t, 0)), 2);
        EXPECT_EQ(number_of(table_get_str(t, k)), 3);
        EXPECT_TRUE(is_nil(table_get_int(t, 101)));
        // Walk all pairs, clearing each one as it is visited.
        TValue kv2[2];
        set_nil(&kv2[0]);
        int seen = 0;
        while (table_next(L, t, kv2)) {
            seen++;
            set_nil(table_set(L, t, &kv2[0]));
        }
        EXPECT_EQ(seen, 103);
        EXPECT_EQ(table_length(t), 0);
                  }),
              0);
}

// Same key: same tag and same payload (numbers and booleans by their value).
bool same_key(const TValue* a, const TValue* b) {
    if (a->tt != b->tt) return false;
    if (a->tt == LUA_TNUMBER) return a->value.n == b->value.n;
    if (a->tt == LUA_TBOOLEAN) return a->value.b == b->value.b;
    return a->value.p == b->value.p;
}

// Every key kind, keys that share main positions, keys at the array
// boundary, negative and huge integers, cleared (dead) keys and reinserted
// ones, through many resizes: lookups and traversals agree with a model.
TEST_F(CoreTest, TableAgreesWithAModelThroughCollisionsResizesAndDeadKeys) {
    // Also from tables made with a small array part in the header's block.
    for (int hint : {0, 3, 7})
        ASSERT_EQ(protect(
                      L,
                      [&](lua_State* L) {
            SCOPED_TRACE(hint);
            Table* t = table_new(L, hint, 0);
            TValue tv;
            set_table(&tv, t);
            anchor(L, 1, &tv);
            std::vector<TValue> keys;
            auto num = [&](lua_Number n) {
                TValue k;
                set_number(&k, n);
                keys.push_back(k);
            };
            for (lua_Number n : {0, -1, -5, INT32_MIN, INT32_MAX, 1 << 26, (1 << 26) + 1, -(1 << 26)}) num(n);
            for (int i = 1; i <= 70; i++) num(i);           // array candidates
            for (int m : {1023, 511, 255, 127, 63, 31, 3})  // share main positions
                for (int i = 1; i <= 12; i++) num(m * i * 97);
            for (int i = 0; i < 150; i++) {
                TValue k;
                set_string(&k, str_new(L, ("k" + std::to_string(i)).c_str()));
                anchor(L, 2 + i, &k);
                keys.push_back(k);
            }
            for (int i = 0; i < 30; i++) {
                TValue k;
                set_lightuserdata(&k, reinterpret_cast<void*>(static_cast<uintptr_t>(4096 + i * 512)));
                keys.push_back(k);
            }
            for (int i = 0; i < 20; i++) {
                TValue k;
                set_table(&k, table_new(L, 0, 0));
                anchor(L, 200 + i, &k);
                keys.push_back(k);
            }
            for (bool b : {true, false}) {
                TValue k;
                set_bool(&k, b);
                keys.push_back(k);
            }

            std::vector<int> model(keys.size(), 0);  // 0: absent
            auto check = [&](const char* when) {
                SCOPED_TRACE(when);
                size_t live = 0;
                for (size_t i = 0; i < keys.size(); i++) {
                    const TValue* v = table_get(t, &keys[i]);
                    if (model[i] == 0) {
                        EXPECT_TRUE(is_nil(v)) << "key " << i;
                    } else {
                        live++;
                        ASSERT_TRUE(is_number(v)) << "key " << i;
                        EXPECT_EQ(number_of(v), model[i]) << "key " << i;
                    }
                    if (keys[i].tt == LUA_TNUMBER) {
                        EXPECT_EQ(table_get_int(t, number_of(&keys[i])), v);
                    }
                    if (keys[i].tt == LUA_TSTRING) {
                        EXPECT_EQ(table_get_str(t, string_of(&keys[i])), v);
                    }
                }
                TValue pair[2];
                set_nil(&pair[0]);
                size_t seen = 0;
                while (table_next(L, t, pair)) {
                    ASSERT_LE(++seen, keys.size());
                    size_t i = 0;
                    while (i < keys.size() && !same_key(&keys[i], &pair[0])) i++;
                    ASSERT_LT(i, keys.size());
                    EXPECT_EQ(number_of(&pair[1]), model[i]);
                }
                EXPECT_EQ(seen, live);
            };
            uint32_t rnd = 12345;
            for (int step = 1; step <= 6000; step++) {
                rnd = rnd * 1103515245u + 12345u;
                size_t i = (rnd >> 8) % keys.size();
                if ((rnd >> 4) % 4 == 0) {
                    set_nil(table_set(L, t, &keys[i]));  // leaves a dead key when absent too
                    model[i] = 0;
                } else {
                    set_number(table_set(L, t, &keys[i]), step);
                    model[i] = step;
                }
                if (step % 500 == 0) check("random steps");
            }
            // Traversal that clears every other pair it visits and rewrites the rest.
            TValue pair[2];
            set_nil(&pair[0]);
            size_t n = 0;
            while (table_next(L, t, pair)) {
                ASSERT_LE(n, keys.size());
                size_t i = 0;
                while (i < keys.size() && !same_key(&keys[i], &pair[0])) i++;
                ASSERT_LT(i, keys.size());
                if (n++ % 2) {
                    set_nil(table_set(L, t, &pair[0]));
                    model[i] = 0;
                } else {
                    set_number(table_set(L, t, &pair[0]), -model[i]);
                    model[i] = -model[i];
                }
            }
            check("after clearing traversal");
            // A resize drops the dead keys; a key not in the table is an error to next.
            for (size_t i = 0; i < keys.size(); i++) {
                set_number(table_set(L, t, &keys[i]), 7);
                model[i] = 7;
            }
            check("all keys set");
                      }),
                  0);
    TValue missing[2];
    int status = protect(L, [&](lua_State* L) {
        Table* t = table_new(L, 0, 4);
        set_number(&missing[0], 99);
        set_number(table_set_int(L, t, 5), 1);
        table_next(L, t, missing);
    });
    EXPECT_EQ(status, LUA_ERRRUN);
}

// A table takes no more room than its keys need: string keys fill a node
// vector of the next power of two, integer keys 2..n move to the array part
// (more than half of 1..size present), and misses in a full vector end.
TEST_F(CoreTest, TablePartsAreSizedByTheirKeys) {
    ASSERT_EQ(protect(
                  L,
                  [&](lua_State* L) {
        Table* s = anchored_table(L, 1);
        std::vector<String*> names = anchored_names(L, "name", 1024, 2);
        for (int i = 0; i < 1000; i++) set_number(table_set_str(L, s, names[i]), i);
        EXPECT_EQ(s->array_size, 0);
        EXPECT_EQ(node_count(s), 1024);
        for (int i = 1000; i < 1024; i++) set_number(table_set_str(L, s, names[i]), i);
        EXPECT_EQ(node_count(s), 1024);  // full, not grown
        for (int i = 0; i < 1024; i++) EXPECT_EQ(number_of(table_get_str(s, names[i])), i);
        String* absent = str_new(L, "absent");
        EXPECT_TRUE(is_nil(table_get_str(s, absent)));
        EXPECT_TRUE(is_nil(table_get_int(s, 3)));

        Table* a = anchored_table(L, 2000);
        for (int i = 2; i <= 1000; i++) set_bool(table_set_int(L, a, i), true);
        EXPECT_EQ(a->array_size, 1024);
        EXPECT_EQ(table_bytes(a), sizeof(Table) + 1024 * sizeof(TValue));
        EXPECT_EQ(table_length(a), 1000);
        EXPECT_TRUE(is_nil(table_get_int(a, 1)));
        EXPECT_TRUE(is_nil(table_get_int(a, 1001)));

        // Filled in order, an array grows by half its size; integer keys
        // the hash part held ahead of it join it.
        Table* seq = anchored_table(L, 3);
        set_number(table_set_int(L, seq, 10002), 10002);
        set_number(table_set_str(L, seq, names[0]), -1);
        for (int i = 1; i <= 10000; i++) set_number(table_set_int(L, seq, i), i);
        EXPECT_GE(seq->array_size, 10000);
        EXPECT_LE(seq->array_size, 15000);
        set_number(table_set_int(L, seq, 10001), 10001);
        EXPECT_EQ(table_length(seq), 10002);
        for (int i = 1; i <= 10002; i++) ASSERT_EQ(number_of(table_get_int(seq, i)), i) << i;
        EXPECT_EQ(number_of(table_get_str(seq, names[0])), -1);
                  }),
              0);
}

// A hash part sized by a constructor holds exactly its fields: every kind
// of key is found in it through the folded main positions, one key more
// resizes it to a power of two, and iteration sees every key.
TEST_F(CoreTest, ConstructorSizedHashPartsHoldEveryKindOfKey) {
    ASSERT_EQ(protect(
                  L,
                  [&](lua_State* L) {
        std::vector<String*> names = anchored_names(L, "f", 800, 3000);
        // 100 and 400 are too far above their power of two to be held
        // exactly; up to 7 nodes share the header's block.
        for (int n : {3, 5, 6, 7, 12, 19, 100, 129, 400}) {
            // as the execution loop's constructors make them
            Table* t = table_fits_one_block(0, n) ? table_new_block(L, 0, n) : table_new(L, 0, n);
            TValue tv;
            set_table(&tv, t);
            anchor(L, 1, &tv);
            std::vector<TValue> keys;
            for (int i = 0; i <= n; i++) {
                TValue k = {};
                switch (i % 4) {
                case 0: set_string(&k, names[i]); break;
                case 1: set_number(&k, i % 8 == 1 ? -i : i * 1000); break;
                case 2: set_bool(&k, (i / 4) % 2); break;
                default: set_table(&k, i == 3 ? t : table_of(&shared_state(L)->registry_value)); break;
                }
                bool dup = false;
                for (const TValue& o : keys) dup |= o.tt == k.tt && o.value.p == k.value.p;
                if (!dup) keys.push_back(k);
            }
            // Every kind in turn; names fill up what repeats left short.
            for (int i = n + 1; static_cast<int>(keys.size()) <= n; i++) {
                TValue k;
                set_string(&k, names[i]);
                keys.push_back(k);
            }
            for (int i = 0; i < n; i++) set_number(table_set(L, t, &keys[i]), i);
            EXPECT_EQ(node_count(t), n == 100 ? 128 : n == 400 ? 512 : n) << n;
            EXPECT_EQ(nodes_are_inline(t), n <= MAX_INLINE_NODES) << n;
            if (n <= MAX_INLINE_NODES) {
                EXPECT_EQ(table_bytes(t), table_block_size(0, n)) << n;
            }
            for (int i = 0; i < n; i++) ASSERT_EQ(number_of(table_get(t, &keys[i])), i) << n << " " << i;
            set_number(table_set(L, t, &keys[n]), n);
            for (int i = 0; i <= n; i++) ASSERT_EQ(number_of(table_get(t, &keys[i])), i) << n << " " << i;
            int seen = 0;
            TValue it[2];
            set_nil(&it[0]);
            while (table_next(L, t, it)) seen++;
            EXPECT_EQ(seen, n + 1) << n;
            // Emptied and refilled: the part shrinks and grows again
            // (back into the header's nodes where it fits).
            for (int i = 0; i <= n; i++) set_nil(table_set(L, t, &keys[i]));
            TValue fresh;
            set_number(&fresh, 1000000);
            set_number(table_set(L, t, &fresh), 1);
            for (int i = 0; i < n; i++) set_number(table_set(L, t, &keys[i]), -i);
            for (int i = 0; i < n; i++) ASSERT_EQ(number_of(table_get(t, &keys[i])), -i) << n << " " << i;
            EXPECT_EQ(number_of(table_get(t, &fresh)), 1);
        }
                  }),
              0);
}

// Resizes shrink both parts in place, with a full collection before every
// allocation: entries that stay, entries moving down from dropped nodes and
// entries leaving the array part all survive, and the room is given back.
TEST_F(CoreTest, TablesShrinkInPlaceKeepingEveryLiveEntry) {
    ASSERT_EQ(protect(
                  L,
                  [&](lua_State* L) {
        Table* t = anchored_table(L, 1);
        std::vector<String*> names = anchored_names(L, "n", 300, 2);
        for (int i = 1; i <= 64; i++) set_number(table_set_int(L, t, i), -i);
        for (int i = 0; i < 256; i++) set_number(table_set_str(L, t, names[i]), i);
        EXPECT_EQ(t->array_size, 64);
        EXPECT_EQ(node_count(t), 256);
        size_t full = table_bytes(t);
        shared_state(L)->egcmode |= EGC_ALWAYS;
        for (int i = 1; i <= 60; i++) set_nil(table_set_int(L, t, i));
        for (int i = 8; i < 256; i++) set_nil(table_set_str(L, t, names[i]));
        // The next new key finds the vector full of dead keys and resizes.
        for (int i = 256; i < 300; i++) set_number(table_set_str(L, t, names[i]), i);
        shared_state(L)->egcmode &= ~EGC_ALWAYS;
        EXPECT_LT(t->array_size, 64);
        EXPECT_LE(node_count(t), 64);
        EXPECT_LT(table_bytes(t), full);
        for (int i = 1; i <= 64; i++) {
            const TValue* v = table_get_int(t, i);
            if (i <= 60) {
                EXPECT_TRUE(is_nil(v)) << i;
            } else {
                EXPECT_EQ(number_of(v), -i) << i;
            }
        }
        for (int i = 0; i < 300; i++) {
            const TValue* v = table_get_str(t, names[i]);
            if (i >= 8 && i < 256) {
                EXPECT_TRUE(is_nil(v)) << i;
            } else {
                EXPECT_EQ(number_of(v), i) << i;
            }
        }
                  }),
              0);
}

// A small array part shares the header's block; it moves to a block of its
// own when it grows past those slots and back when it shrinks into them,
// with a collection before every allocation, and the heap count always
// agrees with the table's size.
TEST_F(CoreTest, SmallArrayPartsLeaveAndReenterTheHeaderBlock) {
    ASSERT_EQ(protect(
                  L,
                  [&](lua_State* L) {
        global_State* g = shared_state(L);
        std::vector<String*> names = anchored_names(L, "s", 40, 100);
        for (int hint : {1, 2, 7, 8}) {
            SCOPED_TRACE(hint);
            size_t before = g->totalbytes;
            Table* t = table_new(L, hint, 0);
            TValue tv;
            set_table(&tv, t);
            anchor(L, 1, &tv);
            size_t own = before + table_bytes(t);
            EXPECT_EQ(g->totalbytes, own);
            EXPECT_EQ(t->array_size, hint);
            EXPECT_EQ(t->array == inline_array(t), hint <= MAX_INLINE_SLOTS);
            g->egcmode |= EGC_ALWAYS;
            for (int i = 1; i <= 20; i++) set_number(table_set_int(L, t, i), i * 10);
            EXPECT_GE(t->array_size, 20);
            EXPECT_NE(t->array, inline_array(t));
            EXPECT_EQ(g->totalbytes - table_bytes(t), before);
            for (int i = 3; i <= 20; i++) set_nil(table_set_int(L, t, i));
            // New string keys find no free node and resize: keys 1 and 2 stay in the array.
            for (int i = 0; i < 40; i++) set_number(table_set_str(L, t, names[i]), -i);
            g->egcmode &= ~EGC_ALWAYS;
            EXPECT_EQ(t->array_size, 2);
            EXPECT_EQ(t->array == inline_array(t), hint >= 2 && hint <= MAX_INLINE_SLOTS);
            EXPECT_EQ(g->totalbytes - table_bytes(t), before);
            EXPECT_EQ(number_of(table_get_int(t, 1)), 10);
            EXPECT_EQ(number_of(table_get_int(t, 2)), 20);
            EXPECT_TRUE(is_nil(table_get_int(t, 3)));
            for (int i = 0; i < 40; i++) EXPECT_EQ(number_of(table_get_str(t, names[i])), -i);
            TValue nil;
            set_nil(&nil);
            anchor(L, 1, &nil);
            gc_full(L);
            EXPECT_EQ(g->totalbytes, before);
        }
                  }),
              0);
}

TEST_F(CoreTest, BorderAndNilKeyError) {
    int status = protect(L, [&](lua_State* L) {
        Table* t = table_new(L, 4, 0);
        TValue tv;
        set_table(&tv, t);
        anchor(L, 1, &tv);
        set_number(table_set_int(L, t, 1), 1);
        set_number(table_set_int(L, t, 2), 1);
        EXPECT_EQ(table_length(t), 2);
        TValue nil;
        set_nil(&nil);
        table_set(L, t, &nil);
    });
    EXPECT_EQ(status, LUA_ERRRUN);
}

TEST_F(CoreTest, CollectionFreesGarbageAndKeepsWhatRootsReach) {
    uint32_t base = 0;
    ASSERT_EQ(protect(
                  L,
                  [&](lua_State* L) {
        gc_full(L);
        base = shared_state(L)->totalbytes;
        Table* kept = table_new(L, 0, 0);
        TValue tv;
        set_table(&tv, kept);
        anchor(L, 1, &tv);
        for (int i = 0; i < 200; i++) {
            Table* t = table_new(L, 8, 8);
            TValue s;
            set_string(&s, str_new(L, ("garbage" + std::to_string(i)).c_str()));
            *table_set_int(L, t, 1) = s;
        }
        String* live = str_new(L, "live");
        TValue s;
        set_string(&s, live);
        *table_set_int(L, kept, 1) = s;
        gc_full(L);
        EXPECT_LT(shared_state(L)->totalbytes, base + 1024);
        EXPECT_EQ(string_of(table_get_int(kept, 1)), live);
        EXPECT_EQ(str_new(L, "live"), live);
                  }),
              0);
}

TEST_F(CoreTest, IncrementalStepsFinishCyclesAndKeepReachableObjects) {
    ASSERT_EQ(protect(
                  L,
                  [&](lua_State* L) {
        Table* kept = table_new(L, 0, 0);
        TValue tv;
        set_table(&tv, kept);
        anchor(L, 1, &tv);
        for (int i = 0; i < 2000; i++) {
            TValue s;
            set_string(&s, str_new(L, ("v" + std::to_string(i)).c_str()));
            // Every tenth string is kept; the rest is garbage.
            if (i % 10 == 0) {
                *table_set_int(L, kept, i / 10 + 1) = s;
                barrier_table(L, kept, &s);
            }
            gc_step(L);
        }
        gc_full(L);
        for (int i = 0; i < 200; i++)
            EXPECT_EQ(std::string(str_data(string_of(table_get_int(kept, i + 1)))), "v" + std::to_string(i * 10));
                  }),
              0);
}

// Empty tables reached from a table turn black with it, without a traversal
// of their own: what they receive afterwards, while the cycle still marks,
// must live through that cycle and the next.
TEST_F(CoreTest, EmptyTablesFilledWhileMarkingKeepTheirValues) {
    ASSERT_EQ(protect(
                  L,
                  [&](lua_State* L) {
        global_State* g = shared_state(L);
        Table* parent = anchored_table(L, 1);
        constexpr int N = 64;
        for (int i = 1; i <= N; i++) {
            TValue child;
            set_table(&child, table_new(L, 0, 0));
            TValue* slot = table_set_int(L, parent, i);
            *slot = child;
            barrier_table(L, parent, slot);
        }
        gc_full(L);
        // Step into the next cycle until the parent has been traversed.
        while (!(g->gcstate == static_cast<uint8_t>(GCPhase::PROPAGATE) && is_black(parent))) gc_step(L);
        for (int i = 1; i <= N; i++) {
            Table* child = table_of(table_get_int(parent, i));
            // A white string in one, a white table holding one in another.
            TValue v;
            if (i % 2) {
                set_string(&v, str_new(L, ("s" + std::to_string(i)).c_str()));
            } else {
                Table* inner = table_new(L, 0, 0);
                set_table(&v, inner);
                TValue s;
                set_string(&s, str_new(L, ("t" + std::to_string(i)).c_str()));
                *table_set_int(L, inner, 1) = s;
                barrier_table(L, inner, &s);
            }
            TValue* slot = table_set_int(L, child, 1);
            *slot = v;
            barrier_table(L, child, slot);
        }
        // Finish this cycle by steps, then run a whole one more.
        while (g->gcstate != static_cast<uint8_t>(GCPhase::PAUSE)) gc_step(L);
        gc_full(L);
        for (int i = 1; i <= N; i++) {
            const TValue* v = table_get_int(table_of(table_get_int(parent, i)), 1);
            if (i % 2) {
                ASSERT_TRUE(is_string(v));
                EXPECT_EQ(std::string(str_data(string_of(v))), "s" + std::to_string(i));
            } else {
                ASSERT_TRUE(is_table(v));
                EXPECT_EQ(std::string(str_data(string_of(table_get_int(table_of(v), 1)))), "t" + std::to_string(i));
            }
        }
                  }),
              0);
}

TEST_F(CoreTest, EveryAllocationMayCollect) {
    shared_state(L)->egcmode = EGC_ALWAYS;
    ASSERT_EQ(protect(
                  L,
                  [&](lua_State* L) {
        Table* kept = table_new(L, 0, 0);
        TValue tv;
        set_table(&tv, kept);
        anchor(L, 1, &tv);
        for (int i = 1; i <= 60; i++) {
            // New values sit on the stack (a root) while the table grows.
            set_string(L->top++, str_new(L, ("k" + std::to_string(i)).c_str()));
            TValue* slot = table_set(L, kept, L->top - 1);
            *slot = L->top[-1];
            barrier_table(L, kept, slot);
            set_table(L->top++, table_new(L, 2, 2));
            slot = table_set_int(L, kept, i);
            *slot = L->top[-1];
            barrier_table(L, kept, slot);
            set_number(table_set_int(L, table_of(L->top - 1), 1), i);
            L->top -= 2;
        }
        for (int i = 1; i <= 60; i++) {
            EXPECT_EQ(number_of(table_get_int(table_of(table_get_int(kept, i)), 1)), i);
            String* k = str_new(L, ("k" + std::to_string(i)).c_str());
            EXPECT_EQ(string_of(table_get_str(kept, k)), k);
        }
                  }),
              0);
}

// A table whose parts cannot be allocated is garbage after the error, not
// kept by the fixed bit it carried while they were allocated.
TEST_F(CoreTest, ATableWhosePartsCannotBeAllocatedIsCollected) {
    for (int parts : {1, 2}) {  // the array part fails, or the node vector after it
        gc_full(L);
        long before = heap.live;
        heap.allocations = 0;
        heap.fail_at = parts;
        int status = protect(L, [&](lua_State* L) { table_new(L, 8, 8); });
        heap.fail_at = -1;
        EXPECT_EQ(status, LUA_ERRMEM);
        EXPECT_EQ(shared_state(L)->tables_building, nullptr);
        gc_full(L);
        EXPECT_EQ(heap.live, before) << "part " << parts;
    }
}

TEST(CoreStateTest, StateCreationFailsCleanlyAtEveryAllocation) {
    for (long n = 0;; n++) {
        heap = Heap{};
        heap.fail_at = n;
        lua_State* L = open_state();
        if (L) {
            state_close_all(L);
            EXPECT_EQ(heap.live, 0);
            EXPECT_GT(n, 3);
            break;
        }
        EXPECT_EQ(heap.live, 0) << "leak when allocation " << n << " fails";
    }
}

int collect(lua_State*, const void* p, size_t sz, void* ud) {
    auto* out = static_cast<std::vector<unsigned char>*>(ud);
    out->insert(out->end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + sz);
    return 0;
}

TEST_F(CoreTest, ChunkWriterHeaderAndTargetChecks) {
    ASSERT_EQ(protect(
                  L,
                  [&](lua_State* L) {
        Proto* p = proto_new(L);
        TValue pv;
        pv.value.gc = p;
        pv.tt = TAG_PROTO;
        anchor(L, 1, &pv);
        p->code = mem_new_array<Instruction>(L, 1);
        p->code[0] = make_abc(Op::RETURN, 0, 1, 0);
        p->code_size = 1;
        p->consts = mem_new_array<TValue>(L, 1);
        p->const_count = 1;
        set_number(&p->consts[0], 300);
        p->source = str_new(L, "=test");
        p->vararg_flags = VARARG_ISVARARG;
        p->max_stack = 2;
        std::vector<unsigned char> out;
        EXPECT_EQ(luaU_dump(L, p, collect, &out, 0), 0);
        const unsigned char header[12] = {0x1B, 0x4C, 0x75, 0x61, 0x51, 0, 1, 4, 4, 4, 4, 1};
        ASSERT_GE(out.size(), 12u);
        EXPECT_EQ(memcmp(out.data(), header, 12), 0);
        // 300 does not fit a one-byte number field.
        std::vector<unsigned char> small;
        EXPECT_EQ(luaU_dump_crosscompile(L, p, collect, &small, 0, 1, 4, 4, 1, 1, 0), LUAC_ERR_TOOBIG);
                  }),
              0);
}

struct Bytes {
    const std::vector<unsigned char>* v;
    bool given;
};
const char* bytes_reader(lua_State*, void* ud, size_t* size) {
    auto* b = static_cast<Bytes*>(ud);
    if (b->given) {
        *size = 0;
        return nullptr;
    }
    b->given = true;
    *size = b->v->size();
    return reinterpret_cast<const char*>(b->v->data());
}

// Reads a chunk; returns the status and the message or the prototype.
int read_chunk(lua_State* L, const std::vector<unsigned char>& bytes, const char* name, Proto** out, std::string* msg) {
    Bytes b{&bytes, false};
    Stream z;
    stream_init(L, &z, bytes_reader, &b);
    Buffer buf{nullptr, 0};
    TValue* top = L->top;
    int status = protect(L, [&](lua_State* L) { *out = luaU_undump(L, &z, &buf, name); });
    if (status != 0) *msg = str_data(string_of(L->top - 1));
    L->top = top;
    mem_realloc(L, buf.data, buf.size, 0);
    return status;
}

TEST_F(CoreTest, ChunksRoundTripInBothByteOrdersAndDamageIsReported) {
    shared_state(L)->gcflags |= GCFLAG_BLOCKED;  // the prototypes are anchored nowhere else
    ASSERT_EQ(protect(
                  L,
                  [&](lua_State* L) {
        Proto* inner = proto_new(L);
        inner->code = mem_new_array<Instruction>(L, 1);
        inner->code[0] = make_abc(Op::RETURN, 0, 1, 0);
        inner->code_size = 1;
        inner->max_stack = 2;
        Proto* p = proto_new(L);
        p->source = str_new(L, "=t");
        inner->source = p->source;
        p->code = mem_new_array<Instruction>(L, 3);
        p->code[0] = make_abx(Op::CLOSURE, 0, 0);
        p->code[1] = make_abx(Op::LOADK, 1, 1);
        p->code[2] = make_abc(Op::RETURN, 0, 1, 0);
        p->code_size = 3;
        p->consts = mem_new_array<TValue>(L, 4);
        p->const_count = 4;
        set_number(&p->consts[0], INT32_MIN);
        set_number(&p->consts[1], 2147483647);
        set_string(&p->consts[2], str_new(L, "text"));
        set_bool(&p->consts[3], true);
        p->protos = mem_new_array<Proto*>(L, 1);
        p->protos[0] = inner;
        p->proto_count = 1;
        p->vararg_flags = VARARG_ISVARARG;
        p->max_stack = 2;
        std::vector<unsigned char> le, be;
        ASSERT_EQ(luaU_dump(L, p, collect, &le, 0), 0);
        ASSERT_EQ(luaU_dump_crosscompile(L, p, collect, &be, 0, 0, 4, 4, 4, 1, 0), 0);
        for (auto* bytes : {&le, &be}) {
            Proto* q = nullptr;
            std::string msg;
            ASSERT_EQ(read_chunk(L, *bytes, "=t", &q, &msg), 0) << msg;
            EXPECT_EQ(q->code_size, 3);
            EXPECT_EQ(q->code[1], p->code[1]);
            EXPECT_EQ(number_of(&q->consts[0]), INT32_MIN);
            EXPECT_EQ(number_of(&q->consts[1]), 2147483647);
            EXPECT_EQ(string_of(&q->consts[2]), string_of(&p->consts[2]));
            EXPECT_EQ(q->proto_count, 1);
            EXPECT_EQ(q->protos[0]->source, q->source);
        }
        struct {
            std::vector<unsigned char> bytes;
            const char* name;
            const char* message;
        } bad[] = {
            {std::vector<unsigned char>(le.begin(), le.begin() + 20),
             "=short",
             "short: unexpected end in precompiled chunk"},
            {le, "\x1bLua", "binary string: bad header in precompiled chunk"},
        };
        bad[1].bytes[11] = 0;
        for (auto& c : bad) {
            Proto* q = nullptr;
            std::string msg;
            EXPECT_EQ(read_chunk(L, c.bytes, c.name, &q, &msg), LUA_ERRSYNTAX);
            EXPECT_EQ(msg, c.message);
        }
                  }),
              0);
    shared_state(L)->gcflags &= static_cast<uint8_t>(~GCFLAG_BLOCKED);
}

TEST(CoreOpcodes, FieldsDecodeAtTheirLimits) {
    struct Case {
        Op op;
        int a, b, c;
    };
    const Case abc[] = {{Op::SETTABLE, 255, 511, 511}, {Op::MOVE, 0, 0, 0}, {Op::VARARG, 1, 256, 3}};
    for (const Case& k : abc) {
        Instruction i = make_abc(k.op, k.a, k.b, k.c);
        EXPECT_EQ(op_of(i), k.op);
        EXPECT_EQ(arg_a(i), k.a);
        EXPECT_EQ(arg_b(i), k.b);
        EXPECT_EQ(arg_c(i), k.c);
    }
    EXPECT_EQ(arg_bx(make_abx(Op::LOADK, 3, 262143)), 262143u);
    EXPECT_EQ(arg_sbx(make_abx(Op::JMP, 0, 0)), -131071);
    EXPECT_EQ(arg_sbx(make_abx(Op::JMP, 0, 262143)), 131072);
    // the field positions of the chunk format: opcode 0-5, A 6-13, C 14-22, B 23-31
    EXPECT_EQ(make_abc(Op::ADD, 1, 2, 3), Instruction(12 | (1 << 6) | (3 << 14) | (2u << 23)));
    // a few operand modes as the chunk format defines them
    EXPECT_EQ(luaP_opmodes[int(Op::EQ)] & 0x80, 0x80);     // a test
    EXPECT_EQ(luaP_opmodes[int(Op::SETTABLE)] & 0x40, 0);  // does not write A
    EXPECT_EQ(op_format(Op::JMP), OpFormat::ASBX);
    EXPECT_EQ(op_format(Op::CLOSURE), OpFormat::ABX);
    EXPECT_EQ(op_b_mode(Op::ADD), OpArg::K);
}

TEST(CoreNumbers, IntegerRulesAndConversion) {
    lua_Number n = 0;
    struct {
        const char* text;
        bool ok;
        lua_Number value;
    } cases[] = {
        {"12", true, 12},
        {" +7 ", true, 7},
        {"0x1F", true, 31},
        {"0XfF", true, 255},
        {"0xFFFFFFFF", true, -1},
        {"-0x10", true, -16},
        {"99999999999", true, 2147483647},
        {"1.5", false, 0},
        {"1e3", false, 0},
        {"12abc", false, 0},
        {"0x", false, 0},
        {"", false, 0},
    };
    for (auto& c : cases) {
        n = 0;
        EXPECT_EQ(luaO_str2d(c.text, &n) != 0, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(n, c.value) << c.text;
        }
    }
}

}  // namespace
