// The command shell.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*p_shell_handler)(char* args);

typedef struct {
    const char* cmd;
    p_shell_handler handler_func;
} SHELL_COMMAND;

int shell_init(void);
void shell_start(void);

// Line preparation of the command loop, exposed for tests. The line is
// rewritten in place in a buffer of `size` bytes: a line end is appended,
// quoted spaces become byte 7, runs of spaces collapse, and the command
// word is terminated. On SHELL_LINE_OK *cmd is the command word and *args
// the text after it (it keeps its trailing space).
enum { SHELL_LINE_OK = 0, SHELL_LINE_EMPTY = 1, SHELL_LINE_BAD_QUOTES = 2, SHELL_LINE_NO_COMMAND = 3 };
int shell_prepare_line(char* line, unsigned size, char** cmd, char** args);

// Splits the argument text of `lua` in place into argv (room for
// SHELL_LUA_ARGV entries): "lua", the words with their enclosing quotes
// removed and byte 7 back to a space, and a terminating null. Returns the
// argument count including "lua", or -1 when there are more than
// SHELL_MAX_LUA_ARGS words.
enum { SHELL_MAX_LUA_ARGS = 8, SHELL_LUA_ARGV = SHELL_MAX_LUA_ARGS + 2 };
int shell_lua_argv(char* text, char** argv);

#ifdef __cplusplus
}
#endif
