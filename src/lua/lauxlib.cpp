// Auxiliary library: argument checks, buffers, references, loading, and
// registration of libraries into tables or rotables.
#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "lauxlib.h"
#include "lua.h"
#include "lrotable.h"

// Turns a relative index into an absolute one, so it stays valid after later pushes: with three
// values on the stack, -1 becomes 3 + (-1) + 1 = 3. Positive indices and pseudo-indices such as
// LUA_REGISTRYINDEX pass through unchanged.
#define abs_index(L, i) ((i) > 0 || (i) <= LUA_REGISTRYINDEX ? (i) : lua_gettop(L) + (i) + 1)

extern "C" {

// Asks the debug interface for the name of the running C function (level 0). With no active frame
// the message carries just the argument number.
int luaL_argerror(lua_State* L, int narg, const char* extramsg) {
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar)) return luaL_error(L, "bad argument #%d (%s)", narg, extramsg);
    lua_getinfo(L, "n", &ar);
    if (strcmp(ar.namewhat, "method") == 0) {
        // In a method call the object itself is argument 1, so the number is shifted to what the
        // script wrote: in obj:f(x), stack argument 2 is reported as #1. A result of 0 means that
        // self was the bad one.
        narg--;
        if (narg == 0) return luaL_error(L, "calling '%s' on bad self (%s)", ar.name, extramsg);
    }
    if (ar.name == nullptr) ar.name = "?";
    return luaL_error(L, "bad argument #%d to '%s' (%s)", narg, ar.name, extramsg);
}

int luaL_typerror(lua_State* L, int narg, const char* tname) {
    const char* msg = lua_pushfstring(L, "%s expected, got %s", tname, luaL_typename(L, narg));
    return luaL_argerror(L, narg, msg);
}

static void tag_error(lua_State* L, int narg, int tag) { luaL_typerror(L, narg, lua_typename(L, tag)); }

// Pushes exactly one string in either case, "source:line: " or an empty one, because luaL_error
// and luaB_error go on to concatenate it with the message.
void luaL_where(lua_State* L, int level) {
    lua_Debug ar;
    if (lua_getstack(L, level, &ar)) {
        lua_getinfo(L, "Sl", &ar);
        // A frame without line information, such as a C function, has no positive current line and
        // gets the empty prefix.
        if (ar.currentline > 0) {
            lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
            return;
        }
    }
    lua_pushliteral(L, "");
}

// Level 1 is the function that called the running C function, so the position points at the script
// line making the call. lua_error does not return; the int result lets callers write "return
// luaL_error(...)".
int luaL_error(lua_State* L, const char* fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    luaL_where(L, 1);
    lua_pushvfstring(L, fmt, argp);
    va_end(argp);
    lua_concat(L, 2);
    return lua_error(L);
}

// Returns the position of the argument in lst, which must end with a null pointer. A null def
// makes the argument mandatory; otherwise def stands in for an absent or nil one and is searched
// for in lst too.
int luaL_checkoption(lua_State* L, int narg, const char* def, const char* const lst[]) {
    const char* name = def ? luaL_optstring(L, narg, def) : luaL_checkstring(L, narg);
    for (int i = 0; lst[i]; i++)
        if (strcmp(lst[i], name) == 0) return i;
    return luaL_argerror(L, narg, lua_pushfstring(L, "invalid option '%s'", name));
}

// Leaves one value on the stack either way: the one already registered under tname (result 0) or a
// new table (result 1). Callers should fill in the table when the result is 1.
int luaL_newmetatable(lua_State* L, const char* tname) {
    lua_getfield(L, LUA_REGISTRYINDEX, tname);
    if (!lua_isnil(L, -1)) return 0;
    lua_pop(L, 1);
    lua_newtable(L);
    // lua_setfield pops what it stores, so a copy goes to the registry and the original stays for
    // the caller.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, tname);
    return 1;
}

int luaL_rometatable(lua_State* L, const char* tname, void* p) {
    lua_getfield(L, LUA_REGISTRYINDEX, tname);
    if (!lua_isnil(L, -1)) return 0;
    lua_pop(L, 1);
    lua_pushrotable(L, p);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, tname);
    return 1;
}

