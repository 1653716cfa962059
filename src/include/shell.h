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

#ifdef __cplusplus
}
#endif
