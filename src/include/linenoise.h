// Line editor with one history per editor id (0: Lua prompt, 1: shell).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum { LINENOISE_ID_LUA = 0, LINENOISE_ID_SHELL = 1, LINENOISE_TOTAL_HISTORIES = 2 };

int linenoise_getline(int id, char* buffer, int maxinput, const char* prompt);
int linenoise_addhistory(int id, const char* line);
// Like linenoise_addhistory, but the text stays one entry even when it
// holds line feeds.
int linenoise_addhistory_entry(int id, const char* line);
int linenoise_savehistory(int id, const char* filename);
void linenoise_cleanup(int id);

#ifdef __cplusplus
}
#endif