// Identifies the type by comparing the value's metatable for raw identity with the one registered
// under tname, so luaL_newmetatable or luaL_rometatable has to run with the same name first.
void* luaL_checkudata(lua_State* L, int ud, const char* tname) {
    void* p = lua_touserdata(L, ud);
    if (p != nullptr && lua_getmetatable(L, ud)) {
        lua_getfield(L, LUA_REGISTRYINDEX, tname);
        if (lua_rawequal(L, -1, -2)) {
            // Drops the registry entry and the metatable, leaving the stack as it was found. The
            // failing path needs no such cleanup because luaL_typerror raises an error.
            lua_pop(L, 2);
            return p;
        }
    }
    luaL_typerror(L, ud, tname);
    return nullptr;
}

void luaL_checkstack(lua_State* L, int space, const char* mes) {
    if (!lua_checkstack(L, space)) luaL_error(L, "stack overflow (%s)", mes);
}

void luaL_checktype(lua_State* L, int narg, int t) {
    if (lua_type(L, narg) != t) tag_error(L, narg, t);
}

void luaL_checkanyfunction(lua_State* L, int narg) {
    if (lua_type(L, narg) != LUA_TFUNCTION && lua_type(L, narg) != LUA_TLIGHTFUNCTION) {
        const char* msg = lua_pushfstring(L, "function or lightfunction expected, got %s", luaL_typename(L, narg));
        luaL_argerror(L, narg, msg);
    }
}

void luaL_checkanytable(lua_State* L, int narg) {
    if (lua_type(L, narg) != LUA_TTABLE && lua_type(L, narg) != LUA_TROTABLE) {
        const char* msg = lua_pushfstring(L, "table or rotable expected, got %s", luaL_typename(L, narg));
        luaL_argerror(L, narg, msg);
    }
}

void luaL_checkany(lua_State* L, int narg) {
    if (lua_type(L, narg) == LUA_TNONE) luaL_argerror(L, narg, "value expected");
}

const char* luaL_checklstring(lua_State* L, int narg, size_t* len) {
    const char* s = lua_tolstring(L, narg, len);
    if (!s) tag_error(L, narg, LUA_TSTRING);
    return s;
}

// An absent or nil argument yields def, which may be null; the length is then reported as 0. The
// result is not copied, so def must outlive its use by the caller.
const char* luaL_optlstring(lua_State* L, int narg, const char* def, size_t* len) {
    if (lua_isnoneornil(L, narg)) {
        if (len) *len = def ? strlen(def) : 0;
        return def;
    }
    return luaL_checklstring(L, narg, len);
}

lua_Number luaL_checknumber(lua_State* L, int narg) {
    lua_Number d = lua_tonumber(L, narg);
    // lua_tonumber gives 0 for a value that is not a number, so the type needs checking just for a
    // result of 0; other results are already proven numeric.
    if (d == 0 && !lua_isnumber(L, narg)) tag_error(L, narg, LUA_TNUMBER);
    return d;
}

lua_Number luaL_optnumber(lua_State* L, int narg, lua_Number def) { return luaL_opt(L, luaL_checknumber, narg, def); }
lua_Integer luaL_checkinteger(lua_State* L, int narg) { return luaL_checknumber(L, narg); }
lua_Integer luaL_optinteger(lua_State* L, int narg, lua_Integer def) { return luaL_opt(L, luaL_checkinteger, narg, def); }

// Pushes the field and returns 1, or returns 0 with the stack unchanged when there is no metatable
// or the field is nil. Callers rely on this to know whether there is something to pop.
int luaL_getmetafield(lua_State* L, int obj, const char* event) {
    if (!lua_getmetatable(L, obj)) return 0;
    lua_pushstring(L, event);
    lua_rawget(L, -2);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 2);
        return 0;
    }
    lua_remove(L, -2);
    return 1;
}

int luaL_callmeta(lua_State* L, int obj, const char* event) {
    // luaL_getmetafield pushes the handler before obj is copied as its argument, which would shift
    // a negative index by one.
    obj = abs_index(L, obj);
    if (!luaL_getmetafield(L, obj, event)) return 0;
    lua_pushvalue(L, obj);
    lua_call(L, 1, 1);
    return 1;
}

static int libsize(const luaL_Reg* l) {
    int size = 0;
    for (; l->name; l++) size++;
    return size;
}

