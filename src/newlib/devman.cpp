// Device manager: a fixed table of mounted devices addressed by path
// prefix. The table holds pointers to constant records owned by the
// devices; devices are only appended, so an index, once handed out, names
// the same device for the life of the system (file descriptors carry it).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include "devman.h"
#include "genstd.h"

extern "C" {

dm_dirent dm_shared_dirent;
char dm_shared_fname[DM_MAX_FNAME_LENGTH + 1];

static const DM_DEVICE* dm_list[DM_MAX_DEVICES];
static int dm_num_devs;

int dm_register(const DM_DEVICE* pdev) {
    // The name array has room for DM_MAX_DEV_NAME characters and the
    // terminator: a longer name is one that leaves no terminator in it.
    if (pdev == nullptr || pdev->name[0] != '/' || memchr(pdev->name, '\0', sizeof pdev->name) == nullptr)
        return DM_ERR_INVALID_NAME;
    for (int i = 0; i < dm_num_devs; i++)
        if (strcasecmp(dm_list[i]->name, pdev->name) == 0) return DM_ERR_ALREADY_REGISTERED;
    if (dm_num_devs >= DM_MAX_DEVICES) return DM_ERR_TOO_MANY;
    dm_list[dm_num_devs] = pdev;
    return dm_num_devs++;
}

int dm_get_num_devices(void) { return dm_num_devs; }

const DM_DEVICE* dm_get_device_at(int idx) {
    if (idx < 0 || idx >= dm_num_devs) return nullptr;
    return dm_list[idx];
}

DM_DIR* dm_opendir(const char* path) {
    struct _reent* r = _REENT;
    // Longest device name that prefixes the path; on equal lengths the
    // earlier device keeps the match.
    int best = -1;
    size_t best_len = 0;
    if (path != nullptr) {
        for (int i = 0; i < dm_num_devs; i++) {
            const size_t len = strlen(dm_list[i]->name);
            if (strncasecmp(path, dm_list[i]->name, len) == 0 && len > best_len) {
                best = i;
                best_len = len;
            }
        }
    }
    if (best < 0 || dm_list[best]->p_opendir_r == nullptr) {
        r->_errno = ENOSYS;
        return nullptr;
    }
    const DM_DEVICE* dev = dm_list[best];
    void* cursor = dev->p_opendir_r(r, path + best_len);
    if (cursor == nullptr) return nullptr;
    DM_DIR* d = static_cast<DM_DIR*>(malloc(sizeof(DM_DIR)));
    if (d == nullptr) {
        // Nobody else holds the cursor: give it back to the device rather
        // than leak one of its few directory records.
        if (dev->p_closedir_r != nullptr) dev->p_closedir_r(r, cursor);
        r->_errno = ENOMEM;
        return nullptr;
    }
    d->devid = static_cast<u8>(best);
    d->userdata = cursor;
    return d;
}

dm_dirent* dm_readdir(DM_DIR* d) {
    struct _reent* r = _REENT;
    if (d == nullptr || d->devid >= dm_num_devs || dm_list[d->devid]->p_readdir_r == nullptr) {
        r->_errno = EBADF;
        return nullptr;
    }
    return dm_list[d->devid]->p_readdir_r(r, d->userdata);
}

int dm_closedir(DM_DIR* d) {
    struct _reent* r = _REENT;
    if (d == nullptr || d->devid >= dm_num_devs) {
        r->_errno = EBADF;
        return -1;
    }
    const DM_DEVICE* dev = dm_list[d->devid];
    const int res = dev->p_closedir_r != nullptr ? dev->p_closedir_r(r, d->userdata) : 0;
    free(d);
    return res;
}

int dm_init(void) {
    dm_register(std_get_desc());
    // Console output is seen as it is produced: prompts without a line end
    // must not wait in a buffer.
    setvbuf(stdout, nullptr, _IONBF, 0);
    return 0;
}

}  // extern "C"
