// The io library. Files are the runtime library's streams, so a path
// reaches whichever device the device manager finds for it ("/rom",
// "/mmc", ...) and the standard files are the console device.
//
// RAM use: the io table holds only its "__index" hook (it is its own
// metatable) and, once a program has reached them, stdin, stdout and
// stderr; the functions are found through the hook in the rotable
// iolib_funcs. A handle is a full userdata holding the
// stream, with the rotable flib ("FILE*" in the registry) as metatable.
// The default input and output (and the stderr handle, which keeps it
// alive) sit in the registry under integer keys that are the addresses of
// three of this library's functions: no reference number can equal them.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include "lauxlib.h"
#include "lualib.h"
#include "lrotable.h"

extern "C" int luaL_index(lua_State* L);

namespace {

constexpr const char* kHandleName = "FILE*";

struct Handle {
    FILE* file;  // null once closed
    int error;   // errno of the first failed write or flush, 0 none
};

int io_input(lua_State* L);
int io_output(lua_State* L);
int io_type(lua_State* L);

lua_Integer key_of(lua_CFunction f) { return lua_Integer(uint32_t(reinterpret_cast<uintptr_t>(f))); }
lua_Integer input_key() { return key_of(io_input); }
lua_Integer output_key() { return key_of(io_output); }
lua_Integer stderr_key() { return key_of(io_type); }

bool is_standard(FILE* f) { return f == stdin || f == stdout || f == stderr; }

// nil, "name: reason" (or the reason alone), errno; or true.
int push_result(lua_State* L, bool ok, const char* filename) {
    int err = errno;
    if (ok) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    if (filename)
        lua_pushfstring(L, "%s: %s", filename, strerror(err));
    else
        lua_pushstring(L, strerror(err));
    lua_pushinteger(L, err);
    return 3;
}

Handle* check_handle(lua_State* L, int narg) { return static_cast<Handle*>(luaL_checkudata(L, narg, kHandleName)); }

FILE* open_file_arg(lua_State* L, int narg) {
    Handle* h = check_handle(L, narg);
    if (!h->file) luaL_error(L, "attempt to use a closed file");
    return h->file;
}

// A closed handle first, so that a failing open leaves nothing to close.
Handle* new_handle(lua_State* L) {
    Handle* h = static_cast<Handle*>(lua_newuserdata(L, sizeof(Handle)));
    h->file = nullptr;
    h->error = 0;
    luaL_getmetatable(L, kHandleName);
    lua_setmetatable(L, -2);
    return h;
}

// The argument error names the function itself: called through pcall or
// as an iterator, the caller's code could not name it.
void open_or_argerror(lua_State* L, Handle* h, const char* name, const char* mode, const char* fname) {
    errno = 0;
    h->file = fopen(name, mode);
    if (!h->file) luaL_error(L, "bad argument #1 to '%s' (%s: %s)", fname, name, strerror(errno ? errno : ENOENT));
}

// "r", "w" or "a", then '+' and 'b' at most once each, in either order
// ("r+b" and "rb+" alike, as C takes them).
bool valid_mode(const char* m) {
    if (*m != 'r' && *m != 'w' && *m != 'a') return false;
    m++;
    bool plus = false, binary = false;
    for (; *m; m++) {
        if (*m == '+' && !plus)
            plus = true;
        else if (*m == 'b' && !binary)
            binary = true;
        else
            return false;
    }
    return true;
}

// A failed write or flush: its errno stays with the handle, so that the
// flush and close after it fail too (the runtime library may have dropped
// what its buffer held).
int write_failed(Handle* h) {
    const int err = errno ? errno : EIO;
    if (!h->error) h->error = err;
    return err;
}

// nil, message, errno for a handle whose writing failed earlier; or true.
int push_handle_result(lua_State* L, Handle* h, bool ok) {
    if (ok && h->error)
        errno = h->error;
    else if (!ok)
        write_failed(h);
    return push_result(L, ok && !h->error, nullptr);
}

void need_standard(lua_State* L, int io_index = 0);

// Pushes the default file under key (input_key or output_key), making the
// standard files first if they do not exist yet: only then is the entry nil.
void push_default(lua_State* L, lua_Integer key) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, key);
    if (!lua_isnil(L, -1)) return;
    lua_pop(L, 1);
    need_standard(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, key);
}