// Expects nup upvalues on top of the stack and pops them at the end, leaving the library table on
// top. With a null libname, the table must already lie just below the upvalues.
void luaL_openlib(lua_State* L, const char* libname, const luaL_Reg* l, int nup, int ftype) {
    if (libname) {
        int size = libsize(l);
        luaL_findtable(L, LUA_REGISTRYINDEX, "_LOADED", 1);
        lua_getfield(L, -1, libname);
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            if (luaL_findtable(L, LUA_GLOBALSINDEX, libname, size) != nullptr)
                luaL_error(L, "name conflict for module '%s'", libname);
            // The stack is now _LOADED, new table, copy, so index -3 addresses _LOADED and the new
            // table stays on top.
            lua_pushvalue(L, -1);
            lua_setfield(L, -3, libname);
        }
        // Removes _LOADED, then moves the library table beneath the upvalues, where the loop below
        // expects it.
        lua_remove(L, -2);
        lua_insert(L, -(nup + 1));
    }
    for (; l->name; l++) {
        // The index stays at -nup because each push moves the next upvalue into that position, so
        // the copies keep their order.
        for (int i = 0; i < nup; i++) lua_pushvalue(L, -nup);
        if (ftype == LUA_USELIGHTFUNCTIONS) {
            void* p;
            lua_CFunction f = l->func;
            memcpy(&p, &f, sizeof p);
            lua_pushlightfunction(L, p);
        } else {
            lua_pushcclosure(L, l->func, nup);
        }
        // With nup = 2 the closure is at -1, the shared upvalues at -2 and -3, and the table at
        // -4, which is -(nup + 2).
        lua_setfield(L, -(nup + 2), l->name);
    }
    lua_pop(L, nup);
}

void luaL_register(lua_State* L, const char* libname, const luaL_Reg* l) { luaL_openlib(L, libname, l, 0, LUA_USECCLOSURES); }
void luaL_register_light(lua_State* L, const char* libname, const luaL_Reg* l) { luaL_openlib(L, libname, l, 0, LUA_USELIGHTFUNCTIONS); }

// Replaces plain text, not a Lua pattern; p must not be empty. The result stays on the stack, and
// the returned pointer is good only while that string is kept alive there.
const char* luaL_gsub(lua_State* L, const char* s, const char* p, const char* r) {
    const char* wild;
    size_t l = strlen(p);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while ((wild = strstr(s, p)) != nullptr) {
        luaL_addlstring(&b, s, size_t(wild - s));
        luaL_addstring(&b, r);
        s = wild + l;
    }
    luaL_addstring(&b, s);
    luaL_pushresult(&b);
    return lua_tostring(L, -1);
}

// Walks a dotted path such as "a.b.c" from the table at idx, creating missing levels. On success
// it returns null with the last table pushed; if a non-table value is in the way, it returns the
// rest of the path from that name and pushes nothing.
const char* luaL_findtable(lua_State* L, int idx, const char* fname, int szhint) {
    lua_pushvalue(L, idx);
    const char* e;
    do {
        e = strchr(fname, '.');
        if (e == nullptr) e = fname + strlen(fname);
        lua_pushlstring(L, fname, size_t(e - fname));
        lua_rawget(L, -2);
        if (lua_isnil(L, -1)) {
            const luaR_entry* rt = luaR_findglobal(fname, unsigned(e - fname));
            if (rt) {
                lua_pop(L, 1);
                lua_pushrotable(L, const_cast<luaR_entry*>(rt));
            }
        }
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            // An intermediate level is sized for the one child about to be added; szhint applies
            // to the last table alone.
            lua_createtable(L, 0, *e == '.' ? 1 : szhint);
            lua_pushlstring(L, fname, size_t(e - fname));
            lua_pushvalue(L, -2);
            lua_settable(L, -4);
        } else if (!lua_istable(L, -1) && !lua_isrotable(L, -1)) {
            lua_pop(L, 2);
            return fname;
        }
        // Drops the parent, so one slot is in use however deep the path goes.
        lua_remove(L, -2);
        fname = e + 1;
    } while (*e == '.');
    return nullptr;
}

// ---- string buffers: 128 bytes in the record, then pieces on the stack --

#define bufflen(B) ((size_t)((B)->p - (B)->buffer))
#define bufffree(B) ((size_t)(LUAL_BUFFERSIZE - bufflen(B)))
#define LIMIT (LUA_MINSTACK / 2)

