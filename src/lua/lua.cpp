// The stand-alone interpreter as a function: lua_main(argc, argv) creates a
// state, opens the libraries, runs the options, a script or the interactive
// prompt, closes the state and returns 0 or 1.
//
// Everything that runs Lua code does so inside lua_cpcall/lua_pcall, and
// the frames a Lua error can unwind through hold only plain C data.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"
#include "boot.h"
#include "linenoise.h"

namespace {

// Capacity of a prompt line handed to the line editor, terminator included.
constexpr int LINE_MAX_INPUT = 128;

constexpr char DEFAULT_PROMPT[] = "> ";
constexpr char DEFAULT_PROMPT2[] = ">> ";
constexpr char BANNER[] = LUA_RELEASE " (integer numbers, read-only libraries) on Kivo";

// Message prefix; null while the interactive prompt runs. It keeps the
// last non-empty argv[0] between calls of lua_main.
const char* progname = "lua";

struct MainArgs {
    int argc;
    char** argv;
    int status;
};

void print_usage() {
    fprintf(stderr,
            "usage: %s [options] [script [args]].\n"
            "Available options are:\n"
            "  -e stat  execute string 'stat'\n"
            "  -l name  require library 'name'\n"
            "  -m limit set memory limit. (units are in Kbytes)\n"
            "  -i       enter interactive mode after executing 'script'\n"
            "  -v       show version information\n"
            "  --       stop handling options\n"
            "  -        execute stdin and stop handling options\n",
            progname ? progname : "lua");
    fflush(stderr);
}

void print_message(const char* pname, const char* msg) {
    if (pname) fprintf(stderr, "%s: ", pname);
    fprintf(stderr, "%s\n", msg);
    fflush(stderr);
}

// Prints and pops the error on the stack top after a failed step.
int report(lua_State* L, int status) {
    if (status != 0 && !lua_isnil(L, -1)) {
        const char* msg = lua_tostring(L, -1);
        print_message(progname, msg ? msg : "(error object is not a string)");
        lua_pop(L, 1);
    }
    return status;
}

// Message handler of docall: adds a traceback when the debug library
// offers one (debug may be the rotable or a table a program put there).
int traceback(lua_State* L) {
    if (!lua_isstring(L, 1)) return 1;
    lua_getglobal(L, "debug");
    if (!lua_isanytable(L, -1)) {
        lua_pop(L, 1);
        return 1;
    }
    lua_getfield(L, -1, "traceback");
    if (!lua_isanyfunction(L, -1)) {
        lua_pop(L, 2);
        return 1;
    }
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

// Calls the function below its narg arguments with the traceback handler.
int docall(lua_State* L, int narg, bool clear) {
    const int base = lua_gettop(L) - narg;
    lua_pushcfunction(L, traceback);
    lua_insert(L, base);
    const int status = lua_pcall(L, narg, clear ? 0 : LUA_MULTRET, base);
    lua_remove(L, base);
    if (status != 0) lua_gc(L, LUA_GCCOLLECT, 0);
    return status;
}

void print_version() { print_message(nullptr, BANNER); }

int dochunk(lua_State* L, int status) {
    if (status == 0) status = docall(L, 0, true);
    return report(L, status);
}

int dofile(lua_State* L, const char* name) { return dochunk(L, luaL_loadfile(L, name)); }

int dostring(lua_State* L, const char* s, const char* name) {
    return dochunk(L, luaL_loadbuffer(L, s, strlen(s), name));
}

int dolibrary(lua_State* L, const char* name) {
    lua_getglobal(L, "require");
    lua_pushstring(L, name);
    return report(L, docall(L, 1, true));
}

// ---- interactive prompt --------------------------------------------------

// Pushes _PROMPT or _PROMPT2 and returns it as text, or the default when
// it is not convertible.
const char* push_prompt(lua_State* L, bool first) {
    lua_getglobal(L, first ? "_PROMPT" : "_PROMPT2");
    const char* p = lua_tostring(L, -1);
    return p != nullptr ? p : (first ? DEFAULT_PROMPT : DEFAULT_PROMPT2);
}

// A syntax error that ends at the end of the text: more lines may finish it.
bool incomplete(lua_State* L, int status) {
    if (status != LUA_ERRSYNTAX) return false;
    size_t len;
    const char* msg = lua_tolstring(L, -1, &len);
    constexpr char EOF_MARK[] = "'<eof>'";
    constexpr size_t MARK_LEN = sizeof EOF_MARK - 1;
    if (msg && len >= MARK_LEN && strcmp(msg + len - MARK_LEN, EOF_MARK) == 0) {
        lua_pop(L, 1);
        return true;
    }
    return false;
}

// Reads one line through the line editor and pushes it; false when the
// user ended input.
bool pushline(lua_State* L, bool first) {
    char buf[LINE_MAX_INPUT];
    // The prompt stays on the stack while the editor uses it.
    const char* prompt = push_prompt(L, first);
    const int n = linenoise_getline(LINENOISE_ID_LUA, buf, LINE_MAX_INPUT, prompt);
    lua_pop(L, 1);
    if (n < 0) return false;
    size_t len = strlen(buf);
    if (len > 0 && buf[len - 1] == '\n') buf[--len] = '\0';
    if (first && buf[0] == '=') {
        // joined in a C buffer, so the line costs one string, not three
        luaL_Buffer b;
        luaL_buffinit(L, &b);
        luaL_addstring(&b, "return ");
        luaL_addlstring(&b, buf + 1, len - 1);
        luaL_pushresult(&b);
    } else {
        lua_pushlstring(L, buf, len);
    }
    return true;
}

// Reads and compiles one statement, asking for more lines while it is
// incomplete. Returns -1 when input ended, else the load status with the
// function or the message on the stack top.
int loadline(lua_State* L) {
    lua_settop(L, 0);
    if (!pushline(L, true)) return -1;
    int status;
    for (;;) {
        size_t len;
        const char* text = lua_tolstring(L, 1, &len);
        status = luaL_loadbuffer(L, text, len, "=stdin");
        if (!incomplete(L, status)) break;
        if (!pushline(L, false)) {
            lua_settop(L, 0);
            return -1;
        }
        lua_pushliteral(L, "\n");
        lua_insert(L, -2);
        lua_concat(L, 3);
    }
    size_t len;
    const char* text = lua_tolstring(L, 1, &len);
    if (len > 0) linenoise_addhistory_entry(LINENOISE_ID_LUA, text);
    lua_remove(L, 1);
    return status;
}

void dotty(lua_State* L) {
    const char* saved = progname;
    progname = nullptr;
    int status;
    while ((status = loadline(L)) != -1) {
        if (status == 0) status = docall(L, 0, false);
        report(L, status);
        if (status == 0 && lua_gettop(L) > 0) {
            lua_getglobal(L, "print");
            lua_insert(L, 1);
            if (lua_pcall(L, lua_gettop(L) - 1, 0, 0) != 0) {
                const char* msg = lua_tostring(L, -1);
                lua_pushfstring(L, "error calling 'print' (%s)", msg ? msg : "(error object is not a string)");
                print_message(progname, lua_tostring(L, -1));
            }
        }
    }
    lua_settop(L, 0);
    fputs("\n", stdout);
    fflush(stdout);
    progname = saved;
}

// ---- options ----------------------------------------------------------------

struct Options {
    bool interactive, version, has_e;
    int script;  // index of the script word, 0 when there is none
};

// Scans argv; false on a malformed option list.
bool collect_args(char** argv, Options* o) {
    *o = Options{false, false, false, 0};
    int i;
    for (i = 1; argv[i] != nullptr; i++) {
        const char* a = argv[i];
        if (a[0] != '-') {
            o->script = i;
            return true;
        }
        switch (a[1]) {
        case '\0':  // "-": standard input
            o->script = i;
            return true;
        case '-':
            if (a[2] != '\0') return false;
            o->script = argv[i + 1] != nullptr ? i + 1 : 0;
            return true;
        case 'i':
            if (a[2] != '\0') return false;
            o->interactive = true;
            o->version = true;
            break;
        case 'v':
            if (a[2] != '\0') return false;
            o->version = true;
            break;
        case 'e':
        case 'l':
        case 'm':
            if (a[1] == 'e') o->has_e = true;
            if (a[2] == '\0') {
                i++;
                if (argv[i] == nullptr) return false;
            }
            break;
        default:
            return false;
        }
    }
    return true;
}

// The argument of -e, -l or -m: attached to the option or the next word.
const char* option_arg(char** argv, int* i) {
    const char* a = argv[*i] + 2;
    if (*a == '\0') a = argv[++*i];
    return a;
}

int runargs(lua_State* L, char** argv, int n) {
    for (int i = 1; i < n; i++) {
        if (argv[i] == nullptr || argv[i][0] != '-') continue;
        switch (argv[i][1]) {
        case 'e': {
            const char* chunk = option_arg(argv, &i);
            if (dostring(L, chunk, "=(command line)") != 0) return 1;
            break;
        }
        case 'l': {
            const char* name = option_arg(argv, &i);
            if (dolibrary(L, name) != 0) return 1;
            break;
        }
        case 'm': {
            const char* limit = option_arg(argv, &i);
            lua_gc(L, LUA_GCSETMEMLIMIT, atoi(limit));
            break;
        }
        default:
            break;
        }
    }
    return 0;
}

// Builds the global arg: arg[0] is the script, negative indices the words
// before it, positive ones its arguments. Returns how many arguments were
// pushed for the script's call.
int getargs(lua_State* L, char** argv, int argc, int s) {
    const int narg = argc - (s + 1);
    luaL_checkstack(L, narg + 3, "too many arguments to script");
    for (int i = s + 1; i < argc; i++) lua_pushstring(L, argv[i]);
    lua_createtable(L, narg, s + 1);
    for (int i = 0; i < argc; i++) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i - s);
    }
    lua_setglobal(L, "arg");
    return narg;
}

