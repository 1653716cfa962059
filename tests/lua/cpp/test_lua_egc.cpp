// The allocator modes, the memory limit, and the engine's behaviour when
// any single allocation fails. The collector's flags, the stack's pin bit
// and the heap count are read from the core.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"
#include "core/gc.h"
#include "core/heap.h"
#include "../../unit/mem_exhaust.h"

extern "C" void* l_alloc(void* ud, void* ptr, size_t osize, size_t nsize);

namespace {

using kv::GCFLAG_BLOCKED;
using kv::shared_state;

std::string run(lua_State* L, const char* src) {
    int top = lua_gettop(L);
    std::string err;
    if (luaL_loadbuffer(L, src, strlen(src), "=t") || lua_pcall(L, 0, 0, 0)) {
        const char* m = lua_tostring(L, -1);
        err = m ? m : "?";
    }
    lua_settop(L, top);
    return err;
}

struct Opened {
    lua_State* L;
    Opened() : L(lua_open()) {
        lua_gc(L, LUA_GCSTOP, 0);
        luaL_openlibs(L);
        lua_gc(L, LUA_GCRESTART, 0);
    }
    ~Opened() { lua_close(L); }
};

TEST(LuaEgc, StateDefaults) {
    Opened s;
    global_State* g = shared_state(s.L);
    EXPECT_EQ(g->egcmode, EGC_ON_ALLOC_FAILURE);
    EXPECT_EQ(g->memlimit, 0u);
    EXPECT_EQ(g->gcpause, 110);
    EXPECT_EQ(g->gcstepmul, 200);
    EXPECT_EQ(g->gcflags, 0);
}

TEST(LuaEgc, LimitCollectsGarbageAndRefusesLiveData) {
    Opened s;
    lua_State* L = s.L;
    run(L, "collectgarbage()");
    unsigned limit = unsigned(shared_state(L)->totalbytes) + 20000;
    legc_set_mode(L, EGC_ON_MEM_LIMIT, limit);
    // garbage only: runs on indefinitely
    EXPECT_EQ(run(L, "for i = 1, 20000 do local t = {i, 'x' .. i} end"), "");
    EXPECT_LE(shared_state(L)->totalbytes, limit);
    // live data beyond the limit: a memory error, and the state goes on
    EXPECT_EQ(run(L, "keep = {} for i = 1, 100000 do keep[i] = 'item' .. i end"), "not enough memory");
    EXPECT_LE(shared_state(L)->totalbytes, limit);
    // dropped through the API: near the limit even compiling a chunk may
    // fail. The failed chunk's registers sit in the C frame's live stack
    // area (up to its top), so they are cleared too.
    lua_pushnil(L);
    lua_setglobal(L, "keep");
    lua_settop(L, lua_gettop(L) + 16);
    lua_settop(L, lua_gettop(L) - 16);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(run(L, "local x = {} for i = 1, 10 do x[i] = i end assert(#x == 10)"), "");
    EXPECT_FALSE(kv::is_pinned(L));
    EXPECT_EQ(shared_state(L)->gcflags & GCFLAG_BLOCKED, 0);
}

TEST(LuaEgc, OneRequestLargerThanTheLimitIsRefused) {
    Opened s;
    lua_State* L = s.L;
    legc_set_mode(L, EGC_ON_MEM_LIMIT, 1000);
    // the limit is far below what the state holds; small requests fail too,
    // but a single growth by more than 1000 bytes is refused on its own
    EXPECT_EQ(l_alloc(L, nullptr, 0, 1001), nullptr);
    EXPECT_EQ(run(L, "local s = string.rep('x', 2000)"), "not enough memory");
    legc_set_mode(L, EGC_ON_ALLOC_FAILURE, 0);
    EXPECT_EQ(run(L, "local s = string.rep('x', 2000) assert(#s == 2000)"), "");
}

TEST(LuaEgc, ConcatenationBoundHoldsInEveryMode) {
    Opened s;
    lua_State* L = s.L;
    EXPECT_EQ(run(L, "big = string.rep('x', 12000)"), "");
    for (int mode : {EGC_NOT_ACTIVE, EGC_ON_ALLOC_FAILURE, EGC_ALWAYS}) {
        legc_set_mode(L, mode, 10240);
        EXPECT_NE(run(L, "local s = big .. 'y'").find("string length overflow"), std::string::npos);
        EXPECT_NE(run(L, "local s = 'y' .. big").find("string length overflow"), std::string::npos);
        EXPECT_NE(run(L, "local h = string.rep('x', 6000) local s = h .. h").find("string length overflow"),
                  std::string::npos);
        EXPECT_EQ(run(L, "local s = string.sub(big, 1, 5000) .. 'y'"), "");
    }
    legc_set_mode(L, EGC_ON_ALLOC_FAILURE, 0);
    EXPECT_EQ(run(L, "assert(#(big .. big) == 24000)"), "");
}

TEST(LuaEgc, StopRestartAndErrorsClearTheBlockedBit) {
    Opened s;
    lua_State* L = s.L;
    lua_gc(L, LUA_GCSTOP, 0);
    EXPECT_NE(shared_state(L)->gcflags & GCFLAG_BLOCKED, 0);
    // loading a chunk keeps a program's stop in place
    EXPECT_EQ(luaL_loadstring(L, "return 1"), 0);
    lua_pop(L, 1);
    EXPECT_NE(shared_state(L)->gcflags & GCFLAG_BLOCKED, 0);
    EXPECT_EQ(run(L, "error('x')"), "t:1: x");
    EXPECT_EQ(shared_state(L)->gcflags & GCFLAG_BLOCKED, 0);
    // a syntax error leaves the collector running as well
    lua_gc(L, LUA_GCSTOP, 0);
    EXPECT_EQ(luaL_loadstring(L, "x = ="), LUA_ERRSYNTAX);
    lua_pop(L, 1);
    EXPECT_EQ(shared_state(L)->gcflags & GCFLAG_BLOCKED, 0);
}

TEST(LuaEgc, AlwaysModeCollectsBeforeEveryRequest) {
    Opened s;
    lua_State* L = s.L;
    legc_set_mode(L, EGC_ALWAYS, 0);
    EXPECT_EQ(run(L,
                  "local t = {} for i = 1, 300 do t[i] = {tostring(i)} end "
                  "local co = coroutine.wrap(function(a) local b = coroutine.yield(a .. 'x') return b .. 'y' end) "
                  "assert(co('1') == '1x' and co('2') == '2y') "
                  "local f = loadstring('return ' .. #t) assert(f() == 300)"),
              "");
}

#ifndef KIVO_TEST_NO_EXHAUST
// Blocks the engine freed and keeps for reuse still count as free memory:
// with the runtime library out of memory and no collection allowed, a
// request of another size is served from what the engine gave back.
TEST(LuaEgc, FreedBlocksServeOtherSizesWhenTheLibraryRunsOut) {
    Opened s;
    lua_State* L = s.L;
    EXPECT_EQ(run(L, "local t = {} for i = 1, 20000 do t[i] = {i} end t = nil collectgarbage()"), "");
    legc_set_mode(L, EGC_NOT_ACTIVE, 0);
    const char* src = "local k = {} for i = 1, 100 do k[i] = string.rep('y', 1000 + i) end";
    int top = lua_gettop(L);
    MemExhaust mem;
    mem.exhaust();
    int status = luaL_loadbuffer(L, src, strlen(src), "=t");
    if (status == 0) status = lua_pcall(L, 0, 0, 0);
    mem.release();
    EXPECT_EQ(status, 0) << lua_tostring(L, -1);
    lua_settop(L, top);
}
#endif

// ---- fault injection ---------------------------------------------------------

struct Faulty {
    lua_State* L = nullptr;  // the state, once it exists (enables the collector)
    long count = 0;          // growing requests seen
    long failat = -1;        // which one fails (-1: none)
    long long live = 0;      // bytes held
    bool step = false;       // an incremental step before every growing request
};

void* faulty_alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    Faulty* f = static_cast<Faulty*>(ud);
    if (nsize > osize && ++f->count == f->failat) return nullptr;
    if (f->step && f->L && nsize > osize) luaC_step(f->L);
    void* p = l_alloc(f->L, ptr, osize, nsize);
    if (p || nsize == 0) f->live += (long long)nsize - (long long)(ptr ? osize : 0);
    return p;
}

