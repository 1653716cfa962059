// The interpreter front-end, lua_main: a command line's worth of options,
// a script with its arguments, and the interactive prompt, each run in a
// fresh state that is closed before returning. Lines come from the line
// editor (history 0), so the prompt has editing and recall, and the
// standard input always counts as a terminal. Ctrl+C on the console stops
// the code a protected call of kivo_pcall runs. A line that fills memory
// with data it keeps cannot wedge the prompt (lua_reserve.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "lua.h"
#include "lauxlib.h"
#include "lualib.h"
#include "linenoise.h"
#include "version.h"
#include "boot.h"
#include "platform.h"
#include "lua_reserve.h"

namespace {

constexpr int kLineMax = 128;  // what the line editor may fill, with its zero
constexpr const char* kPrompt = "> ";
constexpr const char* kContinuationPrompt = ">> ";
constexpr const char* kBanner = LUA_RELEASE " (32-bit integers, rotables) on Kivo " KIVO_STR_VERSION;
constexpr const char* kUsage =
    "usage: %s [options] [script [args]].\n"
    "Available options are:\n"
    "  -e stat  execute string 'stat'\n"
    "  -l name  require library 'name'\n"
    "  -m limit set memory limit. (units are in Kbytes)\n"
    "  -i       enter interactive mode after executing 'script'\n"
    "  -v       show version information\n"
    "  --       stop handling options\n"
    "  -        execute stdin and stop handling options\n";

// The prefix of messages; the last non-empty argv[0] seen, and null while
// the interactive prompt runs.
const char* progname = "lua";

struct MainArgs {
    int argc;
    char** argv;
    int status;  // of the last step; 0 is success
};

struct Options {
    bool interactive = false;
    bool version = false;
    bool has_e = false;
    int script = 0;  // index of the script word, 0 without one
};

void print_message(const char* prefix, const char* msg) {
    if (prefix) fprintf(stderr, "%s: ", prefix);
    fprintf(stderr, "%s\n", msg);
    fflush(stderr);
}

// The value at idx as text, or null when it has none. A number is
// formatted into buf (16 bytes), not converted on the stack, which would
// allocate: a report after a memory error must not need memory.
const char* message_text(lua_State* L, int idx, char* buf) {
    if (lua_type(L, idx) == LUA_TNUMBER) {
        snprintf(buf, 16, "%ld", static_cast<long>(lua_tointeger(L, idx)));
        return buf;
    }
    return lua_tostring(L, idx);
}

// Prints and pops the error value a failed step left.
int report(lua_State* L, int status) {
    if (status != 0 && !lua_isnil(L, -1)) {
        char number[16];
        const char* msg = message_text(L, -1, number);
        print_message(progname, msg ? msg : "(error object is not a string)");
        lua_pop(L, 1);
    }
    return status;
}

void print_banner() {
    fprintf(stderr, "%s\n", kBanner);
    fflush(stderr);
}

// Message handler of every protected call: a text gets the traceback of
// the debug library, if that is still there.
int add_traceback(lua_State* L) {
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

// ---- Ctrl+C ----------------------------------------------------------------

// The state that a console break stops; null while no program runs.
lua_State* volatile break_state;

// Raises at the next instruction, and again at every later one until the
// outermost kivo_pcall returns: a pcall inside the program that catches the
// error cannot keep the program running. The message names the line that
// was running (level 0: a hook has no frame of its own).
void stop_hook(lua_State* L, lua_Debug*) {
    luaL_where(L, 0);
    lua_pushliteral(L, "interrupted!");
    lua_concat(L, 2);
    lua_error(L);
}

// Interrupt context: only sets the hook, which the interpreter runs before
// its next instruction (a native function running long is stopped when it
// returns to Lua).
void on_console_break() {
    if (lua_State* L = break_state) lua_sethook(L, stop_hook, LUA_MASKCOUNT, 1);
}

// Calls the function below its narg arguments; keeps its results unless
// told to drop them. A failure is followed by a full collection, which
// gives back what the failed step held.
int docall(lua_State* L, int narg, bool drop_results) {
    int base = lua_gettop(L) - narg;
    lua_pushlightfunction(L, reinterpret_cast<void*>(add_traceback));
    lua_insert(L, base);
    int status = kivo_pcall(L, narg, drop_results ? 0 : LUA_MULTRET, base);
    lua_remove(L, base);
    if (status != 0) lua_gc(L, LUA_GCCOLLECT, 0);
    return status;
}

int run_loaded(lua_State* L, int status) {
    if (status == 0) status = docall(L, 0, true);
    return report(L, status);
}

int run_string(lua_State* L, const char* text, const char* name) {
    return run_loaded(L, luaL_loadbuffer(L, text, strlen(text), name));
}

int run_file(lua_State* L, const char* name) { return run_loaded(L, luaL_loadfile(L, name)); }

int run_require(lua_State* L, const char* name) {
    lua_getglobal(L, "require");
    lua_pushstring(L, name);
    return report(L, docall(L, 1, true));
}

// Fills opts from argv; false for a malformed list.
bool scan_options(char** argv, Options* opts) {
    if (!argv[0]) return true;  // an empty vector: no options, no script
    for (int i = 1; argv[i]; i++) {
        const char* word = argv[i];
        if (word[0] != '-') {
            opts->script = i;
            return true;
        }
        switch (word[1]) {
        case '\0':  // "-": the standard input is the script
            opts->script = i;
            return true;
        case '-':
            if (word[2] != '\0') return false;
            opts->script = argv[i + 1] ? i + 1 : 0;
            return true;
        case 'i':
            if (word[2] != '\0') return false;
            opts->interactive = opts->version = true;
            break;
        case 'v':
            if (word[2] != '\0') return false;
            opts->version = true;
            break;
        case 'e':
        case 'l':
        case 'm':
            if (word[1] == 'e') opts->has_e = true;
            if (word[2] == '\0' && !argv[++i]) return false;  // the value is the next word
            break;
        default: return false;
        }
    }
    opts->script = 0;
    return true;
}

// Runs -e, -l and -m in order, up to the word at `end`.
int run_options(lua_State* L, char** argv, int end) {
    for (int i = 1; i < end; i++) {
        const char* word = argv[i];
        if (word[0] != '-') continue;
        char option = word[1];
        if (option != 'e' && option != 'l' && option != 'm') continue;
        const char* value = word[2] != '\0' ? word + 2 : argv[++i];
        int status = 0;
        if (option == 'e') {
            status = run_string(L, value, "=(command line)");
        } else if (option == 'l') {
            status = run_require(L, value);
        } else {
            lua_gc(L, LUA_GCSETMEMLIMIT, atoi(value));
        }
        if (status != 0) return status;
    }
    return 0;
}

// arg[i - script] = argv[i]; the script's own words become its arguments.
int run_script(lua_State* L, int argc, char** argv, int script) {
    int nargs = argc - script - 1;
    luaL_checkstack(L, nargs + 3, "too many arguments to script");
    for (int i = script + 1; i < argc; i++) lua_pushstring(L, argv[i]);
    lua_createtable(L, nargs, script + 1);
    for (int i = 0; i < argc; i++) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i - script);
    }
    lua_setglobal(L, "arg");
    const char* name = argv[script];
    if (strcmp(name, "-") == 0 && strcmp(argv[script - 1], "--") != 0) name = nullptr;
    int status = luaL_loadfile(L, name);
    lua_insert(L, -(nargs + 1));
    if (status == 0)
        status = docall(L, nargs, false);
    else
        lua_pop(L, nargs);
    return report(L, status);
}

