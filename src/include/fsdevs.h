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
// 0, or -1 with errno in the record.
int mmcfs_remove_r(struct _reent* r, const char* path);   // a file or an empty directory
int mmcfs_rmdir_r(struct _reent* r, const char* path);    // an empty directory only
int mmcfs_mkdir_r(struct _reent* r, const char* path);
int mmcfs_rename_r(struct _reent* r, const char* from, const char* to);

#ifdef __cplusplus
}
#endif
