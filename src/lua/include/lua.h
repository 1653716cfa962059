// Public interface of the Lua engine (integer Lua 5.1 with rotables and
// light functions).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LUA_VERSION "Lua 5.1"
#define LUA_RELEASE "Lua 5.1.4"
// Four bytes, the escape character and then Lua, which mark the start of a precompiled chunk.
// Source text does not begin with the escape character.
#define LUA_SIGNATURE "\033Lua"

typedef struct lua_State lua_State;
// Numbers are 32-bit integers, so scripts have no fractions, and lua_Number and lua_Integer
// convert to each other without loss.
typedef int32_t lua_Number;
typedef int32_t lua_Integer;
typedef int (*lua_CFunction)(lua_State* L);
typedef const char* (*lua_Reader)(lua_State* L, void* ud, size_t* sz);
typedef int (*lua_Writer)(lua_State* L, const void* p, size_t sz, void* ud);
typedef void* (*lua_Alloc)(void* ud, void* ptr, size_t osize, size_t nsize);

// Passed as nresults to keep every result; the caller then finds their number from the change in
// lua_gettop.
#define LUA_MULTRET (-1)

// Pseudo-indices lie far below real negative stack indices. api_index treats anything above -10000
// as a stack position, so these values must stay out of a stack's reach.
#define LUA_REGISTRYINDEX (-10000)
#define LUA_ENVIRONINDEX (-10001)
#define LUA_GLOBALSINDEX (-10002)
// Counts down from the globals index: upvalue 1 is -10003 and upvalue 2 is -10004.
#define lua_upvalueindex(i) (LUA_GLOBALSINDEX - (i))

// lauxlib.h defines LUA_ERRFILE as LUA_ERRERR + 1, which is 6, so a status added after LUA_ERRERR
// would collide with it.
enum { LUA_OK = 0, LUA_YIELD = 1, LUA_ERRRUN = 2, LUA_ERRSYNTAX = 3, LUA_ERRMEM = 4, LUA_ERRERR = 5 };

// None, for an index that holds no value, lies below nil at 0. lua_isnoneornil depends on this
// when it tests for <= 0.
#define LUA_TNONE (-1)
#define LUA_TNIL 0
#define LUA_TBOOLEAN 1
// These numbers also index the table of per-type metatables that lua_setmetatable fills, so
// changing one means checking the code that uses it as an index.
#define LUA_TROTABLE 2
#define LUA_TLIGHTFUNCTION 3
#define LUA_TLIGHTUSERDATA 4
#define LUA_TNUMBER 5
#define LUA_TSTRING 6
#define LUA_TTABLE 7
#define LUA_TFUNCTION 8
#define LUA_TUSERDATA 9
#define LUA_TTHREAD 10

#define LUA_MINSTACK 20

// state
lua_State* lua_open(void);
lua_State* lua_newstate(lua_Alloc f, void* ud);
void lua_close(lua_State* L);
lua_State* lua_newthread(lua_State* L);
lua_CFunction lua_atpanic(lua_State* L, lua_CFunction panicf);

// stack
int lua_gettop(lua_State* L);
// Index 0 empties the frame, a positive one sets the height and a negative one counts from the
// top, where -1 changes nothing.
void lua_settop(lua_State* L, int idx);
void lua_pushvalue(lua_State* L, int idx);
void lua_remove(lua_State* L, int idx);
void lua_insert(lua_State* L, int idx);
void lua_replace(lua_State* L, int idx);
int lua_checkstack(lua_State* L, int sz);
void lua_xmove(lua_State* from, lua_State* to, int n);
// Gives `to` the native-call depth of `from`: a resume counts toward the
// depth of the thread that resumes.
void lua_setlevel(lua_State* from, lua_State* to);

// access
int lua_isnumber(lua_State* L, int idx);
int lua_isstring(lua_State* L, int idx);
int lua_iscfunction(lua_State* L, int idx);
int lua_isuserdata(lua_State* L, int idx);
int lua_type(lua_State* L, int idx);
const char* lua_typename(lua_State* L, int tp);
int lua_equal(lua_State* L, int idx1, int idx2);
int lua_rawequal(lua_State* L, int idx1, int idx2);
int lua_lessthan(lua_State* L, int idx1, int idx2);
lua_Number lua_tonumber(lua_State* L, int idx);
lua_Integer lua_tointeger(lua_State* L, int idx);
int lua_toboolean(lua_State* L, int idx);
// Converts a number in its slot, so the value's type changes from number to string. Do not use it
// on a key during a lua_next traversal unless the key is known to be a string.
const char* lua_tolstring(lua_State* L, int idx, size_t* len);
size_t lua_objlen(lua_State* L, int idx);
lua_CFunction lua_tocfunction(lua_State* L, int idx);
void* lua_touserdata(lua_State* L, int idx);
lua_State* lua_tothread(lua_State* L, int idx);
const void* lua_topointer(lua_State* L, int idx);