// ---- the prompt's own steps ------------------------------------------------

// Runs one of the prompt's own steps (a status; a failure leaves its
// message on the top) and, when it failed for memory, runs it once more
// with the reserve (lua_reserve.h).
template <class Step>
int prompt_step(lua_State* L, Step step) {
    int status = step();
    prompt_reserve::LimitRaise r;
    if (status == LUA_ERRMEM && prompt_reserve::give(L, &r)) {
        lua_pop(L, 1);
        status = step();
        prompt_reserve::give_end(L, r);
    }
    return status;
}

// ---- the prompt ------------------------------------------------------------

// One line from the editor, with room before it for "return " in place of
// a leading '='.
constexpr char kReturn[] = "return ";
constexpr size_t kShift = sizeof kReturn - 2;
struct Line {
    char buf[kShift + kLineMax];
    const char* text;
    size_t len;
};

// Pushes the prompt global (step of get_line).
int prompt_global(lua_State* L) {
    lua_getglobal(L, static_cast<const char*>(lua_touserdata(L, 1)));
    return 1;
}

// Reads the next line, or returns false when input ended (Ctrl+Z). A
// first line "=expr" becomes "return expr". Nothing here allocates in the
// state: a number prompt is formatted into a buffer of its own.
bool get_line(lua_State* L, bool first, Line* line) {
    lua_pushlightfunction(L, reinterpret_cast<void*>(prompt_global));
    lua_pushlightuserdata(L, const_cast<char*>(first ? "_PROMPT" : "_PROMPT2"));
    const char* prompt = nullptr;
    char number[16];
    if (lua_pcall(L, 1, 1, 0) == 0) {
        if (lua_type(L, -1) == LUA_TSTRING) {
            prompt = lua_tostring(L, -1);
        } else if (lua_type(L, -1) == LUA_TNUMBER) {
            snprintf(number, sizeof number, "%ld", static_cast<long>(lua_tointeger(L, -1)));
            prompt = number;
        }
    }
    if (!prompt) prompt = first ? kPrompt : kContinuationPrompt;
    char* text = line->buf + kShift;
    int got = linenoise_getline(LINENOISE_ID_LUA, text, kLineMax, prompt);
    lua_pop(L, 1);  // the prompt's string lived while the editor showed it
    if (got == -1) return false;
    size_t len = strlen(text);
    if (len > 0 && text[len - 1] == '\n') text[--len] = '\0';
    if (first && text[0] == '=') {
        memcpy(line->buf, kReturn, sizeof kReturn - 1);
        text = line->buf;
        len += kShift;
    }
    line->text = text;
    line->len = len;
    return true;
}

