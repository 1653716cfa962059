// Device hooks of the file systems that may be absent from a build.
#pragma once
#include "devman.h"

#ifdef __cplusplus
extern "C" {
#endif

const DM_DEVICE* mmcfs_init(void);     // SD card "/mmc"; null when not mounted
const DM_DEVICE* semifs_init(void);    // host files "/semi"; null where the port has none
const DM_DEVICE* remotefs_init(void);  // remote file system; null in this build

// Changes to the SD card's names (the fs module), on paths below "/mmc":
// 0, or the errno value of the failure.
int mmcfs_remove(const char* path);  // a file or an empty directory
int mmcfs_rmdir(const char* path);   // an empty directory only
int mmcfs_mkdir(const char* path);
int mmcfs_rename(const char* from, const char* to);
// Calls each for every entry of the directory (sub-directories with
// is_dir set), in directory order; 0 or the errno value.
int mmcfs_list(const char* path, void (*each)(void* ctx, const char* name, u32 size, int is_dir), void* ctx);
// The same on host files below "/semi" (files only: semihosting makes,
// lists and removes no directories).
int semifs_remove(const char* path);
int semifs_rename(const char* from, const char* to);

#ifdef __cplusplus
}
#endif
