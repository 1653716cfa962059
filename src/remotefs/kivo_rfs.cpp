// Device hook of the remote file system. This build carries no remote file
// system client, so there is no device to register.
#include "fsdevs.h"

extern "C" const DM_DEVICE* remotefs_init(void) { return nullptr; }