// Steps of read_statement: the line as a string; the text so far, a
// newline and the line.
int line_string(lua_State* L) {
    const Line* line = static_cast<const Line*>(lua_touserdata(L, 1));
    lua_pushlstring(L, line->text, line->len);
    return 1;
}

int line_join(lua_State* L) {
    const Line* line = static_cast<const Line*>(lua_touserdata(L, 2));
    lua_settop(L, 1);
    lua_pushliteral(L, "\n");
    lua_pushlstring(L, line->text, line->len);
    lua_concat(L, 3);
    return 1;
}

// A syntax error at the end of the text means the statement goes on.
bool incomplete(lua_State* L, int status) {
    if (status != LUA_ERRSYNTAX) return false;
    size_t len;
    const char* msg = lua_tolstring(L, -1, &len);
    static constexpr char kAtEnd[] = "'<eof>'";
    constexpr size_t kAtEndLen = sizeof kAtEnd - 1;
    if (len < kAtEndLen || strcmp(msg + len - kAtEndLen, kAtEnd) != 0) return false;
    lua_pop(L, 1);
    return true;
}

// Reads and compiles one statement, over as many lines as it takes.
// Returns the load status, or -1 when input ended. A statement of one line
// is compiled from the line's buffer and leaves nil at 1; one of several
// leaves its whole text at 1 as a string. The function or the error
// message goes to 2.
int read_statement(lua_State* L, Line* line) {
    lua_settop(L, 0);
    if (!get_line(L, true, line)) return -1;
    lua_pushnil(L);
    int status = prompt_step(L, [&] { return luaL_loadbuffer(L, line->text, line->len, "=stdin"); });
    if (!incomplete(L, status)) return status;
    status = prompt_step(L, [&] {
        lua_pushlightfunction(L, reinterpret_cast<void*>(line_string));
        lua_pushlightuserdata(L, line);
        return lua_pcall(L, 1, 1, 0);
    });
    if (status != 0) return status;
    lua_replace(L, 1);
    for (;;) {
        if (!get_line(L, false, line)) return -1;
        status = prompt_step(L, [&] {
            lua_pushlightfunction(L, reinterpret_cast<void*>(line_join));
            lua_pushvalue(L, 1);
            lua_pushlightuserdata(L, line);
            return lua_pcall(L, 2, 1, 0);
        });
        if (status != 0) return status;
        lua_replace(L, 1);
        size_t len;
        const char* text = lua_tolstring(L, 1, &len);
        status = prompt_step(L, [&] { return luaL_loadbuffer(L, text, len, "=stdin"); });
        if (!incomplete(L, status)) return status;
    }
}

// The statement's text as one entry of the prompt's history.
void remember(lua_State* L, const Line& line) {
    const char* text = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : line.text;
    if (text[0] != '\0') linenoise_addhistory_entry(LINENOISE_ID_LUA, text);
}

