// "/mmc": the FAT file system of the SD card as a device of the device
// manager. Registering it touches no card: the first file operation mounts
// the volume, which initialises the card.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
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
// Allocated on the heap by the first open (and kept): a board that never
// opens a file on the card spends no RAM on it.
FIL* mmcfs_fd_table;
int mmcfs_num_fd;
// Bit n: descriptor n was opened for appending, so every write goes to the
// end, wherever a seek left the position.
u8 mmcfs_append;
DIR mmc_dir;

// The errno a caller can act on for each failure of the file system.
int fat_errno(FRESULT res) {
    switch (res) {
    case FR_NO_FILE:
    case FR_NO_PATH: return ENOENT;
    case FR_INVALID_NAME: return EINVAL;
    case FR_DENIED: return EACCES;
    case FR_EXIST: return EEXIST;
    case FR_IS_DIR: return EISDIR;
    case FR_DIR_FULL: return ENOSPC;
    case FR_WRITE_PROTECTED: return EROFS;
    case FR_NOT_READY: return ENODEV;
    case FR_LOCKED: return EBUSY;
    case FR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case FR_NOT_ENOUGH_CORE: return ENOMEM;
    case FR_INVALID_OBJECT: return EIO;  // a file whose card went away
    default: return EIO;                 // disk errors, damaged or foreign volumes
    }
}

int fail(struct _reent* r, int err) {
    r->_errno = err;
    return -1;
}

// The path for the file system: "/" and the part after "/mmc/", in buf
// (PATH_BUF bytes); 0, or ENAMETOOLONG when it does not fit.
int make_path(const char* path, char* buf) {
    while (*path == '/') path++;
    const size_t len = strlen(path);
    if (len + 1 >= PATH_BUF) return ENAMETOOLONG;
    buf[0] = '/';
    memcpy(buf + 1, path, len + 1);
    return 0;
}

// Opens the one listing on mmc_dir: 0 or the errno value.
int open_listing(const char* name) {
    char mmc_pathBuf[PATH_BUF];  // the path handed to the file system
    if (const int err = make_path(name ? name : "", mmc_pathBuf)) return err;
    const FRESULT res = f_opendir(&mmc_dir, mmc_pathBuf);
    if (res == FR_OK) return 0;
    return res == FR_NO_PATH ? ENOENT : fat_errno(res);
}