const char* const workload =
    "local t = {}\n"
    "for i = 1, 40 do t[i] = {i, tostring(i), 'k' .. i} t['k' .. i] = i end\n"
    "table.sort(t, function(a, b) return a[1] > b[1] end)\n"
    "local s = table.concat({'a', 'b', 'c'}, ',') .. string.rep('z', 300)\n"
    "local n = select(2, string.gsub(s, 'z', 'y'))\n"
    "local mt = setmetatable({}, {__index = function(_, k) return k .. '!' end})\n"
    "local m = mt.key .. string.format('%d %s', 5, 'x')\n"
    "local function mk(x) return function() x = x + 1 return x end end\n"
    "local c = mk(1) c()\n"
    "local co = coroutine.wrap(function(a) local b = coroutine.yield(a) return a .. b end)\n"
    "co('p') co('q')\n"
    "local f, ferr = loadstring('local a, b = ... return a * b, {a, b}')\n"
    "local ok = pcall(error, {})\n"
    "local w = setmetatable({}, {__mode = 'k'}) w[{}] = 1\n"
    "local r = setmetatable({x = 1, y = 2, z = 3}, {__index = t}) r.w = r.x + r.y + r.z r[1] = #r\n"
    "local u = newproxy(true) getmetatable(u).__gc = function() end\n"
    "return assert(f, ferr)(6, 7)\n";

