// The io library over the runtime library's streams: every fopen goes to
// the device manager, and the standard files are the console.
//
// The io table holds only stdin, stdout, stderr and "__index" and is its
// own metatable; its functions live in the rotable iolib_funcs and are
// found by the light function luaL_index. File handles are full userdata
// holding a FILE* (null once closed), with the rotable flib as metatable.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"
#include "lrotable.h"

namespace {

constexpr char FILEHANDLE[] = "FILE*";

int io_close(lua_State* L);
int io_flush(lua_State* L);
int io_write(lua_State* L);

// Registry keys of the default input, default output and stderr handles:
// the addresses of three library functions, as numbers. References made
// with luaL_ref are small positive integers, so these cannot collide.
int key_of(lua_CFunction f) { return int(intptr_t(f)); }
int io_input_key() { return key_of(io_close); }
int io_output_key() { return key_of(io_flush); }
int io_stderr_key() { return key_of(io_write); }

bool is_standard(FILE* f) { return f == stdin || f == stdout || f == stderr; }

int pushresult(lua_State* L, bool ok, const char* filename) {
    const int en = errno;  // calls below may change it
    if (ok) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    if (filename) lua_pushfstring(L, "%s: %s", filename, strerror(en));
    else lua_pushstring(L, strerror(en));
    lua_pushinteger(L, en);
    return 3;
}

FILE** tofilep(lua_State* L) { return static_cast<FILE**>(luaL_checkudata(L, 1, FILEHANDLE)); }

FILE* tofile(lua_State* L) {
    FILE** f = tofilep(L);
    if (*f == nullptr) luaL_error(L, "attempt to use a closed file");
    return *f;
}

// A new handle, closed until the caller stores a stream in it; created
// before the stream is opened so that an allocation failure leaks nothing.
FILE** newfile(lua_State* L) {
    FILE** pf = static_cast<FILE**>(lua_newuserdata(L, sizeof(FILE*)));
    *pf = nullptr;
    luaL_getmetatable(L, FILEHANDLE);
    lua_setmetatable(L, -2);
    return pf;
}

int aux_close(lua_State* L) {
    FILE** pf = tofilep(L);
    if (is_standard(*pf)) {
        lua_pushnil(L);
        lua_pushliteral(L, "cannot close standard file");
        return 2;
    }
    const bool ok = fclose(*pf) == 0;
    *pf = nullptr;
    return pushresult(L, ok, nullptr);
}

int io_close(lua_State* L) {
    if (lua_isnone(L, 1)) lua_rawgeti(L, LUA_REGISTRYINDEX, io_output_key());
    tofile(L);
    return aux_close(L);
}

int io_gc(lua_State* L) {
    FILE* f = *tofilep(L);
    if (f != nullptr && !is_standard(f)) aux_close(L);
    return 0;
}

int io_tostring(lua_State* L) {
    FILE* f = *tofilep(L);
    if (f == nullptr) lua_pushliteral(L, "file (closed)");
    else lua_pushfstring(L, "file (%p)", static_cast<void*>(f));
    return 1;
}

// Modes of fopen: r, w or a, an optional '+', then an optional 'b'. Other
// texts are refused before they reach the runtime library.
bool valid_mode(const char* mode) {
    if (*mode == '\0' || strchr("rwa", *mode++) == nullptr) return false;
    if (*mode == '+') mode++;
    if (*mode == 'b') mode++;
    return *mode == '\0';
}

int io_open(lua_State* L) {
    const char* filename = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    luaL_argcheck(L, valid_mode(mode), 2, "invalid mode");
    FILE** pf = newfile(L);
    *pf = fopen(filename, mode);
    return *pf == nullptr ? pushresult(L, false, filename) : 1;
}

int io_popen(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_optstring(L, 2, "r");
    return luaL_error(L, "'popen' not supported");
}

int io_tmpfile(lua_State* L) {
    FILE** pf = newfile(L);
    *pf = tmpfile();
    return *pf == nullptr ? pushresult(L, false, nullptr) : 1;
}

int io_type(lua_State* L) {
    luaL_checkany(L, 1);
    void* ud = lua_touserdata(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, FILEHANDLE);
    if (ud == nullptr || !lua_getmetatable(L, 1) || !lua_rawequal(L, -2, -1)) lua_pushnil(L);
    else if (*static_cast<FILE**>(ud) == nullptr) lua_pushliteral(L, "closed file");
    else lua_pushliteral(L, "file");
    return 1;
}

FILE* getiofile(lua_State* L, int key, const char* what) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, key);
    FILE* f = *static_cast<FILE**>(lua_touserdata(L, -1));
    if (f == nullptr) luaL_error(L, "standard %s file is closed", what);
    return f;
}