// push
void lua_pushnil(lua_State* L);
void lua_pushnumber(lua_State* L, lua_Number n);
void lua_pushinteger(lua_State* L, lua_Integer n);
void lua_pushlstring(lua_State* L, const char* s, size_t l);
void lua_pushstring(lua_State* L, const char* s);
const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp);
const char* lua_pushfstring(lua_State* L, const char* fmt, ...);
void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n);
void lua_pushboolean(lua_State* L, int b);
void lua_pushlightuserdata(lua_State* L, void* p);
// p is the address of a native function passed as a data pointer. Nothing is allocated for it, and
// it has neither upvalues nor an environment of its own.
void lua_pushlightfunction(lua_State* L, void* p);
void lua_pushrotable(lua_State* L, void* p);
int lua_pushthread(lua_State* L);

// get
void lua_gettable(lua_State* L, int idx);
void lua_getfield(lua_State* L, int idx, const char* k);
void lua_rawget(lua_State* L, int idx);
void lua_rawgeti(lua_State* L, int idx, int n);
void lua_createtable(lua_State* L, int narr, int nrec);
void* lua_newuserdata(lua_State* L, size_t sz);
int lua_getmetatable(lua_State* L, int objindex);
void lua_getfenv(lua_State* L, int idx);

// set
void lua_settable(lua_State* L, int idx);
void lua_setfield(lua_State* L, int idx, const char* k);
void lua_rawset(lua_State* L, int idx);
void lua_rawseti(lua_State* L, int idx, int n);
int lua_setmetatable(lua_State* L, int objindex);
int lua_setfenv(lua_State* L, int idx);

// calls
void lua_call(lua_State* L, int nargs, int nresults);
int lua_pcall(lua_State* L, int nargs, int nresults, int errfunc);
int lua_cpcall(lua_State* L, lua_CFunction func, void* ud);
// For a native function that calls back into Lua without nesting on the C
// stack: with the function and its nargs arguments pushed, the native
// function (or a continuation of it) ends with
//     return lua_callthen(L, nargs, nresults, then);
// The call runs as lua_call would run it (the same native level, the same
// errors), and then `then` runs as the native function's continuation, in
// its frame, with the nresults results on the top (all of them for
// LUA_MULTRET); it returns as the native function would: a count of
// results, or another lua_callthen. Nothing of the native function's C
// frame survives the call: its state must live in its stack slots.
int lua_callthen(lua_State* L, int nargs, int nresults, lua_CFunction then);
// Names the base library's pcall, xpcall and tostring: called from Lua
// with a Lua function (tostring: a value whose __tostring is one), the
// execution loop runs them itself, without nesting on the C stack (the
// functions still run as they are everywhere else).
void lua_setloopcalls(lua_CFunction pcall, lua_CFunction xpcall, lua_CFunction tostring);
// Names the coroutine library's resume and the function that wrap returns
// (a native closure over its coroutine), which the loop runs likewise.
void lua_setloopresume(lua_CFunction resume, lua_CFunction wrapped);
int lua_load(lua_State* L, lua_Reader reader, void* dt, const char* chunkname);
int lua_dump(lua_State* L, lua_Writer writer, void* data);

// coroutines
int lua_yield(lua_State* L, int nresults);
int lua_resume(lua_State* L, int narg);
int lua_status(lua_State* L);

// collector
#define LUA_GCSTOP 0
#define LUA_GCRESTART 1
#define LUA_GCCOLLECT 2
// LUA_GCCOUNT gives whole kilobytes and LUA_GCCOUNTB the bytes left over: 5000 bytes in use are
// reported as 4 and 904.
#define LUA_GCCOUNT 3
#define LUA_GCCOUNTB 4
#define LUA_GCSTEP 5
#define LUA_GCSETPAUSE 6
#define LUA_GCSETSTEPMUL 7
// The limit is passed and returned in kilobytes. The returned value can be higher than the one
// asked for when more memory than that is still in use.
#define LUA_GCSETMEMLIMIT 8
#define LUA_GCGETMEMLIMIT 9
int lua_gc(lua_State* L, int what, int data);

// miscellaneous
int lua_error(lua_State* L);
// Expects a key at the top, nil to begin with. It leaves the next key and its value, or removes
// the key and returns 0 at the end.
int lua_next(lua_State* L, int idx);
void lua_concat(lua_State* L, int n);
lua_Alloc lua_getallocf(lua_State* L, void** ud);

