// The C API and auxiliary library as native modules use them (the stack's
// pin bit and the heap count, checked against what the API reports, are
// read from the core).
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <string>
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"
#include "lrotable.h"
#include "core/state.h"

namespace {

int rt_add(lua_State* L) {
    lua_pushinteger(L, luaL_checkinteger(L, 1) + luaL_checkinteger(L, 2));
    return 1;
}
int rt_nargs(lua_State* L) {
    lua_pushinteger(L, lua_gettop(L));
    return 1;
}
int rt_env_is_globals(lua_State* L) {
    lua_pushboolean(
        L,
        lua_rawequal(L, LUA_ENVIRONINDEX, LUA_GLOBALSINDEX) ||
            (lua_pushvalue(L, LUA_ENVIRONINDEX), lua_pushvalue(L, LUA_GLOBALSINDEX), lua_rawequal(L, -1, -2)));
    return 1;
}
int rt_upvalue_type(lua_State* L) {
    lua_pushinteger(L, lua_type(L, lua_upvalueindex(1)));
    return 1;
}
// Asks its caller's frame (level 1) for locals by numbers that name none;
// returns the caller's first local, set to 7 on the way.
int rt_odd_locals(lua_State* L) {
    lua_Debug ar;
    if (!lua_getstack(L, 1, &ar)) return luaL_error(L, "no caller");
    int top = lua_gettop(L);
    for (int n : {0, -1, INT_MIN, INT_MIN + 1, INT_MAX, 1000}) {
        if (lua_getlocal(L, &ar, n) != nullptr) return luaL_error(L, "getlocal %d found one", n);
        lua_pushinteger(L, 5);
        if (lua_setlocal(L, &ar, n) != nullptr) return luaL_error(L, "setlocal %d found one", n);
        if (lua_gettop(L) != top) return luaL_error(L, "stack unbalanced at %d", n);
    }
    lua_pushinteger(L, 7);
    if (lua_setlocal(L, &ar, 1) == nullptr) return luaL_error(L, "no first local");
    return 0;
}
int rt_set_env(lua_State* L) {
    lua_newtable(L);
    lua_replace(L, LUA_ENVIRONINDEX);
    return 0;
}

LUA_ROTABLE_DECL(test_meta);
LUA_ROTABLE(test_rt) = {LRO_FUNC("add", rt_add),
                        LRO_NUM("K", 7),
                        LRO_NUMKEY_NUM(1, 10),
                        LRO_NUMKEY_NUM(2, 20),
                        LRO_ROT("__metatable", test_meta),
                        LRO_END};
LUA_ROTABLE(test_meta) = {LRO_FUNC("__call", rt_nargs), LRO_END};

// Owns one Lua state for the length of a test. Copying the object would make two destructors close
// the same state, so each test keeps a single local one.
struct State {
    lua_State* L;
    State() : L(lua_open()) {
        luaL_openlibs(L);
        // Drops whatever opening the libraries left behind, so tests can address their first value
        // as index 1.
        lua_settop(L, 0);
    }
    ~State() { lua_close(L); }
    // Runs a chunk; returns "" or the error message.
    std::string run(const char* src) {
        int top = lua_gettop(L);
        std::string err;
        // The call is made only if loading succeeded. Either failure leaves a message on top, and
        // it is copied into err before the stack is cut back, since the pointer is good only while
        // Lua keeps the string.
        if (luaL_loadbuffer(L, src, strlen(src), "=api") || lua_pcall(L, 0, 0, 0)) err = lua_tostring(L, -1);
        lua_settop(L, top);
        return err;
    }
};

TEST(LuaApi, StackOperations) {
    State s;
    lua_State* L = s.L;
    for (int i = 1; i <= 5; i++) lua_pushinteger(L, i);
    lua_insert(L, 1);  // 5 1 2 3 4
    lua_remove(L, 2);  // 5 2 3 4
    lua_pushinteger(L, 9);
    lua_replace(L, 1);     // 9 2 3 4
    lua_pushvalue(L, -1);  // 9 2 3 4 4
    ASSERT_EQ(lua_gettop(L), 5);
    const int expect[] = {9, 2, 3, 4, 4};
    for (int i = 0; i < 5; i++) EXPECT_EQ(lua_tointeger(L, i + 1), expect[i]);
    lua_settop(L, 7);
    EXPECT_TRUE(lua_isnil(L, 7));
    lua_pop(L, 6);
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(lua_type(L, 2), LUA_TNONE);
    EXPECT_STREQ(lua_typename(L, LUA_TNONE), "no value");
}

TEST(LuaApi, TypeQueriesOfEveryTag) {
    State s;
    lua_State* L = s.L;
    lua_pushnil(L);
    lua_pushboolean(L, 0);
    lua_pushrotable(L, const_cast<luaR_entry*>(test_rt));
    lua_pushlightfunction(L, reinterpret_cast<void*>(rt_add));
    lua_pushlightuserdata(L, &s);
    lua_pushinteger(L, 12);
    lua_pushstring(L, " 0x10 ");
    lua_newtable(L);
    s.run("return");
    luaL_loadstring(L, "return 1");
    lua_newuserdata(L, 24);
    lua_newthread(L);
    const char* names[] = {"nil",
                           "boolean",
                           "romtable",
                           "lightfunction",
                           "userdata",
                           "number",
                           "string",
                           "table",
                           "function",
                           "userdata",
                           "thread"};
    for (int i = 1; i <= 11; i++) {
        EXPECT_EQ(lua_type(L, i), i - 1);
        EXPECT_STREQ(luaL_typename(L, i), names[i - 1]);
    }
    EXPECT_TRUE(lua_isstring(L, 6) && lua_isstring(L, 7) && !lua_isstring(L, 8));
    EXPECT_TRUE(lua_isnumber(L, 7));
    EXPECT_EQ(lua_tonumber(L, 7), 16);
    EXPECT_EQ(lua_tointeger(L, 8), 0);
    EXPECT_TRUE(lua_isuserdata(L, 5) && lua_isuserdata(L, 10) && !lua_isuserdata(L, 3));
    EXPECT_TRUE(lua_iscfunction(L, 4) && !lua_iscfunction(L, 9));
    EXPECT_FALSE(lua_toboolean(L, 1) || lua_toboolean(L, 2));
    EXPECT_TRUE(lua_toboolean(L, 6));
    EXPECT_EQ(lua_topointer(L, 3), static_cast<const void*>(test_rt));
    EXPECT_EQ(lua_topointer(L, 6), nullptr);
    EXPECT_EQ(lua_topointer(L, 7), nullptr);
    EXPECT_EQ(lua_topointer(L, 10), lua_touserdata(L, 10));
    EXPECT_EQ(lua_objlen(L, 3), 2u);  // number keys 1 and 2
    EXPECT_EQ(lua_objlen(L, 6), 2u);  // "12"
    EXPECT_EQ(lua_objlen(L, 10), 24u);
    EXPECT_FALSE(lua_rawequal(L, 1, 20));
    EXPECT_TRUE(lua_rawequal(L, 3, 3));
    // lua_tolstring turns a number on the stack into its text
    size_t len;
    EXPECT_STREQ(lua_tolstring(L, 6, &len), "12");
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(lua_type(L, 6), LUA_TSTRING);
}

TEST(LuaApi, RotableAccessThroughTheApi) {
    State s;
    lua_State* L = s.L;
    lua_pushrotable(L, const_cast<luaR_entry*>(test_rt));
    lua_getfield(L, 1, "K");
    EXPECT_EQ(lua_tointeger(L, -1), 7);
    lua_pop(L, 1);
    lua_rawgeti(L, 1, 2);
    EXPECT_EQ(lua_tointeger(L, -1), 20);
    lua_pop(L, 1);
    // a write is ignored, leaves the stack balanced and the stack unpinned
    lua_pushinteger(L, 5);
    // The value is popped even though the rotable keeps its old K, so only the rotable remains at
    // index 1.
    lua_setfield(L, 1, "K");
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_FALSE(kv::is_pinned(L));
    lua_getfield(L, 1, "K");
    EXPECT_EQ(lua_tointeger(L, -1), 7);
    lua_pop(L, 1);
    // iteration in entry order
    int n = 0;
    lua_pushnil(L);
    // lua_next replaces the key with the next key and value. Popping the value alone leaves the
    // key for the following step, and the last call pushes nothing.
    while (lua_next(L, 1)) {
        n++;
        lua_pop(L, 1);
    }
    EXPECT_EQ(n, 5);
    // its metatable is a rotable; calling it goes through __call
    ASSERT_TRUE(lua_getmetatable(L, 1));
    EXPECT_EQ(lua_type(L, -1), LUA_TROTABLE);
    lua_pop(L, 1);
    lua_pushvalue(L, 1);
    lua_setglobal(L, "rt");
    EXPECT_EQ(s.run("assert(rt(2, 3) == 3)"), "");
    EXPECT_EQ(s.run("assert(rt.add(2, 3) == 5 and rt.K == 7 and #rt == 2)"), "");
    // a userdata with a rotable metatable can be called
    lua_newuserdata(L, 1);
    lua_pushrotable(L, const_cast<luaR_entry*>(test_meta));
    lua_setmetatable(L, -2);
    ASSERT_TRUE(lua_getmetatable(L, -1));
    EXPECT_EQ(lua_type(L, -1), LUA_TROTABLE);
    lua_pop(L, 1);
    lua_setglobal(L, "ud");
    // The userdata itself is the first argument of the __call handler, so one written argument is
    // counted as two.
    EXPECT_EQ(s.run("assert(ud(1) == 2)"), "");
}

TEST(LuaApi, LightFunctionsHaveNoEnvironmentOrUpvalues) {
    State s;
    lua_State* L = s.L;
    lua_pushlightfunction(L, reinterpret_cast<void*>(rt_env_is_globals));
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_pop(L, 1);
    lua_pushlightfunction(L, reinterpret_cast<void*>(rt_upvalue_type));
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(lua_tointeger(L, -1), LUA_TNONE);
    lua_pop(L, 1);
    lua_pushlightfunction(L, reinterpret_cast<void*>(rt_set_env));
    ASSERT_NE(lua_pcall(L, 0, 0, 0), 0);
    EXPECT_NE(strstr(lua_tostring(L, -1), "attempt to set environment on lightfunction"), nullptr);
    lua_pop(L, 1);
    EXPECT_EQ(s.run("assert(getfenv(1) == _G)"), "");
}

TEST(LuaApi, ArgumentChecks) {
    State s;
    lua_State* L = s.L;
    lua_pushlightfunction(L, reinterpret_cast<void*>(rt_add));
    // The error messages below name the function by the global the calling code uses, hence the
    // quoted 'add'.
    lua_setglobal(L, "add");
    EXPECT_EQ(s.run("assert(add(2, '3') == 5)"), "");
    EXPECT_NE(s.run("add('x', 1)").find("bad argument #1 to 'add' (number expected, got string)"), std::string::npos);
    EXPECT_NE(s.run("add(1)").find("bad argument #2 to 'add' (number expected, got no value)"), std::string::npos);
    EXPECT_NE(s.run("pairs(1)").find("table or rotable expected, got number"), std::string::npos);
    EXPECT_NE(s.run("table.foreach({}, 1)").find("function or lightfunction expected, got number"), std::string::npos);
}

TEST(LuaApi, BufferSpillsPastItsRecord) {
    State s;
    lua_State* L = s.L;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    std::string expect;
    for (int i = 0; i < 1000; i++) {
        char piece[8];
        // One digit, a comma and the terminator need three bytes. The thousand pieces add 2000
        // characters, and the ten inserted "<v>" values bring the result to 2030.
        snprintf(piece, sizeof piece, "%d,", i % 10);
        luaL_addstring(&b, piece);
        expect += piece;
        if (i % 100 == 0) {
            lua_pushstring(L, "<v>");
            // Takes the string off the top of the stack. The buffer may keep partial results on
            // the stack too, so nothing else may be left above them between calls.
            luaL_addvalue(&b);
            expect += "<v>";
        }
    }
    luaL_pushresult(&b);
    EXPECT_EQ(std::string(lua_tostring(L, -1)), expect);
    EXPECT_EQ(lua_gettop(L), 1);
}

TEST(LuaApi, ReferencesAndStackRequests) {
    State s;
    lua_State* L = s.L;
    lua_pushstring(L, "a");
    int r1 = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushstring(L, "b");
    int r2 = luaL_ref(L, LUA_REGISTRYINDEX);
    EXPECT_NE(r1, r2);
    lua_rawgeti(L, LUA_REGISTRYINDEX, r1);
    EXPECT_STREQ(lua_tostring(L, -1), "a");
    lua_pop(L, 1);
    luaL_unref(L, LUA_REGISTRYINDEX, r1);
    lua_pushstring(L, "c");
    EXPECT_EQ(luaL_ref(L, LUA_REGISTRYINDEX), r1);  // the freed reference is reused
    lua_pushnil(L);
    EXPECT_EQ(luaL_ref(L, LUA_REGISTRYINDEX), LUA_REFNIL);
    EXPECT_TRUE(lua_checkstack(L, 7000));
    EXPECT_FALSE(lua_checkstack(L, 8001));
    EXPECT_TRUE(lua_checkstack(L, 0));
    for (int i = 0; i < 7990; i++) lua_pushinteger(L, i);
    EXPECT_FALSE(lua_checkstack(L, 20));
    lua_settop(L, 0);
}

int cp_body(lua_State* L) {
    *static_cast<int*>(lua_touserdata(L, 1)) = 1;
    // luaL_error does not return. The flag was written before it, which lets the test tell that
    // the body really ran.
    return luaL_error(L, "from cpcall %d", 5);
}

TEST(LuaApi, ProtectedCallsAndPanicFreeErrors) {
    State s;
    lua_State* L = s.L;
    int flag = 0;
    EXPECT_EQ(lua_cpcall(L, cp_body, &flag), LUA_ERRRUN);
    EXPECT_EQ(flag, 1);
    EXPECT_STREQ(lua_tostring(L, -1), "from cpcall 5");
    lua_pop(L, 1);
    EXPECT_EQ(luaL_loadbuffer(L, "x = ", 4, "=bad"), LUA_ERRSYNTAX);
    EXPECT_STREQ(lua_tostring(L, -1), "bad:1: unexpected symbol near '<eof>'");
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(L), 0);
    // a format with every conversion of the core
    lua_pushfstring(L, "%d|%f|%s|%c|%%|%s|%q", 42, 7, "txt", 'z', static_cast<const char*>(nullptr));
    EXPECT_STREQ(lua_tostring(L, -1), "42|7|txt|z|%|(null)|%q");
}