// io.input and io.output: with a name, open it; with a handle, take it;
// then return the current file.
int g_iofile(lua_State* L, int key, const char* mode) {
    if (!lua_isnoneornil(L, 1)) {
        const char* filename = lua_tostring(L, 1);
        if (filename) {
            FILE** pf = newfile(L);
            *pf = fopen(filename, mode);
            if (*pf == nullptr) {
                lua_pushfstring(L, "%s: %s", filename, strerror(errno));
                luaL_argerror(L, 1, lua_tostring(L, -1));
            }
        } else {
            tofile(L);
            lua_pushvalue(L, 1);
        }
        lua_rawseti(L, LUA_REGISTRYINDEX, key);
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, key);
    return 1;
}

int io_input(lua_State* L) { return g_iofile(L, io_input_key(), "r"); }
int io_output(lua_State* L) { return g_iofile(L, io_output_key(), "w"); }

// ---- reading ----------------------------------------------------------------

int io_readline(lua_State* L);

// Pushes the iterator of lines over the handle at idx; it closes the file
// at the end when toclose is set.
void aux_lines(lua_State* L, int idx, bool toclose) {
    lua_pushvalue(L, idx);
    lua_pushboolean(L, toclose);
    lua_pushcclosure(L, io_readline, 2);
}

int f_lines(lua_State* L) {
    tofile(L);
    aux_lines(L, 1, false);
    return 1;
}

int io_lines(lua_State* L) {
    if (lua_isnoneornil(L, 1)) {
        lua_settop(L, 0);
        lua_rawgeti(L, LUA_REGISTRYINDEX, io_input_key());
        return f_lines(L);
    }
    const char* filename = luaL_checkstring(L, 1);
    FILE** pf = newfile(L);
    *pf = fopen(filename, "r");
    if (*pf == nullptr) {
        lua_pushfstring(L, "%s: %s", filename, strerror(errno));
        luaL_argerror(L, 1, lua_tostring(L, -1));
    }
    aux_lines(L, lua_gettop(L), true);
    return 1;
}

// Numbers are integers: "%ld" through the runtime library.
bool read_number(lua_State* L, FILE* f) {
    long n;
    if (fscanf(f, "%ld", &n) == 1) {
        lua_pushinteger(L, lua_Integer(n));
        return true;
    }
    lua_pushnil(L);
    return false;
}

bool test_eof(lua_State* L, FILE* f) {
    const int c = getc(f);
    ungetc(c, f);
    lua_pushliteral(L, "");
    return c != EOF;
}

// Reads up to and without the line feed, in buffer-sized pieces (getc,
// so that zero bytes inside a line are kept).
bool read_line(lua_State* L, FILE* f) {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (;;) {
        char* p = luaL_prepbuffer(&b);
        size_t i = 0;
        int c = 0;
        while (i < LUAL_BUFFERSIZE && (c = getc(f)) != EOF && c != '\n') p[i++] = char(c);
        luaL_addsize(&b, i);
        if (c == '\n' || c == EOF) {
            luaL_pushresult(&b);
            return c == '\n' || lua_objlen(L, -1) > 0;
        }
    }
}

// Reads n bytes (all that is left when n is the largest size).
bool read_chars(lua_State* L, FILE* f, size_t n) {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    size_t rlen = LUAL_BUFFERSIZE;
    size_t nr;
    do {
        char* p = luaL_prepbuffer(&b);
        if (rlen > n) rlen = n;
        nr = fread(p, 1, rlen, f);
        luaL_addsize(&b, nr);
        n -= nr;
    } while (n > 0 && nr == rlen);
    luaL_pushresult(&b);
    return n == 0 || lua_objlen(L, -1) > 0;
}

int g_read(lua_State* L, FILE* f, int first) {
    int nargs = lua_gettop(L) - 1;
    clearerr(f);
    bool success;
    int n;
    if (nargs == 0) {
        success = read_line(L, f);
        n = first + 1;
    } else {
        luaL_checkstack(L, nargs + LUA_MINSTACK, "too many arguments");
        success = true;
        for (n = first; nargs-- && success; n++) {
            if (lua_type(L, n) == LUA_TNUMBER) {
                const lua_Integer l = lua_tointeger(L, n);
                luaL_argcheck(L, l >= 0, n, "invalid count");
                success = l == 0 ? test_eof(L, f) : read_chars(L, f, size_t(l));
            } else {
                const char* p = lua_tostring(L, n);
                luaL_argcheck(L, p && p[0] == '*', n, "invalid option");
                switch (p[1]) {
                case 'n': success = read_number(L, f); break;
                case 'l': success = read_line(L, f); break;
                case 'a':
                    read_chars(L, f, ~size_t(0));
                    success = true;
                    break;
                default: return luaL_argerror(L, n, "invalid format");
                }
            }
        }
    }
    if (ferror(f)) return pushresult(L, false, nullptr);
    if (!success) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    return n - first;
}

int io_read(lua_State* L) { return g_read(L, getiofile(L, io_input_key(), "input"), 1); }
int f_read(lua_State* L) { return g_read(L, tofile(L), 2); }