// Turns a count into a negative index: lua_pop(L, 2) becomes lua_settop(L, -3), which lowers the
// top by two.
#define lua_pop(L, n) lua_settop(L, -(n)-1)
#define lua_newtable(L) lua_createtable(L, 0, 0)
// The function is pushed first because lua_setglobal takes its value from the top of the stack.
#define lua_register(L, n, f) (lua_pushcfunction(L, (f)), lua_setglobal(L, (n)))
#define lua_pushcfunction(L, f) lua_pushcclosure(L, (f), 0)
#define lua_strlen(L, i) lua_objlen(L, (i))
#define lua_isfunction(L, n) (lua_type(L, (n)) == LUA_TFUNCTION)
#define lua_islightfunction(L, n) (lua_type(L, (n)) == LUA_TLIGHTFUNCTION)
// This macro and lua_isanytable may evaluate n twice, so the argument must have no side effects.
#define lua_isanyfunction(L, n) (lua_isfunction(L, n) || lua_islightfunction(L, n))
#define lua_istable(L, n) (lua_type(L, (n)) == LUA_TTABLE)
#define lua_isrotable(L, n) (lua_type(L, (n)) == LUA_TROTABLE)
#define lua_isanytable(L, n) (lua_istable(L, n) || lua_isrotable(L, n))
#define lua_islightuserdata(L, n) (lua_type(L, (n)) == LUA_TLIGHTUSERDATA)
#define lua_isnil(L, n) (lua_type(L, (n)) == LUA_TNIL)
#define lua_isboolean(L, n) (lua_type(L, (n)) == LUA_TBOOLEAN)
#define lua_isthread(L, n) (lua_type(L, (n)) == LUA_TTHREAD)
#define lua_isnone(L, n) (lua_type(L, (n)) == LUA_TNONE)
#define lua_isnoneornil(L, n) (lua_type(L, (n)) <= 0)
// The empty literal in front makes anything but a string literal fail to compile. sizeof counts
// the closing zero, hence the - 1, and zeros inside the literal are kept.
#define lua_pushliteral(L, s) lua_pushlstring(L, "" s, (sizeof(s) / sizeof(char)) - 1)
#define lua_setglobal(L, s) lua_setfield(L, LUA_GLOBALSINDEX, (s))
#define lua_getglobal(L, s) lua_getfield(L, LUA_GLOBALSINDEX, (s))
#define lua_tostring(L, i) lua_tolstring(L, (i), NULL)
#define lua_getregistry(L) lua_pushvalue(L, LUA_REGISTRYINDEX)
#define lua_getgccount(L) lua_gc(L, LUA_GCCOUNT, 0)

// debug interface
#define LUA_HOOKCALL 0
#define LUA_HOOKRET 1
#define LUA_HOOKLINE 2
#define LUA_HOOKCOUNT 3
#define LUA_HOOKTAILRET 4
// Each mask is one bit taken from the event number, giving 1, 2, 4 and 8, so masks can be combined
// with |.
#define LUA_MASKCALL (1 << LUA_HOOKCALL)
#define LUA_MASKRET (1 << LUA_HOOKRET)
#define LUA_MASKLINE (1 << LUA_HOOKLINE)
#define LUA_MASKCOUNT (1 << LUA_HOOKCOUNT)
#define LUA_IDSIZE 60

typedef struct lua_Debug lua_Debug;
typedef void (*lua_Hook)(lua_State* L, lua_Debug* ar);

int lua_getstack(lua_State* L, int level, lua_Debug* ar);
int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar);
const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n);
const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n);
const char* lua_getupvalue(lua_State* L, int funcindex, int n);
const char* lua_setupvalue(lua_State* L, int funcindex, int n);
int lua_sethook(lua_State* L, lua_Hook func, int mask, int count);
lua_Hook lua_gethook(lua_State* L);
int lua_gethookmask(lua_State* L);
int lua_gethookcount(lua_State* L);

struct lua_Debug {
    int event;
    const char* name;
    const char* namewhat;
    const char* what;
    const char* source;
    int currentline;
    int nups;
    int linedefined;
    int lastlinedefined;
    char short_src[LUA_IDSIZE];
    int i_ci;  // active call record (private)
};

// emergency collector modes
#define EGC_NOT_ACTIVE 0
// The modes are separate bits, so a failed allocation and the memory limit can both be chosen with
// 1 | 2.
#define EGC_ON_ALLOC_FAILURE 1
#define EGC_ON_MEM_LIMIT 2
#define EGC_ALWAYS 4
void legc_set_mode(lua_State* L, int mode, unsigned limit);
// The mode as set; the limit in bytes goes to *limit when limit is not null.
int legc_get_mode(lua_State* L, unsigned* limit);

#ifdef __cplusplus
}
#endif
