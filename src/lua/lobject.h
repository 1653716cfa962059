// Values and heap objects of the engine.
//
// A TValue is one word of payload plus an int tag: 8 bytes on the 32-bit
// targets. Tags above LUA_TNUMBER are collectable; that single comparison
// is what the collector, the barriers and every "is it an object" test use,
// so rotables and light functions are never marked, swept or freed.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <stdarg.h>
#include "lua.h"

typedef uint8_t lu_byte;
typedef uint32_t lu_mem;
typedef uint32_t Instruction;

// Internal tags beyond the public ones.
enum { LUA_TPROTO = 11, LUA_TUPVAL = 12 };

union GCObject;
struct TString;
struct Table;
struct Udata;
union Closure;
struct Proto;
struct UpVal;
struct luaR_entry;

union Value {
    GCObject* gc;
    void* p;
    lua_Number n;
    int b;
    lua_CFunction f;        // light function (tag 3)
    const luaR_entry* rt;   // rotable (tag 2)
};

struct TValue {
    Value value;
    int tt;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TValue) == 8, "a value is two words on the 32-bit targets");
#endif

// Every collectable object starts with this header. `marked` holds the
// collector's bits (lgc.h); in a thread bit 3 is the stack-pinned bit.
#define GC_HEADER GCObject* next; lu_byte tt; lu_byte marked

struct GCheader { GC_HEADER; };

struct TString {
    GC_HEADER;
    lu_byte reserved;   // 1-based index of a reserved word, 0 otherwise
    unsigned hash;
    size_t len;
    // the characters follow, then a terminating zero
};
inline const char* getstr(const TString* ts) { return reinterpret_cast<const char*>(ts + 1); }
inline char* getstr_w(TString* ts) { return reinterpret_cast<char*>(ts + 1); }

struct Udata {
    GC_HEADER;
    Table* metatable;   // a table or a rotable (luaR_isrotable tells)
    Table* env;
    size_t len;
    // the block follows, aligned as the header is
};
inline void* udata_block(Udata* u) { return u + 1; }

struct LocVar {
    TString* varname;
    int startpc;   // first instruction where the variable is active
    int endpc;     // first instruction where it is dead
};

enum { VARARG_HASARG = 1, VARARG_ISVARARG = 2, VARARG_NEEDSARG = 4 };

struct Proto {
    GC_HEADER;
    lu_byte nups;
    lu_byte numparams;
    lu_byte is_vararg;
    lu_byte maxstacksize;
    TValue* k;
    Instruction* code;
    Proto** p;
    int* lineinfo;
    LocVar* locvars;
    TString** upvalues;
    TString* source;
    int sizeupvalues;
    int sizek;
    int sizecode;
    int sizelineinfo;
    int sizep;
    int sizelocvars;
    int linedefined;
    int lastlinedefined;
    GCObject* gclist;
};

struct UpVal {
    GC_HEADER;          // while open, `next` links the thread's open upvalues, highest slot first
    TValue* v;          // the stack slot while open, &u.value once closed
    union {
        TValue value;   // closed
        struct {
            UpVal* prev;
            UpVal* next;
        } l;            // open: the state's list of every open upvalue
    } u;
};
inline UpVal* nextopen(const UpVal* uv) { return reinterpret_cast<UpVal*>(uv->next); }

#define CLOSURE_HEADER GC_HEADER; lu_byte isC; lu_byte nupvalues; GCObject* gclist; Table* env

struct CClosure {
    CLOSURE_HEADER;
    lua_CFunction f;
    TValue upvalue[1];
};

struct LClosure {
    CLOSURE_HEADER;
    Proto* p;
    UpVal* upvals[1];
};

union Closure {
    CClosure c;
    LClosure l;
};

inline size_t sizeCclosure(int n) { return offsetof(CClosure, upvalue) + sizeof(TValue) * (n > 0 ? n : 1); }
inline size_t sizeLclosure(int n) { return offsetof(LClosure, upvals) + sizeof(UpVal*) * (n > 0 ? n : 1); }

struct TKey {
    Value value;
    int tt;
    struct Node* nextkey;   // chain of colliding keys
};

struct Node {
    TValue val;
    TKey key;
};

struct Table {
    GC_HEADER;
    lu_byte flags;      // bit n set: metamethod n known to be absent
    lu_byte lsizenode;  // log2 of the node count
    Table* metatable;   // a table or a rotable
    TValue* array;
    Node* node;
    Node* lastfree;     // every free node lies below this one
    GCObject* gclist;
    int sizearray;
};

union GCObject {
    GCheader gch;
    TString ts;
    Udata u;
    Closure cl;
    Table h;
    Proto p;
    UpVal uv;
    struct lua_State* th_dummy;
};

// ---- tag tests and accessors --------------------------------------------
inline int ttype(const TValue* o) { return o->tt; }
inline bool ttisnil(const TValue* o) { return o->tt == LUA_TNIL; }
inline bool ttisnumber(const TValue* o) { return o->tt == LUA_TNUMBER; }
inline bool ttisstring(const TValue* o) { return o->tt == LUA_TSTRING; }
inline bool ttistable(const TValue* o) { return o->tt == LUA_TTABLE; }
inline bool ttisfunction(const TValue* o) { return o->tt == LUA_TFUNCTION; }
inline bool ttisboolean(const TValue* o) { return o->tt == LUA_TBOOLEAN; }
inline bool ttisuserdata(const TValue* o) { return o->tt == LUA_TUSERDATA; }
inline bool ttisthread(const TValue* o) { return o->tt == LUA_TTHREAD; }
inline bool ttislightuserdata(const TValue* o) { return o->tt == LUA_TLIGHTUSERDATA; }
inline bool ttisrotable(const TValue* o) { return o->tt == LUA_TROTABLE; }
inline bool ttislightfunction(const TValue* o) { return o->tt == LUA_TLIGHTFUNCTION; }
inline bool iscollectable(const TValue* o) { return o->tt > LUA_TNUMBER; }