// Calls print with the results above the function slot `base`.
void print_results(lua_State* L, int base) {
    if (lua_gettop(L) < base) return;
    lua_getglobal(L, "print");
    lua_insert(L, base);
    if (lua_pcall(L, lua_gettop(L) - base, 0, 0) != 0) {
        char number[16];
        const char* why = message_text(L, -1, number);
        fprintf(stderr, "error calling 'print' (%s)\n", why ? why : "(error object is not a string)");
        fflush(stderr);
        lua_pop(L, 1);
    }
}

void interactive(lua_State* L) {
    const char* saved = progname;
    progname = nullptr;
    int status;
    Line line;
    while ((status = read_statement(L, &line)) != -1) {
        // The history entry takes heap of its own: while the block is out,
        // it waits until the line has run and the block is back.
        bool deferred = !prompt_reserve::take();
        if (!deferred) {
            remember(L, line);
            lua_pushnil(L);  // the text is garbage from here
            lua_replace(L, 1);
        }
        if (status == 0) {
            prompt_reserve::RunBound bound;
            prompt_reserve::bound_begin(L, &bound);
            status = docall(L, 0, false);
            if (status == 0) print_results(L, 2);
            prompt_reserve::bound_end(L, bound);
        }
        report(L, status);
        if (!prompt_reserve::held()) {
            lua_gc(L, LUA_GCCOLLECT, 0);
            if (prompt_reserve::take() && deferred) remember(L, line);
        }
    }
    lua_settop(L, 0);
    fputs("\n", stdout);
    fflush(stdout);
    progname = saved;
}

int protected_main(lua_State* L) {
    MainArgs* m = static_cast<MainArgs*>(lua_touserdata(L, 1));
    char** argv = m->argv;
    if (argv[0] && argv[0][0]) progname = argv[0];
    lua_gc(L, LUA_GCSTOP, 0);
    luaL_openlibs(L);
    lua_gc(L, LUA_GCRESTART, 0);
    // what opening left behind (the opening closures, their names) is
    // garbage: give it back before the first line runs
    lua_gc(L, LUA_GCCOLLECT, 0);
    if (const char* init = getenv("LUA_INIT")) {
        m->status = init[0] == '@' ? run_file(L, init + 1) : run_string(L, init, "=LUA_INIT");
        if (m->status != 0) return 0;
    }
    Options opts;
    if (!scan_options(argv, &opts)) {
        fprintf(stderr, kUsage, progname);
        fflush(stderr);
        m->status = 1;
        return 0;
    }
    if (opts.version) print_banner();
    // The prompt's reserve is held from here when a prompt follows, so a
    // script or -e that fills memory leaves the prompt its room.
    bool prompt_follows = opts.interactive || (opts.script == 0 && !opts.has_e && !opts.version);
    if (prompt_follows) prompt_reserve::take();
    m->status = run_options(L, argv, opts.script > 0 ? opts.script : m->argc);
    if (m->status != 0) return 0;
    if (opts.script > 0) {
        m->status = run_script(L, m->argc, argv, opts.script);
        if (m->status != 0) return 0;
    }
    if (opts.interactive) {
        interactive(L);
    } else if (!prompt_follows) {
        return 0;
    } else {
        print_banner();
        interactive(L);
    }
    return 0;
}

}  // namespace

extern "C" int kivo_pcall(lua_State* L, int nargs, int nresults, int errfunc) {
    lua_State* outer = break_state;
    break_state = L;
    cmn_console_break_set(on_console_break);
    int status = lua_pcall(L, nargs, nresults, errfunc);
    // No break can set the hook once the handler is gone; an outer call
    // keeps a pending stop, so it ends too.
    cmn_console_break_set(outer ? on_console_break : nullptr);
    break_state = outer;
    if (!outer && lua_gethook(L) == stop_hook) lua_sethook(L, nullptr, 0, 0);
    return status;
}

extern "C" int lua_main(int argc, char** argv) {
    lua_State* L = lua_open();
    if (!L) {
        print_message(argv[0], "cannot create state: not enough memory");
        return 1;
    }
    MainArgs m{argc, argv, 0};
    // A light function, not lua_cpcall's closure: the session runs inside
    // this call, and a closure would hold heap for all of it.
    lua_pushlightfunction(L, reinterpret_cast<void*>(protected_main));
    lua_pushlightuserdata(L, &m);
    void* outer = prompt_reserve::detach();
    int status = lua_pcall(L, 1, 0, 0);
    report(L, status);
    prompt_reserve::reattach(outer);
    lua_close(L);
    return (status != 0 || m.status != 0) ? 1 : 0;
}