// The default file under key, which must still be open.
Handle* default_handle(lua_State* L, lua_Integer key, const char* what) {
    push_default(L, key);
    Handle* h = static_cast<Handle*>(lua_touserdata(L, -1));
    if (!h || !h->file) luaL_error(L, "standard %s file is closed", what);
    return h;
}

FILE* default_file(lua_State* L, lua_Integer key, const char* what) { return default_handle(L, key, what)->file; }

int close_handle(lua_State* L, int narg) {
    Handle* h = check_handle(L, narg);
    if (!h->file) return luaL_error(L, "attempt to use a closed file");
    if (is_standard(h->file)) {
        lua_pushnil(L);
        lua_pushliteral(L, "cannot close standard file");
        return 2;
    }
    errno = 0;
    bool ok = fclose(h->file) == 0;
    h->file = nullptr;
    return push_handle_result(L, h, ok);
}

// ---- reading ---------------------------------------------------------------
// Each reader pushes one value and says whether it read anything.

bool read_text_line(lua_State* L, FILE* f) {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    int c;
    size_t n = 0;
    while ((c = getc(f)) != EOF && c != '\n') {
        luaL_addchar(&b, c);
        n++;
    }
    luaL_pushresult(&b);
    return c == '\n' || n > 0;
}

bool read_count(lua_State* L, FILE* f, size_t count) {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    size_t total = 0;
    while (count > 0) {
        char* p = luaL_prepbuffer(&b);
        size_t want = count < LUAL_BUFFERSIZE ? count : LUAL_BUFFERSIZE;
        size_t got = fread(p, 1, want, f);
        luaL_addsize(&b, got);
        total += got;
        count -= got;
        if (got < want) break;
    }
    luaL_pushresult(&b);
    return total > 0;
}

bool read_all(lua_State* L, FILE* f) {
    read_count(L, f, SIZE_MAX);
    return true;  // at the end of the file, "*a" gives the empty string
}

bool read_integer(lua_State* L, FILE* f) {
    long v;
    if (fscanf(f, "%ld", &v) == 1) {
        lua_pushinteger(L, lua_Integer(v));
        return true;
    }
    lua_pushnil(L);
    return false;
}

bool at_end(lua_State* L, FILE* f) {
    int c = getc(f);
    ungetc(c, f);
    lua_pushliteral(L, "");
    return c != EOF;
}

// Reads the formats at first.. (a line when there are none); the first
// format that fails gives nil and ends the reading.
int read_formats(lua_State* L, FILE* f, int first) {
    int last = lua_gettop(L);
    clearerr(f);
    if (last < first) {
        if (!read_text_line(L, f)) {
            lua_pop(L, 1);
            lua_pushnil(L);
        }
        return ferror(f) ? push_result(L, false, nullptr) : 1;
    }
    luaL_checkstack(L, last - first + LUA_MINSTACK, "too many arguments");
    int n = first;
    for (; n <= last; n++) {
        bool ok;
        if (lua_type(L, n) == LUA_TNUMBER) {
            lua_Integer count = lua_tointeger(L, n);
            luaL_argcheck(L, count >= 0, n, "invalid count");
            ok = count == 0 ? at_end(L, f) : read_count(L, f, size_t(count));
        } else {
            const char* p = lua_tostring(L, n);
            luaL_argcheck(L, p && p[0] == '*', n, "invalid option");
            switch (p[1]) {
            case 'n': ok = read_integer(L, f); break;
            case 'l': ok = read_text_line(L, f); break;
            case 'a': ok = read_all(L, f); break;
            default: return luaL_argerror(L, n, "invalid format");
            }
        }
        if (ferror(f)) return push_result(L, false, nullptr);
        if (!ok) {
            lua_pop(L, 1);
            lua_pushnil(L);
            n++;
            break;
        }
    }
    return n - first;
}

