// "/mmc": the SD card file system. Until the card driver and its FAT layer
// are in the build there is no card to mount, so the hook offers no device
// and paths below "/mmc" fail like any unknown device.
#include "fsdevs.h"

extern "C" const DM_DEVICE* mmcfs_init(void) {
    return nullptr;
}
