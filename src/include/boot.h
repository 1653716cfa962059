// Steps of the boot sequence, so that a hosted port's process entry can run
// them with its own options (the firmware's main runs them all in order).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

extern const char* const boot_order[4];

// Steps 1 to 3: platform, device manager, file-system devices.
// Returns 0 when the platform came up, -1 otherwise.
int kivo_boot_devices(void);
// The first path of boot_order that opens for reading, or null.
const char* kivo_find_autorun(void);
// Step 4: runs the first boot script found; returns 1 if one ran, else 0.
int kivo_boot_autorun(void);
// Step 5: the shell, or the Lua prompt when the shell cannot start.
void kivo_boot_interactive(void);

// The interpreter front-end (stand-alone interpreter entry).
int lua_main(int argc, char** argv);
// lua_pcall that Ctrl+C on the console stops with the error "interrupted!".
struct lua_State;
int kivo_pcall(struct lua_State* L, int nargs, int nresults, int errfunc);

#ifdef __cplusplus
}
#endif