TEST(LuaApi, LocalNumbersThatNameNoLocal) {
    State s;
    lua_State* L = s.L;
    lua_pushlightfunction(L, reinterpret_cast<void*>(rt_odd_locals));
    lua_setglobal(L, "odd_locals");
    EXPECT_EQ(s.run("local a = 1 odd_locals() assert(a == 7)"), "");
    // In a vararg function the first local is the parameter x, so 7 replaces the 1 passed in. The
    // extra arguments 2 and 3 must not be reachable through the odd numbers either.
    EXPECT_EQ(s.run("local function f(x, ...) odd_locals() return x end assert(f(1, 2, 3) == 7)"), "");
}

TEST(LuaApi, GcOptionCodes) {
    State s;
    lua_State* L = s.L;
    int kb = lua_gc(L, LUA_GCCOUNT, 0);
    int b = lua_gc(L, LUA_GCCOUNTB, 0);
    // The two options split one byte count into whole kilobytes and the remainder. Nothing may
    // allocate between the two calls, or the parts would not add up.
    EXPECT_EQ(kb * 1024 + b, int(kv::shared_state(L)->totalbytes));
    EXPECT_EQ(lua_gc(L, 10, 0), -1);
    EXPECT_EQ(lua_gc(L, LUA_GCGETMEMLIMIT, 0), 0);
    // a limit below the use is raised to the next kilobyte above it
    int got = lua_gc(L, LUA_GCSETMEMLIMIT, 1);
    int total = lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
    // With 20000 bytes in use, 21024 rounded down to a multiple of 1024 is 20480, or 20 kilobytes.
    // A use of exactly 20480 gives 21504, so the limit is strictly above the use.
    EXPECT_EQ(got * 1024, (total + 1024) & ~1023);
    EXPECT_EQ(lua_gc(L, LUA_GCGETMEMLIMIT, 0), got);
    unsigned limit = 0;
    EXPECT_EQ(legc_get_mode(L, &limit), EGC_ON_ALLOC_FAILURE);
    EXPECT_EQ(limit, unsigned(got) * 1024);
    // Zero removes the limit rather than being raised to the current use.
    EXPECT_EQ(lua_gc(L, LUA_GCSETMEMLIMIT, 0), 0);
    legc_get_mode(L, &limit);
    EXPECT_EQ(limit, 0u);
}

}  // namespace

