// The command shell on the console: runs the Lua prompt first, then reads
// "Kivo# " command lines until `exit`.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include "shell.h"
#include "boot.h"
#include "devman.h"
#include "fsdevs.h"
#include "lauxlib.h"
#include "linenoise.h"
#include "lua.h"
#include "lualib.h"
#include "version.h"
#include "xmodem.h"

namespace {

// The program being received by `recv`; null when none is held.
char* shell_prog;

// 49 typed characters, the line end the loop appends, and the terminator.
constexpr int SHELL_MAXINPUT = 50;
// One byte more than the length given to the line editor, so shell_prepare_line can still append a
// line end to a full line.
constexpr unsigned SHELL_LINE_SIZE = SHELL_MAXINPUT + 1;

// Must equal XM_INITIAL_LIMIT in xmodem.cpp: xmodem_receive is not told the buffer's size and
// fills this many bytes before it first grows it.
constexpr unsigned SHELL_RECV_INITIAL = 1024;
// One more than the longest /rom name (30 characters), so at least one space separates it from its
// size.
constexpr unsigned SHELL_LS_COLUMN = 31;
constexpr char SHELL_QUOTED_SPACE = 7;  // a space inside quotes, not a word break
constexpr char SHELL_CTRL_Z = 26;       // the padding of the last XMODEM block

const char* const shell_msg_invalid = "Invalid command, type 'help' for help";

// A writable array because argv holds plain char pointers, which a string literal cannot
// initialise in C++.
char shell_lua_name[] = "lua";

void shell_help(char*) {
    puts("Shell commands:");
    puts("  exit        - exit from this shell");
    puts("  help        - print this help");
    puts("  ls or dir   - lists filesystems files and sizes");
    puts("  cat or type - lists file contents");
    puts("  lua [args]  - run Lua with the given arguments");
    puts("  recv [path] - receive a file via XMODEM and execute it (or save it)");
    puts("  ver         - print Kivo version");
}

void shell_ver(char*) {
    printf("Kivo version %s\n", KIVO_STR_VERSION);
    puts(KIVO_WEB_NOTICE);
}

// Null args, as at start-up, give an argv of just "lua". Otherwise argv points into args, which is
// cut up in place and must stay alive until lua_main returns.
void shell_lua(char* args) {
    char* argv[SHELL_LUA_ARGV];
    const int argc = shell_lua_argv(args, argv);
    if (argc < 0) {
        printf("Too many arguments to 'lua' (maxim %d)\n", SHELL_MAX_LUA_ARGS);
        return;
    }
    puts("Press CTRL+Z to exit Lua");
    lua_main(argc, argv);
    // Ctrl+Z at the Lua prompt leaves end-of-file set on standard input.
    clearerr(stdin);
}

// One listing: files with their sizes, sub-folders (their names end in
// "/") marked as such and not counted in the total.
void list_folder(const char* path, DM_DIR* d) {
    printf("\n%s", path);
    u32 total = 0;
    while (const dm_dirent* ent = dm_readdir(d)) {
        const size_t len = strlen(ent->fname);
        printf("\n%s", ent->fname);
        for (size_t n = len; n < SHELL_LS_COLUMN; n++) putchar(' ');
        if (len && ent->fname[len - 1] == '/') {
            printf("<DIR>");
            continue;
        }
        printf("%u bytes", static_cast<unsigned>(ent->fsize));
        total += ent->fsize;
    }
    printf("\n\nTotal on %s: %u bytes\n", path, static_cast<unsigned>(total));
}

// ls: every device's root; ls FOLDER: that folder only.
void shell_ls(char* args) {
    char* path = args;
    while (path && *path == ' ') path++;
    if (path && *path) {
        char* end = path + strlen(path);
        while (end > path && end[-1] == ' ') *--end = '\0';
        DM_DIR* d = dm_opendir(path);
        if (!d) {
            printf("Cannot list %s\n", path);
            return;
        }
        list_folder(path, d);
        dm_closedir(d);
        putchar('\n');
        return;
    }
    const int ndev = dm_get_num_devices();
    for (int i = 0; i < ndev; i++) {
        const DM_DEVICE* dev = dm_get_device_at(i);
        if (!dev || !dev->p_opendir_r || !dev->p_readdir_r || !dev->p_closedir_r) continue;
        DM_DIR* d = dm_opendir(dev->name);
        if (!d) continue;
        list_folder(dev->name, d);
        dm_closedir(d);
    }
    putchar('\n');
}

void shell_cat(char* args) {
    if (!args || !*args) {
        puts("Usage: cat (or type) <filename1> [<filename2> ...]");
        return;
    }
    // Each name ends at a space; the text's trailing space ends the last.
    char* name = args;
    while (char* end = strchr(name, ' ')) {
        *end = '\0';
        if (*name) {
            FILE* f = fopen(name, "rb");
            if (!f) {
                printf("File %s not found\n", name);
            } else {
                // An int, so that a data byte of 0xFF stays distinct from EOF.
                int c;
                while ((c = fgetc(f)) != EOF) putchar(c);
                fclose(f);
            }
        }
        name = end + 1;
    }
}

// Runs the received program in a state of its own. The program text is
// freed once it is compiled: the running program has that memory too.
void shell_recv_run(size_t size) {
    lua_State* L = lua_open();
    if (!L) {
        puts("Unable to create Lua state");
        return;
    }
    luaL_openlibs(L);
    int rc = luaL_loadbuffer(L, shell_prog, size, "xmodem");
    free(shell_prog);
    shell_prog = nullptr;
    if (rc == 0) rc = kivo_pcall(L, 0, LUA_MULTRET, 0);
    if (rc != 0) {
        const char* msg = lua_tostring(L, -1);
        printf("Error: %s\n", msg ? msg : "(error object is not a string)");
    }
    lua_close(L);
}

enum class WriteResult { OK, NOT_OPENED, SHORT };

// Writes size bytes of data as the whole content of path: OK when every
// byte reached the file system and the file closed cleanly, NOT_OPENED
// when the file was not touched. *err gets the errno of the first step that
// failed (later steps may change errno).
WriteResult shell_write_file(const char* path, const char* data, size_t size, int* err) {
    FILE* f = fopen(path, "wb");
    if (!f) {
        *err = errno;
        return WriteResult::NOT_OPENED;
    }
    *err = 0;
    if (size != 0 && fwrite(data, 1, size, f) != size) *err = errno;
    if (fflush(f) != 0 && *err == 0) *err = errno;
    if (fclose(f) != 0 && *err == 0) *err = errno;
    return *err == 0 ? WriteResult::OK : WriteResult::SHORT;
}

// The old content of path, to put back if the new one cannot be written
// whole. Returns false when the file exists but its content cannot be held
// in memory; *old is null (and *size 0) when there is no such file.
bool shell_read_old(const char* path, char** old, size_t* size) {
    *old = nullptr;
    *size = 0;
    FILE* f = fopen(path, "rb");
    if (!f) return true;
    size_t cap = 512, n = 0;
    char* buf = static_cast<char*>(malloc(cap));
    while (buf) {
        n += fread(buf + n, 1, cap - n, f);
        if (n < cap) break;
        char* grown = static_cast<char*>(realloc(buf, cap * 2));
        if (!grown) {
            free(buf);
            buf = nullptr;
            break;
        }
        buf = grown;
        cap *= 2;
    }
    if (buf && ferror(f)) {
        free(buf);
        buf = nullptr;
    }
    fclose(f);
    *old = buf;
    *size = n;
    return buf != nullptr;
}

// Removes a file of the card or of "/semi" (the C library's remove reaches
// no device here); 0 or the errno value.
static int shell_remove(const char* path) {
    if (strncasecmp(path, "/mmc/", 5) == 0) return mmcfs_remove(path + 5);
    if (strncasecmp(path, "/semi/", 6) == 0) return semifs_remove(path + 6);
    return ENOSYS;
}

// Saves the received file as path. The transfer is complete before the file
// is touched; a write that falls short (a full card) puts the old content
// back; where there was none, the file is removed (or, where the device
// cannot remove files, left empty).
void shell_recv_save(const char* path, size_t size) {
    size_t old_size = 0;
    char* old = nullptr;
    if (!shell_read_old(path, &old, &old_size)) {
        // Without a copy a failed write could not give the old file back.
        printf("Unable to write %s: not enough memory to keep the old file (nothing changed)\n", path);
        return;
    }
    const bool existed = old != nullptr;
    int err = 0, ignored = 0;
    const WriteResult wr = shell_write_file(path, shell_prog, size, &err);
    if (wr == WriteResult::OK) {
        printf("Saved %s, %u bytes\n", path, static_cast<unsigned>(size));
    } else if (wr == WriteResult::NOT_OPENED) {
        printf("Unable to write %s: %s\n", path, strerror(err));
    } else {
        const char* left;
        if (existed)
            left = shell_write_file(path, old, old_size, &ignored) == WriteResult::OK ? "the old file is kept"
                                                                                      : "the file may be damaged";
        else if (shell_remove(path) == 0)
            left = "nothing saved";
        else if (shell_write_file(path, "", 0, &ignored) == WriteResult::OK)
            left = "the file is left empty";
        else
            left = "the file may be damaged";
        printf("Unable to write %s: %s (%s)\n", path, strerror(err), left);
    }
    free(old);
}

void shell_recv(char* args) {
    // The optional path: the first word (the line ends with a space).
    char* path = nullptr;
    if (args && *args) {
        char* end = strchr(args, ' ');
        if (end) *end = '\0';
        if (*args) path = args;
    }
    shell_prog = static_cast<char*>(malloc(SHELL_RECV_INITIAL));
    if (!shell_prog) {
        puts("Unable to allocate memory");
        return;
    }
    printf("Waiting for file ... ");
    fflush(stdout);  // the prompt must be out before the console turns to XMODEM
    long got = xmodem_receive(&shell_prog);
    if (got < 0) {
        free(shell_prog);
        shell_prog = nullptr;
        puts(got == XMODEM_ERROR_OUTOFMEM ? "file too big" : "XMODEM error");
        return;
    }
    while (got > 0 && shell_prog[got - 1] == SHELL_CTRL_Z) got--;
    printf("done, got %u bytes\n", static_cast<unsigned>(got));
    if (path)
        shell_recv_save(path, static_cast<size_t>(got));
    else
        shell_recv_run(static_cast<size_t>(got));
    free(shell_prog);
    shell_prog = nullptr;
}

// A null handler marks the command that leaves the shell, and a null name ends the table, so new
// entries go above the last row.
const SHELL_COMMAND shell_commands[] = {
    {"help", shell_help},
    {"lua", shell_lua},
    {"recv", shell_recv},
    {"ver", shell_ver},
    {"exit", nullptr},
    {"ls", shell_ls},
    {"dir", shell_ls},
    {"cat", shell_cat},
    {"type", shell_cat},
    {nullptr, nullptr},
};

// Compares without regard to ASCII case. Both words must end together: "LS" matches "ls", but "l"
// and "lsx" do not.
bool same_word(const char* a, const char* b) {
    for (;; a++, b++) {
        const char ca = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char cb = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (ca != cb) return false;
        if (!ca) return true;
    }
}

}  // namespace