int write_values(lua_State* L, Handle* h, int first) {
    FILE* f = h->file;
    int last = lua_gettop(L);
    bool ok = true;
    errno = 0;
    for (int i = first; i <= last; i++) {
        if (lua_type(L, i) == LUA_TNUMBER) {
            ok = fprintf(f, "%ld", long(lua_tointeger(L, i))) > 0 && ok;
        } else {
            size_t len;
            const char* s = luaL_checklstring(L, i, &len);
            ok = fwrite(s, 1, len, f) == len && ok;
        }
    }
    if (!ok) write_failed(h);
    return push_result(L, ok, nullptr);
}

// The iterator of lines(): upvalue 1 the handle, upvalue 2 whether to close
// it at the end.
int next_line(lua_State* L) {
    Handle* h = static_cast<Handle*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (!h->file) return luaL_error(L, "file is already closed");
    bool ok = read_text_line(L, h->file);
    if (ferror(h->file)) return luaL_error(L, "%s", strerror(errno));
    if (ok) return 1;
    if (lua_toboolean(L, lua_upvalueindex(2))) {
        lua_settop(L, 0);
        lua_pushvalue(L, lua_upvalueindex(1));
        close_handle(L, 1);
    }
    return 0;
}

void push_line_iterator(lua_State* L, int handle_index, bool close_at_end) {
    lua_pushvalue(L, handle_index);
    lua_pushboolean(L, close_at_end);
    lua_pushcclosure(L, next_line, 2);
}

// ---- io functions ----------------------------------------------------------

int io_close(lua_State* L) {
    if (lua_isnone(L, 1)) push_default(L, output_key());
    return close_handle(L, 1);
}

int flush_handle(lua_State* L, Handle* h) {
    errno = 0;
    return push_handle_result(L, h, fflush(h->file) == 0);
}

int io_flush(lua_State* L) { return flush_handle(L, default_handle(L, output_key(), "output")); }

// io.input / io.output: with a name, open it; with a handle, take it;
// either way return the current default.
int set_default(lua_State* L, lua_Integer key, const char* mode) {
    if (!lua_isnoneornil(L, 1)) {
        const char* name = lua_tostring(L, 1);
        if (name) {
            Handle* h = new_handle(L);
            open_or_argerror(L, h, name, mode, key == input_key() ? "input" : "output");
        } else {
            open_file_arg(L, 1);
            lua_pushvalue(L, 1);
        }
        need_standard(L);  // a later default stays what is set here
        lua_rawseti(L, LUA_REGISTRYINDEX, key);
    }
    push_default(L, key);
    return 1;
}

int io_input(lua_State* L) { return set_default(L, input_key(), "r"); }
int io_output(lua_State* L) { return set_default(L, output_key(), "w"); }

int io_lines(lua_State* L) {
    if (lua_isnoneornil(L, 1)) {
        lua_settop(L, 0);
        push_default(L, input_key());
        open_file_arg(L, 1);
        push_line_iterator(L, 1, false);
        return 1;
    }
    const char* name = luaL_checkstring(L, 1);
    Handle* h = new_handle(L);
    open_or_argerror(L, h, name, "r", "lines");
    push_line_iterator(L, lua_gettop(L), true);
    return 1;
}

int io_open(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    if (!valid_mode(mode)) return luaL_error(L, "bad argument #2 to 'open' (invalid mode)");
    Handle* h = new_handle(L);
    errno = 0;
    h->file = fopen(name, mode);
    if (!h->file) {
        if (errno == 0) errno = ENOENT;
        return push_result(L, false, name);
    }
    return 1;
}