// Runs the whole life of a state with request number `failat` refused.
// Returns false when the state itself could not be created.
enum class Mode { plain, always, step };

bool life(Faulty& f, long failat, Mode mode) {
    f = Faulty{};
    f.failat = failat;
    f.step = mode == Mode::step;
    lua_State* L = lua_newstate(faulty_alloc, &f);
    if (L == nullptr) {
        EXPECT_EQ(f.live, 0) << "creation failure at " << failat << " leaked";
        return false;
    }
    f.L = L;
    if (mode == Mode::always) legc_set_mode(L, EGC_ALWAYS | EGC_ON_ALLOC_FAILURE, 0);
    if (mode == Mode::step) lua_gc(L, LUA_GCSETSTEPMUL, 10);
    int status = lua_cpcall(
        L,
        [](lua_State* L1) {
        luaL_openlibs(L1);
        return 0;
        },
        nullptr);
    EXPECT_TRUE(status == 0 || status == LUA_ERRMEM) << "openlibs status " << status << " at " << failat;
    lua_settop(L, 0);
    if (status == 0) {
        status = luaL_loadbuffer(L, workload, strlen(workload), "=workload");
        if (status == 0) status = lua_pcall(L, 0, 1, 0);
        if (status == 0) {
            EXPECT_EQ(lua_tointeger(L, -1), 42) << "at " << failat;
        } else {
            // the only failure is the one injected
            const char* msg = lua_tostring(L, -1);
            std::string m = msg ? msg : "";
            EXPECT_TRUE(status == LUA_ERRMEM || m.find("not enough memory") != std::string::npos)
                << "status " << status << " '" << m << "' at " << failat;
        }
        lua_settop(L, 0);
        f.failat = -1;
        // the state stays usable and consistent
        EXPECT_EQ(shared_state(L)->gcflags & GCFLAG_BLOCKED, 0) << "at " << failat;
        EXPECT_FALSE(kv::is_pinned(L)) << "at " << failat;
        EXPECT_EQ(run(L,
                      "local t = {} for i = 1, 50 do t[i] = i .. '' end collectgarbage() "
                      "assert(#t == 50 and t[50] == '50')"),
                  "")
            << "at " << failat;
    }
    lua_close(L);
    EXPECT_EQ(f.live, 0) << "leak after failing request " << failat;
    return true;
}

void inject_everywhere(Mode mode) {
    Faulty f;
    life(f, -1, mode);  // count the requests of an undisturbed run
    long total = f.count;
    ASSERT_GT(total, 100);
    for (long n = 1; n <= total; n++) life(f, n, mode);
}

TEST(LuaEgc, FailingAnySingleRequestKeepsTheStateSound) { inject_everywhere(Mode::plain); }
TEST(LuaEgc, FailingAnySingleRequestUnderAlwaysMode) { inject_everywhere(Mode::always); }
TEST(LuaEgc, FailingAnySingleRequestWithStepsInEveryRequest) { inject_everywhere(Mode::step); }

#if KV_BLOCK_POOL && !KV_WIDE_POOL
// The board's pool keeps freed small blocks for reuse, holds no more than
// its share of the state's bytes, and goes back whole when the state closes.
TEST(LuaEgc, BlockPoolKeepsItsShareAndGoesBackWithTheState) {
    lua_State* L = lua_open();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    ASSERT_EQ(luaL_dostring(L,
                            "local t = {} for i = 1, 20000 do t[i % 50 + 1] = 'x' .. i end "
                            "collectgarbage() collectgarbage()"),
              0)
        << lua_tostring(L, -1);
    size_t held = kv::block_pool.bytes;
    EXPECT_GT(held, 0u);
    EXPECT_LE(held, kv::pool_limit(shared_state(L)) + kv::pool_class_bytes(kv::POOL_CLASSES - 1));
    lua_close(L);
    EXPECT_EQ(kv::block_pool.bytes, 0u);
    for (void* head : kv::block_pool.heads) EXPECT_EQ(head, nullptr);
}
#endif

#if KV_POOL_POISON
// The pool keeps the sanitizer's double-free check: a block freed twice
// into it stops the program instead of being handed out twice.
TEST(LuaEgcDeathTest, BlockPoolStopsADoubleFree) {
    EXPECT_DEATH(
        {
            lua_State* L = lua_open();
            void* b = kv::mem_realloc(L, nullptr, 0, 24);
            kv::mem_free(L, b, 24);
            kv::mem_free(L, b, 24);
        },
        "");
}
#endif

TEST(LuaEgc, StateCreationWithoutMemoryYieldsNull) {
    lua_Alloc none = [](void*, void* p, size_t, size_t n) -> void* {
        if (n == 0) free(p);
        return nullptr;
    };
    EXPECT_EQ(lua_newstate(none, nullptr), nullptr);
}

}  // namespace