// Moves pending characters into a Lua string on the stack and counts it in lvl. Returns 0 without
// pushing when nothing is pending, and callers use that to decide whether the stack changed.
static int emptybuffer(luaL_Buffer* B) {
    size_t l = bufflen(B);
    if (l == 0) return 0;
    lua_pushlstring(B->L, B->buffer, l);
    B->p = B->buffer;
    B->lvl++;
    return 1;
}

// Merges top pieces while the text gathered so far is longer than the piece below, or while too
// many pieces would remain. With lengths 100, 20, 30 (top last) and LIMIT not reached, 30 > 20
// merges into 50, 50 > 100 fails, and lvl goes from 3 to 2. This keeps stack use bounded without
// copying long strings for each small addition.
static void adjuststack(luaL_Buffer* B) {
    if (B->lvl > 1) {
        lua_State* L = B->L;
        int toget = 1;
        size_t toplen = lua_strlen(L, -1);
        do {
            size_t l = lua_strlen(L, -(toget + 1));
            if (B->lvl - toget + 1 >= LIMIT || toplen > l) {
                toplen += l;
                toget++;
            } else {
                break;
            }
        } while (toget < B->lvl);
        lua_concat(L, toget);
        B->lvl = B->lvl - toget + 1;
    }
}

// Flushes the record and returns its start, so LUAL_BUFFERSIZE bytes are free for writing. It may
// push and concatenate, so the buffer's pieces must be on top of the stack when it is called.
char* luaL_prepbuffer(luaL_Buffer* B) {
    if (emptybuffer(B)) adjuststack(B);
    return B->buffer;
}

void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l) {
    while (l--) luaL_addchar(B, *s++);
}

void luaL_addstring(luaL_Buffer* B, const char* s) { luaL_addlstring(B, s, strlen(s)); }

void luaL_pushresult(luaL_Buffer* B) {
    emptybuffer(B);
    lua_concat(B->L, B->lvl);
    B->lvl = 1;
}

// Takes the value on top of the stack, which must be a string or number, and appends it.
void luaL_addvalue(luaL_Buffer* B) {
    lua_State* L = B->L;
    size_t vl;
    const char* s = lua_tolstring(L, -1, &vl);
    if (vl <= bufffree(B)) {
        // The bytes are copied before the pop, since s belongs to the value on the stack.
        memcpy(B->p, s, vl);
        B->p += vl;
        lua_pop(L, 1);
    } else {
        // The flushed text comes before the value in the result, so it is inserted beneath it. The
        // value itself then becomes a piece, hence the further lvl++.
        if (emptybuffer(B)) lua_insert(L, -2);
        B->lvl++;
        adjuststack(B);
    }
}

void luaL_buffinit(lua_State* L, luaL_Buffer* B) {
    B->L = L;
    B->p = B->buffer;
    B->lvl = 0;
}

// ---- references ----------------------------------------------------------

#define FREELIST_REF 0

// Free slots form a linked list inside t: t[0] holds the first free ref and each free slot holds
// the next. After releasing 5 and then 3, t[0] = 3 and t[3] = 5, so the next call returns 3 and
// sets t[0] to 5. An empty list reads as 0, and the ref is then the table length plus one.
int luaL_ref(lua_State* L, int t) {
    t = abs_index(L, t);
    // Storing nil would leave the slot looking empty to lua_objlen, so nil gets a fixed ref and
    // takes no slot.
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return LUA_REFNIL;
    }
    lua_rawgeti(L, t, FREELIST_REF);
    int ref = (int)lua_tointeger(L, -1);
    lua_pop(L, 1);
    if (ref != 0) {
        lua_rawgeti(L, t, ref);
        lua_rawseti(L, t, FREELIST_REF);
    } else {
        ref = (int)lua_objlen(L, t);
        ref++;
    }
    lua_rawseti(L, t, ref);
    return ref;
}

// Negative refs, LUA_REFNIL among them, are ignored. Release a ref once: a second release would
// make the list point back at itself.
void luaL_unref(lua_State* L, int t, int ref) {
    if (ref >= 0) {
        t = abs_index(L, t);
        // The old head must be stored in the released slot before t[0] is overwritten, or the rest
        // of the list is lost.
        lua_rawgeti(L, t, FREELIST_REF);
        lua_rawseti(L, t, ref);
        lua_pushinteger(L, ref);
        lua_rawseti(L, t, FREELIST_REF);
    }
}

