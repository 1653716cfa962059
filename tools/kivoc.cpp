// kivoc: the host's chunk compiler. Compiles Lua source files (or converts
// precompiled chunks) into ".lc" chunks for this board or for another
// target, with the engine the board runs.
//
//   kivoc [options] file...
//
// Each input becomes one chunk; without -o, "name.lua" is written to
// "name.lc" (any other name gets ".lc" appended), and the input "-"
// (standard input) is written to standard output.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include "lauxlib.h"
#include "lua.h"
#include "chunk/chunk.h"

namespace {

const char* const kUsage =
    "usage: kivoc [options] file...\n"
    "Compiles Lua source (or a precompiled chunk) into a precompiled chunk.\n"
    "  -o FILE           write to FILE (one input only; \"-\" is standard output)\n"
    "  -s                strip debug information (line numbers, local and upvalue names)\n"
    "  -p                only check the input, write nothing\n"
    "  --little-endian   multi-byte fields least significant byte first (default)\n"
    "  --big-endian      multi-byte fields most significant byte first\n"
    "  --int=N           bytes of an int field: 1, 2, 4 (default) or 8\n"
    "  --size=N          bytes of a string size field: 1, 2, 4 (default) or 8\n"
    "  --number=N        bytes of a number: 1, 2, 4 (default) or 8 integers, 4 or 8 floats\n"
    "  --float           numbers as IEEE floating point (--number=4 single, 8 double)\n"
    "  --fpa             8-byte doubles with their 32-bit halves exchanged (old ARM FPA)\n"
    "  -v                show the version\n"
    "  -h                show this text\n"
    "  --                end of options\n"
    "The default target is this board: little-endian, 4-byte fields, 4-byte integers.\n";

struct Options {
    const char* output = nullptr;
    // These flags are ints rather than bools; strip is handed on unchanged to luaU_dump_function.
    int strip = 0;
    int parse_only = 0;
    // Positional initializer, so it depends on the member order of DumpTargetInfo. The values must
    // agree with the defaults stated in the last line of kUsage.
    DumpTargetInfo target{1, 4, 4, 4, 1, 0};
};

// Matches an argument of the form name=N. The '=' must directly follow the name, so "--integer=4"
// is no match for "--int" and ends up as an unknown option. False means only "a different option";
// a matching name with a bad width, such as "--int=3" or "--int=4x", ends the program here. An
// empty value parses as 0 and is rejected too. In parse_options the calls sit in the condition
// itself, which is why that branch has an empty body.
bool width_arg(const char* arg, const char* name, int* out) {
    size_t n = strlen(name);
    if (strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    char* end;
    long v = strtol(arg + n + 1, &end, 10);
    if (*end != '\0' || (v != 1 && v != 2 && v != 4 && v != 8)) {
        fprintf(stderr, "kivoc: %s needs 1, 2, 4 or 8\n", name);
        exit(1);
    }
    *out = int(v);
    return true;
}

// With a complaint the text goes to stderr and the exit status is 1; with null, as for -h, it goes
// to stdout with status 0. It never returns, so callers need no error path after it.
[[noreturn]] void usage(const char* complaint) {
    if (complaint) fprintf(stderr, "kivoc: %s\n", complaint);
    fputs(kUsage, complaint ? stderr : stdout);
    exit(complaint ? 1 : 0);
}

// Parses the options; returns the index of the first input.
int parse_options(int argc, char** argv, Options* o) {
    int i = 1;
    for (; i < argc; i++) {
        const char* a = argv[i];
        // The first argument that is not an option ends parsing, so in "a.lua -s" the "-s" is
        // taken as an input. A lone "-" is an input as well.
        if (a[0] != '-' || strcmp(a, "-") == 0) break;
        if (strcmp(a, "--") == 0) {
            i++;
            break;
        }
        if (strcmp(a, "-o") == 0) {
            if (++i >= argc) usage("-o needs a file name");
            o->output = argv[i];
        } else if (strcmp(a, "-s") == 0) {
            o->strip = 1;
        } else if (strcmp(a, "-p") == 0) {
            o->parse_only = 1;
        } else if (strcmp(a, "--little-endian") == 0) {
            o->target.little_endian = 1;
        } else if (strcmp(a, "--big-endian") == 0) {
            o->target.little_endian = 0;
        } else if (width_arg(a, "--int", &o->target.sizeof_int) ||
                   width_arg(a, "--size", &o->target.sizeof_strsize_t) ||
                   width_arg(a, "--number", &o->target.sizeof_lua_Number)) {
        } else if (strcmp(a, "--float") == 0) {
            o->target.lua_Number_integral = 0;
        } else if (strcmp(a, "--fpa") == 0) {
            o->target.is_arm_fpa = 1;
        } else if (strcmp(a, "-v") == 0) {
            printf("kivoc for %s, chunk format %02X\n", LUA_RELEASE, LUAC_VERSION);
            exit(0);
        } else if (strcmp(a, "-h") == 0) {
            usage(nullptr);
        } else {
            std::string msg = std::string("unknown option '") + a + "'";
            usage(msg.c_str());
        }
    }
    // Combinations are checked only after the loop, so the order of options does not matter:
    // "--fpa --float --number=8" passes. "--float" alone passes too, since the default width is 4.
    const DumpTargetInfo& t = o->target;
    if (!t.lua_Number_integral && t.sizeof_lua_Number != 4 && t.sizeof_lua_Number != 8)
        usage("--float needs --number=4 or --number=8");
    if (t.is_arm_fpa && (t.lua_Number_integral || t.sizeof_lua_Number != 8))
        usage("--fpa applies to 8-byte floats only (--float --number=8)");
    if (i >= argc) usage("no input files");
    if (o->output && argc - i > 1) usage("-o takes one input only");
    return i;
}

std::string output_name(const char* input) {
    if (strcmp(input, "-") == 0) return "-";
    std::string s = input;
    // The size test keeps a file named just ".lua" from losing its whole name; it becomes
    // ".lua.lc".
    if (s.size() > 4 && s.compare(s.size() - 4, 4, ".lua") == 0) s.resize(s.size() - 4);
    return s + ".lc";
}

// Writer callback for luaU_dump_function; ud is the FILE that compile() opened. A short write
// returns 1 to report the error, while a zero-size block counts as success.
int file_writer(lua_State*, const void* p, size_t size, void* ud) {
    return fwrite(p, 1, size, static_cast<FILE*>(ud)) == size ? 0 : 1;
}

// Compiles one input; false (with a message printed) on any failure.
bool compile(lua_State* L, const char* input, const Options& o) {
    bool from_stdin = strcmp(input, "-") == 0;
    // Loading comes before the output is opened, so a syntax error leaves an existing output file
    // untouched. It pushes either the function or an error message, and every path below pops that
    // one value.
    if (luaL_loadfile(L, from_stdin ? nullptr : input) != 0) {
        fprintf(stderr, "kivoc: %s\n", lua_tostring(L, -1));
        lua_pop(L, 1);
        return false;
    }
    if (o.parse_only) {
        lua_pop(L, 1);
        return true;
    }
    std::string out = o.output ? o.output : output_name(input);
    bool to_stdout = out == "-";
    FILE* fp = to_stdout ? stdout : fopen(out.c_str(), "wb");
    if (fp == nullptr) {
        fprintf(stderr, "kivoc: cannot open %s for writing\n", out.c_str());
        lua_pop(L, 1);
        return false;
    }
    const DumpTargetInfo& t = o.target;
    int status = luaU_dump_function(L, -1, file_writer, fp, o.strip, &t);
    lua_pop(L, 1);
    // Buffered data may fail to reach the disk only at this point, so the result counts as a write
    // failure. stdout is flushed but left open, because a later input may write to it too.
    bool closed = to_stdout ? fflush(fp) == 0 : fclose(fp) == 0;
    if (status == 0 && closed) return true;
    if (status == LUAC_ERR_TOOBIG)
        fprintf(stderr, "kivoc: %s: a value does not fit the target's field widths\n", input);
    else
        fprintf(stderr, "kivoc: cannot write %s\n", out.c_str());
    if (!to_stdout) remove(out.c_str());  // never leave a partial chunk behind
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    int first = parse_options(argc, argv, &o);
    lua_State* L = luaL_newstate();
    if (L == nullptr) {
        fputs("kivoc: cannot create state: not enough memory\n", stderr);
        return 1;
    }
    bool ok = true;
    // Stops at the first failing input; chunks already written for earlier inputs stay. One state
    // serves all inputs, which works because compile() leaves the stack as it found it.
    for (int i = first; i < argc && ok; i++) ok = compile(L, argv[i], o);
    lua_close(L);
    return ok ? 0 : 1;
}
