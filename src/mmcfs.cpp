// "/mmc": the FAT file system of the SD card as a device of the device
// manager. Registering it touches no card: the first file operation mounts
// the volume, which initialises the card.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include "fat.h"
#include "fsdevs.h"

namespace {

enum { MMCFS_MAX_FDS = 4, PATH_BUF = 40, LFN_BUF = 31 };

// The runtime library's open flags, by their names: newlib's values on the
// firmware (O_APPEND 0x0008, O_CREAT 0x0200, O_TRUNC 0x0400, O_EXCL 0x0800,
// the ignored binary flag 0x10000), the C library's on the host.
#ifdef O_BINARY
constexpr int FL_BINARY = O_BINARY;
#else
constexpr int FL_BINARY = 0;
#endif
enum : int {
    ACC_MASK = O_ACCMODE,
    ACC_RDONLY = O_RDONLY,
    ACC_WRONLY = O_WRONLY,
    ACC_RDWR = O_RDWR,
    FL_APPEND = O_APPEND,
    FL_CREAT = O_CREAT,
    FL_TRUNC = O_TRUNC,
    FL_EXCL = O_EXCL,
};

FATFS mmc_fs;
// A slot is free when its volume pointer is null; its index is the
// descriptor handed to the device manager.
FIL mmcfs_fd_table[MMCFS_MAX_FDS];
int mmcfs_num_fd;
// Bit n: descriptor n was opened for appending, so every write goes to the
// end, wherever a seek left the position.
u8 mmcfs_append;
char mmc_pathBuf[PATH_BUF];
DIR mmc_dir;
char lfn[LFN_BUF];

FIL* checked_fd(struct _reent* r, int fd) {
    if (fd < 0 || fd >= MMCFS_MAX_FDS || mmcfs_fd_table[fd].fs == nullptr) {
        r->_errno = EBADF;
        return nullptr;
    }
    return &mmcfs_fd_table[fd];
}

// The FAT open mode for the runtime library's flags, or -1.
int fat_mode(int flags) {
    flags &= ~FL_BINARY;
    const int acc = flags & ACC_MASK;
    const int rest = flags & ~ACC_MASK;
    int mode;
    if ((rest & FL_CREAT) && (rest & FL_TRUNC) && acc != ACC_RDONLY) {
        mode = FA_CREATE_ALWAYS;
    } else if ((rest & FL_CREAT) && !(rest & FL_EXCL)) {
        mode = FA_OPEN_ALWAYS;
    } else if (rest == 0) {
        mode = FA_OPEN_EXISTING;
    } else {
        return -1;
    }
    switch (acc) {
    case ACC_RDONLY: return mode | FA_READ;
    case ACC_WRONLY: return mode | FA_WRITE;
    case ACC_RDWR: return mode | FA_READ | FA_WRITE;
    default: return -1;
    }
}

int mmcfs_open_r(struct _reent* r, const char* path, int flags, int) {
    if (mmcfs_num_fd == MMCFS_MAX_FDS) {
        r->_errno = ENFILE;
        return -1;
    }
    // A name without a "/" is taken from the root: prefix one. The buffer
    // holds 39 characters and the terminator.
    const size_t len = strlen(path);
    const bool prefix = strchr(path, '/') == nullptr;
    if (len + (prefix ? 1 : 0) >= PATH_BUF) {
        r->_errno = ENAMETOOLONG;
        return -1;
    }
    mmc_pathBuf[0] = '/';
    memcpy(mmc_pathBuf + (prefix ? 1 : 0), path, len + 1);
    const int mode = fat_mode(flags);
    if (mode < 0) {
        r->_errno = EINVAL;
        return -1;
    }
    int fd = 0;
    while (mmcfs_fd_table[fd].fs != nullptr) fd++;  // a slot is free: fewer than four are open
    FIL* fp = &mmcfs_fd_table[fd];
    if (f_open(fp, mmc_pathBuf, static_cast<u8>(mode)) != FR_OK) {
        memset(fp, 0, sizeof *fp);
        r->_errno = ENOENT;
        return -1;
    }
    if (flags & FL_APPEND) {
        f_lseek(fp, fp->fsize);
        mmcfs_append = static_cast<u8>(mmcfs_append | (1u << fd));
    } else {
        mmcfs_append = static_cast<u8>(mmcfs_append & ~(1u << fd));
    }
    mmcfs_num_fd++;
    return fd;
}

// A failed write-back is reported: the data may not have reached the card.
int mmcfs_close_r(struct _reent* r, int fd) {
    FIL* fp = checked_fd(r, fd);
    if (!fp) return -1;
    const FRESULT res = f_close(fp);
    memset(fp, 0, sizeof *fp);
    mmcfs_append = static_cast<u8>(mmcfs_append & ~(1u << fd));
    mmcfs_num_fd--;
    if (res != FR_OK) {
        r->_errno = EIO;
        return -1;
    }
    return 0;
}

_ssize_t mmcfs_write_r(struct _reent* r, int fd, const void* ptr, size_t len) {
    FIL* fp = checked_fd(r, fd);
    if (!fp) return -1;
    if ((mmcfs_append & (1u << fd)) && f_lseek(fp, fp->fsize) != FR_OK) {
        r->_errno = EIO;
        return -1;
    }
    u32 n = len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<u32>(len);
    u32 done = 0;
    if (f_write(fp, ptr, n, &done) != FR_OK) {
        r->_errno = EIO;
        return -1;
    }
    // Nothing written of a non-empty request: the card is full.
    if (done == 0 && n) {
        r->_errno = ENOSPC;
        return -1;
    }
    return static_cast<_ssize_t>(done);
}

_ssize_t mmcfs_read_r(struct _reent* r, int fd, void* ptr, size_t len) {
    FIL* fp = checked_fd(r, fd);
    if (!fp) return -1;
    u32 n = len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<u32>(len);
    u32 done = 0;
    if (f_read(fp, ptr, n, &done) != FR_OK) {
        r->_errno = EIO;
        return -1;
    }
    return static_cast<_ssize_t>(done);
}

// Worked out in 64 bits: a position before the start is refused (EINVAL)
// rather than wrapping to a huge one; the result is the position the file
// system took (a file open only for reading stops at its end).
off_t mmcfs_lseek_r(struct _reent* r, int fd, off_t off, int whence) {
    FIL* fp = checked_fd(r, fd);
    if (!fp) return -1;
    s64 base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = fp->fptr; break;
    case SEEK_END: base = fp->fsize; break;
    default: return -1;
    }
    const s64 pos = base + static_cast<s64>(off);
    if (pos < 0 || pos > 0x7FFFFFFF) {
        r->_errno = EINVAL;
        return -1;
    }
    if (f_lseek(fp, static_cast<u32>(pos)) != FR_OK) return -1;
    return static_cast<off_t>(fp->fptr);
}