FIL* checked_fd(struct _reent* r, int fd) {
    if (fd < 0 || fd >= MMCFS_MAX_FDS || !mmcfs_fd_table || mmcfs_fd_table[fd].fs == nullptr) {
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
    char mmc_pathBuf[PATH_BUF];  // the path handed to the file system
    const bool full = mmcfs_num_fd == MMCFS_MAX_FDS;
    if (full && (flags & ACC_MASK) != ACC_RDONLY) return fail(r, ENFILE);
    // A name without a "/" is taken from the root: prefix one. The buffer
    // holds 39 characters and the terminator.
    const size_t len = strlen(path);
    const bool prefix = strchr(path, '/') == nullptr;
    if (len + (prefix ? 1 : 0) >= PATH_BUF) return fail(r, full ? ENFILE : ENAMETOOLONG);
    mmc_pathBuf[0] = '/';
    memcpy(mmc_pathBuf + (prefix ? 1 : 0), path, len + 1);
    if (full) {
        // No slot, but a reader (the module loader trying its path) learns
        // whether the file is there at all: only an existing file is
        // refused for want of a slot. Reading changes nothing on the card.
        FIL probe;
        const FRESULT res = f_open(&probe, mmc_pathBuf, FA_READ);
        if (res != FR_OK) return fail(r, fat_errno(res));
        f_close(&probe);
        return fail(r, ENFILE);
    }
    const int mode = fat_mode(flags);
    if (mode < 0) {
        r->_errno = EINVAL;
        return -1;
    }
    if (!mmcfs_fd_table) {
        mmcfs_fd_table = static_cast<FIL*>(calloc(MMCFS_MAX_FDS, sizeof(FIL)));
        if (!mmcfs_fd_table) return fail(r, ENOMEM);
    }
    int fd = 0;
    while (mmcfs_fd_table[fd].fs != nullptr) fd++;  // a slot is free: fewer than four are open
    FIL* fp = &mmcfs_fd_table[fd];
    const FRESULT res = f_open(fp, mmc_pathBuf, static_cast<u8>(mode));
    if (res != FR_OK) {
        memset(fp, 0, sizeof *fp);
        return fail(r, fat_errno(res));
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
    if (res != FR_OK) return fail(r, fat_errno(res));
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
    FRESULT res = f_write(fp, ptr, n, &done);
    // A write that returns is on the card: the data, the directory entry
    // and the FAT. The runtime library's buffer above decides how often
    // that happens; its flush reaches here.
    if (res == FR_OK) res = f_sync(fp);
    if (res != FR_OK) return fail(r, fat_errno(res));
    // Nothing written of a non-empty request: the card is full.
    if (done == 0 && n) return fail(r, ENOSPC);
    return static_cast<_ssize_t>(done);
}

_ssize_t mmcfs_read_r(struct _reent* r, int fd, void* ptr, size_t len) {
    FIL* fp = checked_fd(r, fd);
    if (!fp) return -1;
    u32 n = len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<u32>(len);
    u32 done = 0;
    const FRESULT res = f_read(fp, ptr, n, &done);
    if (res != FR_OK) return fail(r, fat_errno(res));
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

// "/mmc" and "/mmc/" arrive as "" and "/" (the root); "/mmc/logs" as
// "/logs". One listing at a time.
void* mmcfs_opendir_r(struct _reent* r, const char* name) {
    if (const int err = open_listing(name)) {
        r->_errno = err;
        return nullptr;
    }
    return &mmc_dir;
}

dm_dirent* mmcfs_readdir_r(struct _reent*, void* d) {
    DIR* dir = static_cast<DIR*>(d);
    FILINFO fi;
    char lfn[LFN_BUF];
    fi.lfname = lfn;
    fi.lfsize = sizeof lfn;
    for (;;) {
        if (f_readdir(dir, &fi) != FR_OK || fi.fname[0] == '\0') return nullptr;
        if (fi.fname[0] == '.') continue;  // the links of a sub-directory
        // A long name that did not fit the buffer comes back empty: the
        // short name stands in.
        const char* name = lfn[0] ? lfn : fi.fname;
        // A directory's name ends in "/" (within the name's 30 bytes).
        const bool is_dir = (fi.fattrib & AM_DIR) != 0;
        const size_t room = DM_MAX_FNAME_LENGTH - (is_dir ? 1 : 0);
        size_t n = 0;
        while (n < room && name[n]) n++;
        // A name cut short is cut at a character boundary of its UTF-8.
        if (name[n])
            while (n && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) n--;
        memcpy(dm_shared_fname, name, n);
        if (is_dir) dm_shared_fname[n++] = '/';
        dm_shared_fname[n] = '\0';
        dm_shared_dirent.fname = dm_shared_fname;
        dm_shared_dirent.fsize = is_dir ? 0 : fi.fsize;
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

extern "C" {

int mmcfs_remove(const char* path) {
    char mmc_pathBuf[PATH_BUF];  // the path handed to the file system
    if (const int err = make_path(path, mmc_pathBuf)) return err;
    const FRESULT res = f_unlink(mmc_pathBuf);
    return res == FR_OK ? 0 : fat_errno(res);
}

int mmcfs_rmdir(const char* path) {
    char mmc_pathBuf[PATH_BUF];  // the path handed to the file system
    if (const int err = make_path(path, mmc_pathBuf)) return err;
    DIR d;
    FRESULT res = f_opendir(&d, mmc_pathBuf);
    if (res == FR_NO_PATH) {
        // A file by that name is not a directory.
        FIL f;
        res = f_open(&f, mmc_pathBuf, FA_READ);
        if (res == FR_OK) {
            f_close(&f);
            return ENOTDIR;
        }
        return res == FR_IS_DIR ? EINVAL : fat_errno(res);
    }
    if (res != FR_OK) return fat_errno(res);
    res = f_unlink(mmc_pathBuf);
    // The root itself (an empty name) cannot go.
    return res == FR_OK ? 0 : res == FR_INVALID_NAME ? EBUSY : fat_errno(res);
}

int mmcfs_mkdir(const char* path) {
    char mmc_pathBuf[PATH_BUF];  // the path handed to the file system
    if (const int err = make_path(path, mmc_pathBuf)) return err;
    const FRESULT res = f_mkdir(mmc_pathBuf);
    return res == FR_OK ? 0 : fat_errno(res);
}

int mmcfs_rename(const char* from, const char* to) {
    char mmc_pathBuf[PATH_BUF];  // the path handed to the file system
    char to_buf[PATH_BUF];
    if (const int err = make_path(from, mmc_pathBuf)) return err;
    if (const int err = make_path(to, to_buf)) return err;
    const FRESULT res = f_rename(mmc_pathBuf, to_buf);
    return res == FR_OK ? 0 : fat_errno(res);
}

// each may raise a Lua error: nothing here is left to release.
int mmcfs_list(const char* path, void (*each)(void* ctx, const char* name, u32 size, int is_dir), void* ctx) {
    if (const int err = open_listing(path)) return err;
    while (const dm_dirent* e = mmcfs_readdir_r(nullptr, &mmc_dir)) {
        const size_t n = strlen(e->fname);
        const bool is_dir = n && e->fname[n - 1] == '/';
        each(ctx, e->fname, e->fsize, is_dir);
    }
    return 0;
}

}  // extern "C"

extern "C" const DM_DEVICE* mmcfs_init(void) {
    if (f_mount(0, &mmc_fs) != FR_OK) return nullptr;
    return &mmcfs_device;
}