extern "C" {

// Splits the line in place; cmd and args point into it and are set only on SHELL_LINE_OK. For
// example, lua  -e "a b" gives cmd lua and args -e "a?b" plus one trailing space, where ? stands
// for byte 7.
int shell_prepare_line(char* line, unsigned size, char** cmd, char** args) {
    size_t n = strlen(line);
    if (n == 0 || line[n - 1] != '\n') {
        // With size 51, 49 characters need 49 + 2 = 51 bytes and fit; 50 without a line end are
        // refused.
        if (n + 2 > size) return SHELL_LINE_NO_COMMAND;  // no room for the line end
        line[n++] = '\n';
        line[n] = '\0';
    }
    for (char* p = line; *p; p++)
        if (*p == '\r' || *p == '\n') *p = ' ';

    bool quoted = false;
    char quote = 0;
    // Only the character that opened a quotation closes it, so the apostrophe in "it's" is plain
    // text. This must run before runs of spaces are merged, or quoted spaces would be lost.
    for (char* p = line; *p; p++) {
        if (!quoted) {
            if (*p == '\'' || *p == '"') {
                quoted = true;
                quote = *p;
            }
        } else if (*p == quote) {
            quoted = false;
        } else if (*p == ' ') {
            *p = SHELL_QUOTED_SPACE;
        }
    }
    if (quoted) return SHELL_LINE_BAD_QUOTES;

    char* out = line;
    for (const char* p = line; *p; p++)
        if (!(*p == ' ' && out > line && out[-1] == ' ')) *out++ = *p;
    *out = '\0';

    // An empty or blank line has shrunk to the single space made from its line end.
    if (out - line == 1) return SHELL_LINE_EMPTY;
    char* word = line[0] == ' ' ? line + 1 : line;
    char* end = strchr(word, ' ');
    if (!end) return SHELL_LINE_NO_COMMAND;
    *end = '\0';
    *cmd = word;
    *args = end + 1;
    return SHELL_LINE_OK;
}

// Needs room for SHELL_MAX_LUA_ARGS + 2 pointers: the program name, the arguments and the closing
// null, which the returned count leaves out. Returns -1 on too many arguments, with the text
// already partly cut.
int shell_lua_argv(char* text, char** argv) {
    int argc = 0;
    argv[argc++] = shell_lua_name;
    if (text) {
        char* word = text;
        while (char* end = strchr(word, ' ')) {
            if (argc == SHELL_MAX_LUA_ARGS + 1) return -1;
            *end = '\0';
            if (*word == '\'' || *word == '"') {
                const size_t n = strlen(word);
                // For "ab" n is 4, so index 3 is cleared and the word becomes ab. A lone quote has
                // n of 1; index 1 is already its terminator, and the argument comes out empty.
                word[n > 1 ? n - 1 : 1] = '\0';  // the closing quote
                word++;
            }
            // Byte 7 only ever comes from the quote scan (the editor takes
            // printable characters only), so every one is a quoted space.
            for (char* p = word; *p; p++)
                if (*p == SHELL_QUOTED_SPACE) *p = ' ';
            argv[argc++] = word;
            word = end + 1;
        }
    }
    argv[argc] = nullptr;
    return argc;
}

int shell_init(void) {
    shell_prog = nullptr;
    return 1;
}

void shell_start(void) {
    char line[SHELL_LINE_SIZE];
    printf("\nKivo %s  %s\n", KIVO_STR_VERSION, KIVO_WEB_NOTICE);
    shell_lua(nullptr);
    for (;;) {
        const int n = linenoise_getline(LINENOISE_ID_SHELL, line, SHELL_MAXINPUT, "Kivo# ");
        if (n == -1) {
            putchar('\n');
            fflush(stdout);
            // Clears the end-of-file state so that it does not carry over into the next read.
            clearerr(stdin);
            continue;
        }
        if (n == 0) continue;
        // Must come before shell_prepare_line, which overwrites the typed text with its split
        // form.
        linenoise_addhistory(LINENOISE_ID_SHELL, line);
        char* cmd = nullptr;
        char* args = nullptr;
        const int st = shell_prepare_line(line, sizeof line, &cmd, &args);
        if (st == SHELL_LINE_EMPTY) continue;
        if (st == SHELL_LINE_BAD_QUOTES) {
            puts("Invalid quoted string");
            continue;
        }
        if (st != SHELL_LINE_OK) {
            puts(shell_msg_invalid);
            continue;
        }
        const SHELL_COMMAND* c = shell_commands;
        while (c->cmd && !same_word(c->cmd, cmd)) c++;
        if (!c->cmd) {
            puts(shell_msg_invalid);
            continue;
        }
        if (!c->handler_func) break;  // exit
        c->handler_func(args);
    }
    if (shell_prog) {
        free(shell_prog);
        shell_prog = nullptr;
    }
}

}  // extern "C"