int io_popen(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_optstring(L, 2, "r");
    return luaL_error(L, "'popen' not supported");
}

int io_read(lua_State* L) {
    FILE* f = default_file(L, input_key(), "input");
    lua_pop(L, 1);
    return read_formats(L, f, 1);
}

int io_tmpfile(lua_State* L) {
    Handle* h = new_handle(L);
    h->file = tmpfile();
    return h->file ? 1 : push_result(L, false, nullptr);
}

int io_type(lua_State* L) {
    luaL_checkany(L, 1);
    bool is_handle = false;
    if (lua_touserdata(L, 1) && lua_getmetatable(L, 1)) {
        luaL_getmetatable(L, kHandleName);
        is_handle = lua_rawequal(L, -1, -2);
        lua_pop(L, 2);
    }
    if (!is_handle)
        lua_pushnil(L);
    else if (static_cast<Handle*>(lua_touserdata(L, 1))->file)
        lua_pushliteral(L, "file");
    else
        lua_pushliteral(L, "closed file");
    return 1;
}

int io_write(lua_State* L) {
    Handle* h = default_handle(L, output_key(), "output");
    lua_pop(L, 1);
    return write_values(L, h, 1);
}

// ---- handle methods --------------------------------------------------------

int file_close(lua_State* L) { return close_handle(L, 1); }
int file_flush(lua_State* L) {
    open_file_arg(L, 1);
    return flush_handle(L, check_handle(L, 1));
}

int file_lines(lua_State* L) {
    open_file_arg(L, 1);
    push_line_iterator(L, 1, false);
    return 1;
}

int file_read(lua_State* L) { return read_formats(L, open_file_arg(L, 1), 2); }

int file_seek(lua_State* L) {
    static const char* const names[] = {"set", "cur", "end", nullptr};
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    FILE* f = open_file_arg(L, 1);
    int op = luaL_checkoption(L, 2, "cur", names);
    long offset = long(luaL_optinteger(L, 3, 0));
    if (fseek(f, offset, whence[op]) != 0) return push_result(L, false, nullptr);
    lua_pushinteger(L, lua_Integer(ftell(f)));
    return 1;
}

int file_setvbuf(lua_State* L) {
    static const char* const names[] = {"no", "full", "line", nullptr};
    static const int modes[] = {_IONBF, _IOFBF, _IOLBF};
    FILE* f = open_file_arg(L, 1);
    int op = luaL_checkoption(L, 2, nullptr, names);
    lua_Integer size = luaL_optinteger(L, 3, LUAL_BUFFERSIZE);
    return push_result(L, setvbuf(f, nullptr, modes[op], size_t(size)) == 0, nullptr);
}

int file_write(lua_State* L) {
    open_file_arg(L, 1);
    return write_values(L, check_handle(L, 1), 2);
}

// Collected handles close their files; the standard ones stay open.
int file_gc(lua_State* L) {
    Handle* h = check_handle(L, 1);
    if (h->file && !is_standard(h->file)) fclose(h->file);
    h->file = nullptr;
    return 0;
}

int file_tostring(lua_State* L) {
    Handle* h = check_handle(L, 1);
    if (h->file)
        lua_pushfstring(L, "file (%p)", static_cast<void*>(h->file));
    else
        lua_pushliteral(L, "file (closed)");
    return 1;
}

// The standard files come into being when a program first reaches one of
// them or a default file (io.stdout, io.write, io.read, io.lines(),
// io.input, io.output, io.close()), all three at once: a state that never
// uses them holds no handles (3 userdata of 32 bytes and 3 nodes of the io
// table, 144 bytes on the board). The stderr entry of the registry, set
// only here, says they exist. Their fields go into the io table, the one
// at io_index (its "__index" hook passes it) or the one in _LOADED while it
// is still this library's.
void add_standard(lua_State* L, int io_index, FILE* f, const char* name, lua_Integer key) {
    new_handle(L)->file = f;
    if (io_index != 0) {
        lua_pushvalue(L, -1);
        lua_setfield(L, io_index, name);
    }
    lua_rawseti(L, LUA_REGISTRYINDEX, key);
}

