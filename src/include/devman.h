// Device manager: the table of mounted devices addressed by path prefix.
#pragma once
#include "type.h"
#include "kivo_reent.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    DM_MAX_DEVICES = 16,
    DM_MAX_DEV_NAME = 12,  // device name length with its leading "/"
    DM_MAX_FNAME_LENGTH = 30,
    DM_MAX_LOCAL_FD = 2047,  // device-local descriptors fit in 11 bits
    DM_FD_SHIFT = 11
};

// Device registration results besides the new index.
enum { DM_ERR_ALREADY_REGISTERED = -1, DM_ERR_TOO_MANY = -3, DM_ERR_INVALID_NAME = -4 };

typedef struct {
    u32 fsize;
    const char* fname;
    u32 ftime;
} dm_dirent;

typedef struct {
    u8 devid;
    void* userdata;
} DM_DIR;

typedef struct {
    char name[DM_MAX_DEV_NAME + 1];
    int (*p_open_r)(struct _reent* r, const char* path, int flags, int mode);
    int (*p_close_r)(struct _reent* r, int fd);
    _ssize_t (*p_write_r)(struct _reent* r, int fd, const void* ptr, size_t len);
    _ssize_t (*p_read_r)(struct _reent* r, int fd, void* ptr, size_t len);
    off_t (*p_lseek_r)(struct _reent* r, int fd, off_t off, int whence);
    void* (*p_opendir_r)(struct _reent* r, const char* path);
    dm_dirent* (*p_readdir_r)(struct _reent* r, void* cursor);
    int (*p_closedir_r)(struct _reent* r, void* cursor);
} DM_DEVICE;

// Shared storage for directory entries; valid until the next readdir.
extern dm_dirent dm_shared_dirent;
extern char dm_shared_fname[DM_MAX_FNAME_LENGTH + 1];

int dm_init(void);
int dm_register(const DM_DEVICE* pdev);
int dm_get_num_devices(void);
const DM_DEVICE* dm_get_device_at(int idx);
DM_DIR* dm_opendir(const char* path);
dm_dirent* dm_readdir(DM_DIR* d);
int dm_closedir(DM_DIR* d);

#ifdef __cplusplus
}
#endif