inline GCObject* gcvalue(const TValue* o) { return o->value.gc; }
inline void* pvalue(const TValue* o) { return o->value.p; }
inline lua_Number nvalue(const TValue* o) { return o->value.n; }
inline int bvalue(const TValue* o) { return o->value.b; }
inline TString* rawtsvalue(const TValue* o) { return &o->value.gc->ts; }
inline const char* svalue(const TValue* o) { return getstr(rawtsvalue(o)); }
inline Udata* rawuvalue(const TValue* o) { return &o->value.gc->u; }
inline Closure* clvalue(const TValue* o) { return &o->value.gc->cl; }
inline Table* hvalue(const TValue* o) { return &o->value.gc->h; }
inline lua_State* thvalue(const TValue* o) { return reinterpret_cast<lua_State*>(o->value.gc); }
inline const luaR_entry* rvalue(const TValue* o) { return o->value.rt; }
inline lua_CFunction fvalue(const TValue* o) { return o->value.f; }
inline bool l_isfalse(const TValue* o) { return o->tt == LUA_TNIL || (o->tt == LUA_TBOOLEAN && o->value.b == 0); }

inline GCObject* obj2gco(void* p) { return static_cast<GCObject*>(p); }

inline void setnilvalue(TValue* o) { o->tt = LUA_TNIL; }
inline void setnvalue(TValue* o, lua_Number n) { o->value.n = n; o->tt = LUA_TNUMBER; }
inline void setbvalue(TValue* o, int b) { o->value.b = b; o->tt = LUA_TBOOLEAN; }
inline void setpvalue(TValue* o, void* p) { o->value.p = p; o->tt = LUA_TLIGHTUSERDATA; }
inline void setrvalue(TValue* o, const luaR_entry* r) { o->value.rt = r; o->tt = LUA_TROTABLE; }
inline void setfvalue(TValue* o, lua_CFunction f) { o->value.f = f; o->tt = LUA_TLIGHTFUNCTION; }
inline void setgcvalue(TValue* o, void* gc, int tt) { o->value.gc = static_cast<GCObject*>(gc); o->tt = tt; }
inline void setsvalue(lua_State*, TValue* o, TString* s) { setgcvalue(o, s, LUA_TSTRING); }
inline void sethvalue(lua_State*, TValue* o, Table* h) { setgcvalue(o, h, LUA_TTABLE); }
inline void setclvalue(lua_State*, TValue* o, Closure* c) { setgcvalue(o, c, LUA_TFUNCTION); }
inline void setuvalue(lua_State*, TValue* o, Udata* u) { setgcvalue(o, u, LUA_TUSERDATA); }
inline void setthvalue(lua_State*, TValue* o, lua_State* th) { setgcvalue(o, th, LUA_TTHREAD); }
inline void setptvalue(lua_State*, TValue* o, Proto* p) { setgcvalue(o, p, LUA_TPROTO); }
inline void setobj(lua_State*, TValue* d, const TValue* s) { *d = *s; }
#define setobj2s setobj
#define setobjs2s setobj
#define setobj2t setobj
#define setobj2n setobj

typedef TValue* StkId;

extern const TValue luaO_nilobject_;
#define luaO_nilobject (&luaO_nilobject_)

// ---- number rules (lnum.cpp) ----------------------------------------------
// Integer arithmetic of the language: wrap-around, floor division and modulo,
// integer power. `luaO_arith` is the single definition shared by the virtual
// machine and the constant folder; it returns 0 (and computes nothing) for a
// zero divisor so that the error is left to run time.
extern "C" lua_Number luai_ipow(lua_Number a, lua_Number b);
int luaO_arith(int op, lua_Number a, lua_Number b, lua_Number* res);
// Floor division: same signs give the truncated quotient, different signs
// one less when there is a remainder; INT_MIN / -1 wraps to INT_MIN. b != 0.
inline lua_Number luaO_div(lua_Number a, lua_Number b) {
    if (b == -1) return lua_Number(0u - uint32_t(a));
    lua_Number q = a / b;
    if ((a < 0) != (b < 0) && q * b != a) q -= 1;
    return q;
}
// Floor modulo: zero or the sign of b. b != 0.
inline lua_Number luaO_mod(lua_Number a, lua_Number b) {
    if (b == -1) return 0;
    lua_Number r = a % b;
    if (r != 0 && (a < 0) != (b < 0)) r += b;
    return r;
}
extern "C" int luaO_str2d(const char* s, lua_Number* result);
int luaO_fb2int(int x);
int luaO_int2fb(unsigned x);
int luaO_log2(unsigned x);
int luaO_rawequalObj(const TValue* a, const TValue* b);
const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp);
const char* luaO_pushfstring(lua_State* L, const char* fmt, ...);
void luaO_chunkid(char* out, const char* source, size_t bufflen);
// Writes the decimal text of n into buf (at least 12 bytes); returns its length.
int luaO_num2str(char* buf, lua_Number n);