// A function of more than 65536 constants (the compiler's constant index
// then takes wider slots), numbers and strings mixed, each used twice: the
// second use finds the first one's slot, so the function has each constant
// once. Built here rather than in a Lua script, where making the source
// would take 70000 allocations.
TEST(LuaApi, ManyConstantsEachFoundAgain) {
    State s;
    auto item = [](int i) { return i % 3 == 0 ? "\"s" + std::to_string(i) + "\"" : std::to_string(i * 7); };
    std::string list;
    for (int i = 1; i <= 70000; i++) list += (i > 1 ? "," : "") + item(i);
    std::string src = "local a, b = {" + list + "}, {" + list + "} return a, b";
    ASSERT_EQ(luaL_loadbuffer(s.L, src.data(), src.size(), "=many"), 0);
    EXPECT_EQ(kv::closure_of(s.L->top - 1)->proto->const_count, 70000);
    ASSERT_EQ(lua_pcall(s.L, 0, 2, 0), 0);
    for (int t : {-2, -1}) {
        EXPECT_EQ(lua_objlen(s.L, t), 70000u);
        for (int i : {1, 3, 65535, 65536, 65537, 69999, 70000}) {
            lua_rawgeti(s.L, t, i);
            if (i % 3 == 0)
                EXPECT_EQ(lua_tostring(s.L, -1), "s" + std::to_string(i));
            else
                EXPECT_EQ(lua_tointeger(s.L, -1), i * 7);
            lua_pop(s.L, 1);
        }
    }
}