// This library's io table: its own metatable, with luaL_index as "__index"
// (not a table that merely has it as metatable).
bool is_io_table(lua_State* L, int idx) {
    if (!lua_istable(L, idx) || !lua_getmetatable(L, idx)) return false;
    bool ours = lua_rawequal(L, -1, idx);
    lua_pushliteral(L, "__index");
    lua_rawget(L, idx);
    ours = ours && lua_tocfunction(L, -1) == luaL_index;
    lua_pop(L, 2);
    return ours;
}

int io_table_index(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_getfield(L, -1, LUA_IOLIBNAME);
    lua_remove(L, -2);
    int top = lua_gettop(L);
    if (is_io_table(L, top)) return top;
    lua_pop(L, 1);
    return 0;
}

void need_standard(lua_State* L, int io_index) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, stderr_key());
    bool made = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (made) return;
    int top = lua_gettop(L);
    if (io_index == 0) io_index = io_table_index(L);
    add_standard(L, io_index, stdin, "stdin", input_key());
    add_standard(L, io_index, stdout, "stdout", output_key());
    add_standard(L, io_index, stderr, "stderr", stderr_key());
    lua_settop(L, top);
}

}  // namespace

LUA_ROTABLE(iolib_funcs) = {
    LRO_FUNC("close", io_close),
    LRO_FUNC("flush", io_flush),
    LRO_FUNC("input", io_input),
    LRO_FUNC("lines", io_lines),
    LRO_FUNC("open", io_open),
    LRO_FUNC("output", io_output),
    LRO_FUNC("popen", io_popen),
    LRO_FUNC("read", io_read),
    LRO_FUNC("tmpfile", io_tmpfile),
    LRO_FUNC("type", io_type),
    LRO_FUNC("write", io_write),
    LRO_END,
};

LUA_ROTABLE(flib) = {
    LRO_FUNC("close", file_close),
    LRO_FUNC("flush", file_flush),
    LRO_FUNC("lines", file_lines),
    LRO_FUNC("read", file_read),
    LRO_FUNC("seek", file_seek),
    LRO_FUNC("setvbuf", file_setvbuf),
    LRO_FUNC("write", file_write),
    LRO_FUNC("__gc", file_gc),
    LRO_FUNC("__tostring", file_tostring),
    LRO_ROT("__index", flib),
    LRO_END,
};

// The "__index" of the io table: its functions, from the rotable, and the
// standard files until they exist.
extern "C" int luaL_index(lua_State* L) {
    if (luaR_findfunction(L, iolib_funcs)) return 1;
    if (lua_type(L, 2) != LUA_TSTRING || !is_io_table(L, 1)) return 0;
    const char* key = lua_tostring(L, 2);
    if (strcmp(key, "stdin") != 0 && strcmp(key, "stdout") != 0 && strcmp(key, "stderr") != 0) return 0;
    need_standard(L, 1);
    lua_settop(L, 2);
    lua_rawget(L, 1);
    return 1;
}

extern "C" int luaopen_io(lua_State* L) {
    luaL_rometatable(L, kHandleName, const_cast<luaR_entry*>(flib));
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);  // the standard files come later (need_standard)
    lua_pushlightfunction(L, reinterpret_cast<void*>(luaL_index));
    lua_setfield(L, -2, "__index");
    lua_pushvalue(L, -1);
    lua_setmetatable(L, -2);  // its own metatable
    luaL_findtable(L, LUA_REGISTRYINDEX, "_LOADED", 1);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, LUA_IOLIBNAME);
    lua_pop(L, 1);
    lua_pushvalue(L, -1);
    lua_setglobal(L, LUA_IOLIBNAME);
    return 1;
}
