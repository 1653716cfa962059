// Device hooks of the file systems that may be absent from a build.
#pragma once
#include "devman.h"

#ifdef __cplusplus
extern "C" {
#endif

const DM_DEVICE* mmcfs_init(void);     // SD card "/mmc"; null when not mounted
const DM_DEVICE* semifs_init(void);    // host files "/semi"; null where the port has none
const DM_DEVICE* remotefs_init(void);  // remote file system; null in this build

#ifdef __cplusplus
}
#endif