// Only the root can be listed: "/mmc" and "/mmc/" arrive as "" and "/".
void* mmcfs_opendir_r(struct _reent*, const char* name) {
    if (name && name[0] && strcmp(name, "/") != 0) return nullptr;
    if (f_opendir(&mmc_dir, "/") != FR_OK) return nullptr;
    return &mmc_dir;
}

dm_dirent* mmcfs_readdir_r(struct _reent*, void* d) {
    DIR* dir = static_cast<DIR*>(d);
    FILINFO fi;
    fi.lfname = lfn;
    fi.lfsize = sizeof lfn;
    for (;;) {
        if (f_readdir(dir, &fi) != FR_OK || fi.fname[0] == '\0') return nullptr;
        if (fi.fattrib & AM_DIR) continue;
        // A long name that did not fit the buffer comes back empty: the
        // short name stands in.
        const char* name = lfn[0] ? lfn : fi.fname;
        size_t n = 0;
        while (n < DM_MAX_FNAME_LENGTH && name[n]) n++;
        memcpy(dm_shared_fname, name, n);
        dm_shared_fname[n] = '\0';
        dm_shared_dirent.fname = dm_shared_fname;
        dm_shared_dirent.fsize = fi.fsize;
        dm_shared_dirent.ftime = fi.ftime;
        return &dm_shared_dirent;
    }
}

int mmcfs_closedir_r(struct _reent*, void*) { return 0; }

const DM_DEVICE mmcfs_device = {
    "/mmc",
    mmcfs_open_r,
    mmcfs_close_r,
    mmcfs_write_r,
    mmcfs_read_r,
    mmcfs_lseek_r,
    mmcfs_opendir_r,
    mmcfs_readdir_r,
    mmcfs_closedir_r,
};

}  // namespace

extern "C" const DM_DEVICE* mmcfs_init(void) {
    if (f_mount(0, &mmc_fs) != FR_OK) return nullptr;
    return &mmcfs_device;
}