int handle_script(lua_State* L, char** argv, int argc, int s) {
    const int narg = getargs(L, argv, argc, s);
    const char* fname = argv[s];
    if (strcmp(fname, "-") == 0 && strcmp(argv[s - 1], "--") != 0) fname = nullptr;  // stdin
    int status = luaL_loadfile(L, fname);
    lua_insert(L, -(narg + 1));
    if (status == 0) status = docall(L, narg, false);
    else lua_pop(L, narg);
    return report(L, status);
}

int handle_luainit(lua_State* L) {
    const char* init = getenv("LUA_INIT");
    if (init == nullptr) return 0;
    if (init[0] == '@') return dofile(L, init + 1);
    return dostring(L, init, "=LUA_INIT");
}

int pmain(lua_State* L) {
    MainArgs* s = static_cast<MainArgs*>(lua_touserdata(L, 1));
    char** argv = s->argv;
    if (argv[0] != nullptr && argv[0][0] != '\0') progname = argv[0];
    lua_gc(L, LUA_GCSTOP, 0);
    luaL_openlibs(L);
    lua_gc(L, LUA_GCRESTART, 0);
    // the opening functions and their names are garbage now: a fresh state
    // starts from what the libraries keep
    lua_gc(L, LUA_GCCOLLECT, 0);
    s->status = handle_luainit(L);
    if (s->status != 0) return 0;
    Options o;
    if (!collect_args(argv, &o)) {
        print_usage();
        s->status = 1;
        return 0;
    }
    if (o.version) print_version();
    s->status = runargs(L, argv, o.script > 0 ? o.script : s->argc);
    if (s->status != 0) return 0;
    if (o.script > 0) {
        s->status = handle_script(L, argv, s->argc, o.script);
        if (s->status != 0) return 0;
    }
    if (o.interactive) {
        dotty(L);
    } else if (o.script == 0 && !o.has_e && !o.version) {
        print_version();
        dotty(L);
    }
    return 0;
}

}  // namespace

extern "C" int lua_main(int argc, char** argv) {
    lua_State* L = lua_open();
    if (L == nullptr) {
        print_message(argv[0], "cannot create state: not enough memory");
        return 1;
    }
    MainArgs s = {argc, argv, 0};
    const int status = lua_cpcall(L, pmain, &s);
    report(L, status);
    lua_close(L);
    return (status != 0 || s.status != 0) ? 1 : 0;
}