// ---- loading ---------------------------------------------------------------

typedef struct LoadF {
    // Nonzero until getF has delivered the newline that stands for a skipped first line.
    int extraline;
    FILE* f;
    char buff[LUAL_BUFFERSIZE];
} LoadF;

// Reader for lua_load. A null result ends the chunk; the returned block lives in LoadF and is
// overwritten by the next call.
static const char* getF(lua_State*, void* ud, size_t* size) {
    LoadF* lf = (LoadF*)ud;
    if (lf->extraline) {
        lf->extraline = 0;
        *size = 1;
        return "\n";
    }
    if (feof(lf->f)) return nullptr;
    *size = fread(lf->buff, 1, sizeof(lf->buff), lf->f);
    return *size > 0 ? lf->buff : nullptr;
}

static int errfile(lua_State* L, const char* what, int fnameindex) {
    // Read errno first, because the Lua calls below may change it.
    const char* serr = strerror(errno);
    // Skips the '@' or '=' that marks the kind of chunk name.
    const char* filename = lua_tostring(L, fnameindex) + 1;
    lua_pushfstring(L, "cannot %s %s: %s", what, filename, serr);
    lua_remove(L, fnameindex);
    return LUA_ERRFILE;
}

int luaL_loadfile(lua_State* L, const char* filename) {
    LoadF lf;
    // The chunk name is pushed here and stays put during loading, serving both lua_load and the
    // error messages.
    int fnameindex = lua_gettop(L) + 1;
    lf.extraline = 0;
    if (filename == nullptr) {
        lua_pushliteral(L, "=stdin");
        lf.f = stdin;
    } else {
        lua_pushfstring(L, "@%s", filename);
        lf.f = fopen(filename, "r");
        if (lf.f == nullptr) return errfile(L, "open", fnameindex);
    }
    int c = getc(lf.f);
    if (c == '#') {   // a first line starting with # is skipped
        lf.extraline = 1;
        while ((c = getc(lf.f)) != EOF && c != '\n') {
        }
        if (c == '\n') c = getc(lf.f);
    }
    if (c == LUA_SIGNATURE[0] && filename) {
        // A precompiled chunk must be read in binary mode. Reopening starts again at the
        // beginning, so the loop below searches for the signature anew, and no extra newline may
        // precede it. Standard input has no name to reopen and skips this.
        lf.f = freopen(filename, "rb", lf.f);
        if (lf.f == nullptr) return errfile(L, "reopen", fnameindex);
        while ((c = getc(lf.f)) != EOF && c != LUA_SIGNATURE[0]) {
        }
        lf.extraline = 0;
    }
    // Returns the character read ahead to the stream so that getF delivers it; pushing back EOF
    // has no effect.
    ungetc(c, lf.f);
    int status = lua_load(L, getF, &lf, lua_tostring(L, -1));
    // The error flag has to be fetched before fclose ends the stream's life.
    int readstatus = ferror(lf.f);
    if (filename) fclose(lf.f);
    if (readstatus) {
        // Discards what lua_load left, since a chunk from a failed read can't be used, and brings
        // the name back to the top.
        lua_settop(L, fnameindex);
        return errfile(L, "read", fnameindex);
    }
    lua_remove(L, fnameindex);
    return status;
}

typedef struct LoadS {
    const char* s;
    size_t size;
} LoadS;

// Hands over the whole buffer in one piece and zeroes size, so the next call reports the end.
// Empty input ends at once.
static const char* getS(lua_State*, void* ud, size_t* size) {
    LoadS* ls = (LoadS*)ud;
    if (ls->size == 0) return nullptr;
    *size = ls->size;
    ls->size = 0;
    return ls->s;
}

int luaL_loadbuffer(lua_State* L, const char* buff, size_t size, const char* name) {
    LoadS ls;
    ls.s = buff;
    ls.size = size;
    return lua_load(L, getS, &ls, name);
}

// The source text doubles as the chunk name, so messages can quote it.
int luaL_loadstring(lua_State* L, const char* s) { return luaL_loadbuffer(L, s, strlen(s), s); }

}  // extern "C"
