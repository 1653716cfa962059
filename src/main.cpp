// The boot sequence: platform, device manager, file-system devices, the
// optional boot script, then the shell (or the Lua prompt when the shell
// cannot start). The steps are separate so that a hosted port's process
// entry can run them with its own options; the firmware's main runs them in
// order and never returns.
#include <stdio.h>
#include "platform_conf.h"
#include "platform.h"
#include "boot.h"
#include "devman.h"
#include "romfs.h"
#include "fsdevs.h"
#include "shell.h"

extern "C" {

// Card before ROM, source before precompiled chunk at the same place.
const char* const boot_order[4] = {
    "/mmc/autorun.lua",
    "/mmc/autorun.lc",
    "/rom/autorun.lua",
    "/rom/autorun.lc",
};

int kivo_boot_devices(void) {
    if (platform_init() != PLATFORM_OK) return -1;
    dm_init();
    // The order fixes each device's index, which is part of every file
    // descriptor. A null descriptor (device absent) is refused by the device
    // manager; that result is of no interest here.
    dm_register(romfs_init());
    dm_register(mmcfs_init());
    dm_register(semifs_init());
    dm_register(remotefs_init());
    return 0;
}

// Opening for reading is the existence test; the file is closed again at once.
const char* kivo_find_autorun(void) {
    for (const char* path : boot_order) {
        FILE* fp = fopen(path, "r");
        if (fp) {
            fclose(fp);
            return path;
        }
    }
    return nullptr;
}

// Whatever the script does, booting goes on: the front-end reports its
// errors itself.
int kivo_boot_autorun(void) {
    const char* path = kivo_find_autorun();
    if (!path) return 0;
    char* argv[] = {const_cast<char*>("lua"), const_cast<char*>(path), nullptr};
    lua_main(2, argv);
    return 1;
}

void kivo_boot_interactive(void) {
    if (shell_init()) {
        shell_start();
        return;
    }
    puts("Unable to initialize the Kivo shell!");
    char* argv[] = {const_cast<char*>("lua"), nullptr};
    lua_main(1, argv);
}

}  // extern "C"

#if !KIVO_HOSTED
// A platform that failed to start halts silently: the console may not work.
// After the shell's exit the board idles until reset and reads no input.
int main(void) {
    if (kivo_boot_devices() == 0) {
        kivo_boot_autorun();
        kivo_boot_interactive();
    }
    for (;;) platform_idle();
}
#endif