int io_readline(lua_State* L) {
    FILE* f = *static_cast<FILE**>(lua_touserdata(L, lua_upvalueindex(1)));
    if (f == nullptr) luaL_error(L, "file is already closed");
    const bool ok = read_line(L, f);
    if (ferror(f)) return luaL_error(L, "%s", strerror(errno));
    if (ok) return 1;
    if (lua_toboolean(L, lua_upvalueindex(2))) {
        lua_settop(L, 0);
        lua_pushvalue(L, lua_upvalueindex(1));
        aux_close(L);
    }
    return 0;
}

// ---- writing and positioning --------------------------------------------------

int g_write(lua_State* L, FILE* f, int arg) {
    int nargs = lua_gettop(L) - 1;
    bool ok = true;
    for (; nargs--; arg++) {
        if (lua_type(L, arg) == LUA_TNUMBER) {
            ok = ok && fprintf(f, "%ld", long(lua_tointeger(L, arg))) > 0;
        } else {
            size_t l;
            const char* s = luaL_checklstring(L, arg, &l);
            ok = ok && fwrite(s, 1, l, f) == l;
        }
    }
    return pushresult(L, ok, nullptr);
}

int io_write(lua_State* L) { return g_write(L, getiofile(L, io_output_key(), "output"), 1); }
int f_write(lua_State* L) { return g_write(L, tofile(L), 2); }

int f_seek(lua_State* L) {
    static const int mode[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    static const char* const modenames[] = {"set", "cur", "end", nullptr};
    FILE* f = tofile(L);
    const int op = luaL_checkoption(L, 2, "cur", modenames);
    const long offset = luaL_optlong(L, 3, 0);
    if (fseek(f, offset, mode[op]) != 0) return pushresult(L, false, nullptr);
    lua_pushinteger(L, lua_Integer(ftell(f)));
    return 1;
}

int f_setvbuf(lua_State* L) {
    static const int mode[] = {_IONBF, _IOFBF, _IOLBF};
    static const char* const modenames[] = {"no", "full", "line", nullptr};
    FILE* f = tofile(L);
    const int op = luaL_checkoption(L, 2, nullptr, modenames);
    const lua_Integer sz = luaL_optinteger(L, 3, LUAL_BUFFERSIZE);
    luaL_argcheck(L, sz >= 0, 3, "invalid size");
    return pushresult(L, setvbuf(f, nullptr, mode[op], size_t(sz)) == 0, nullptr);
}

int io_flush(lua_State* L) { return pushresult(L, fflush(getiofile(L, io_output_key(), "output")) == 0, nullptr); }
int f_flush(lua_State* L) { return pushresult(L, fflush(tofile(L)) == 0, nullptr); }

void createstdfile(lua_State* L, FILE* f, int key, const char* fname) {
    *newfile(L) = f;
    lua_pushvalue(L, -1);
    lua_rawseti(L, LUA_REGISTRYINDEX, key);
    lua_setfield(L, -2, fname);
}

}  // namespace

LUA_ROTABLE(iolib_funcs) = {
    LRO_FUNC("close", io_close),     LRO_FUNC("flush", io_flush),   LRO_FUNC("input", io_input),
    LRO_FUNC("lines", io_lines),     LRO_FUNC("open", io_open),     LRO_FUNC("output", io_output),
    LRO_FUNC("popen", io_popen),     LRO_FUNC("read", io_read),     LRO_FUNC("tmpfile", io_tmpfile),
    LRO_FUNC("type", io_type),       LRO_FUNC("write", io_write),   LRO_END};

LUA_ROTABLE(flib) = {
    LRO_FUNC("close", io_close),       LRO_FUNC("flush", f_flush),   LRO_FUNC("lines", f_lines),
    LRO_FUNC("read", f_read),          LRO_FUNC("seek", f_seek),     LRO_FUNC("setvbuf", f_setvbuf),
    LRO_FUNC("write", f_write),        LRO_FUNC("__gc", io_gc),      LRO_FUNC("__tostring", io_tostring),
    LRO_ROT("__index", flib),          LRO_END};

// The io table's __index: its functions are looked up in iolib_funcs.
extern "C" int luaL_index(lua_State* L) { return luaR_findfunction(L, iolib_funcs); }

namespace {
const luaL_Reg io_meta[] = {{"__index", luaL_index}, {nullptr, nullptr}};
}

extern "C" int luaopen_io(lua_State* L) {
    luaL_rometatable(L, FILEHANDLE, const_cast<luaR_entry*>(flib));
    lua_pop(L, 1);
    luaL_register_light(L, "io", io_meta);
    lua_pushvalue(L, -1);
    lua_setmetatable(L, -2);
    createstdfile(L, stdin, io_input_key(), "stdin");
    createstdfile(L, stdout, io_output_key(), "stdout");
    createstdfile(L, stderr, io_stderr_key(), "stderr");
    return 1;
}
