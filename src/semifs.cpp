// "/semi": files of the host machine, on ports that can reach them (ARM
// semihosting under QEMU, a host directory in the simulator). The port
// functions of semifs_port.h move bytes; this device keeps the open-file
// table and the file positions, since semihosting seeks only to absolute
// positions and reports no position of its own. There is no directory
// listing: semihosting has none.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "fsdevs.h"
#include "platform_conf.h"
#include "semifs_port.h"

extern "C" int semi_path_climbs(const char* path) {
    for (const char* p = path; *p != '\0';) {
        const char* end = strchr(p, '/');
        const size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') return 1;
        if (end == nullptr) break;
        p = end + 1;
    }
    return 0;
}

#if defined(KIVO_HAS_SEMIFS) && KIVO_HAS_SEMIFS

namespace {

enum { SEMIFS_MAX_FDS = 4 };

struct SemiFile {
    int handle;  // the port's handle, valid while used
    u32 pos;     // current position, in bytes from the start
    u8 mode;     // SEMI_MODE_* the file was opened with
    bool used;
};

SemiFile semifs_fd_table[SEMIFS_MAX_FDS];

// Every open goes through here: the port joins the path to the directory it
// maps, so a path must not climb out of it (a ".." component) or start at
// the host's root (a leading "/", as in "/semi//etc/passwd"). A name that
// begins with ':' is not a file to the emulator (":tt" is its own output).
bool path_stays_below(const char* path) {
    return path != nullptr && path[0] != '\0' && path[0] != '/' && path[0] != ':' && !semi_path_climbs(path);
}

// Open flags of the runtime library to the semihosting modes, the way
// fopen's modes map: "r" READ, "r+" READ|PLUS, "w"/"w+" WRITE(|PLUS),
// "a"/"a+" APPEND(|PLUS). Writing without O_TRUNC or O_APPEND opens the
// existing file for update: semihosting has no mode that writes without
// either truncating or appending, and truncating would lose data.
u8 semi_mode(int flags) {
    const int acc = flags & O_ACCMODE;
    u8 mode;
    if (flags & O_APPEND)
        mode = SEMI_MODE_APPEND;
    else if (flags & O_TRUNC)
        mode = SEMI_MODE_WRITE;
    else if (acc == O_WRONLY)
        mode = static_cast<u8>(SEMI_MODE_READ) | SEMI_MODE_PLUS;
    else
        mode = SEMI_MODE_READ;
    if (acc == O_RDWR) mode |= SEMI_MODE_PLUS;
    return mode;
}

SemiFile* checked_fd(struct _reent* r, int fd) {
    if (fd < 0 || fd >= SEMIFS_MAX_FDS || !semifs_fd_table[fd].used) {
        r->_errno = EBADF;
        return nullptr;
    }
    return &semifs_fd_table[fd];
}

// The port moves at most a u32 count and reports it as an s32.
u32 clamp_len(size_t len) { return len > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<u32>(len); }

int semifs_open_r(struct _reent* r, const char* path, int flags, int) {
    if (!path_stays_below(path)) {
        r->_errno = ENOENT;
        return -1;
    }
    int fd = 0;
    while (fd < SEMIFS_MAX_FDS && semifs_fd_table[fd].used) fd++;
    if (fd == SEMIFS_MAX_FDS) {
        r->_errno = ENFILE;
        return -1;
    }
    const u8 mode = semi_mode(flags);
    const int h = platform_semi_open(path, mode);
    if (h < 0) {
        r->_errno = ENOENT;
        return -1;
    }
    semifs_fd_table[fd] = SemiFile{h, 0, mode, true};
    return fd;
}

int semifs_close_r(struct _reent* r, int fd) {
    SemiFile* f = checked_fd(r, fd);
    if (f == nullptr) return -1;
    const int res = platform_semi_close(f->handle);
    *f = SemiFile{};
    if (res < 0) {
        r->_errno = EIO;
        return -1;
    }
    return 0;
}

_ssize_t semifs_write_r(struct _reent* r, int fd, const void* ptr, size_t len) {
    SemiFile* f = checked_fd(r, fd);
    if (f == nullptr) return -1;
    if (f->mode == SEMI_MODE_READ) {
        r->_errno = EBADF;
        return -1;
    }
    if ((f->mode & ~SEMI_MODE_PLUS) == SEMI_MODE_APPEND) {
        // Appends land at the end whatever the position was.
        const s32 flen = platform_semi_flen(f->handle);
        if (flen >= 0) f->pos = static_cast<u32>(flen);
    }
    const s32 n = platform_semi_write(f->handle, ptr, clamp_len(len));
    if (n < 0) {
        r->_errno = EIO;
        return -1;
    }
    f->pos += static_cast<u32>(n);
    return n;
}

_ssize_t semifs_read_r(struct _reent* r, int fd, void* ptr, size_t len) {
    SemiFile* f = checked_fd(r, fd);
    if (f == nullptr) return -1;
    if (f->mode == SEMI_MODE_WRITE || f->mode == SEMI_MODE_APPEND) {
        r->_errno = EBADF;
        return -1;
    }
    const s32 n = platform_semi_read(f->handle, ptr, clamp_len(len), f->pos);
    if (n < 0) {
        r->_errno = EIO;
        return -1;
    }
    f->pos += static_cast<u32>(n);
    return n;
}

off_t semifs_lseek_r(struct _reent* r, int fd, off_t off, int whence) {
    SemiFile* f = checked_fd(r, fd);
    if (f == nullptr) return -1;
    s64 base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = f->pos; break;
    case SEEK_END: {
        const s32 flen = platform_semi_flen(f->handle);
        if (flen < 0) {
            r->_errno = EIO;
            return -1;
        }
        base = flen;
        break;
    }
    default: r->_errno = EINVAL; return -1;
    }
    // 64-bit sum: no argument can wrap into a valid position.
    const s64 pos = base + static_cast<s64>(off);
    if (pos < 0 || pos > 0x7FFFFFFF) {
        r->_errno = EINVAL;
        return -1;
    }
    if (platform_semi_seek(f->handle, static_cast<u32>(pos)) < 0) {
        r->_errno = EIO;
        return -1;
    }
    f->pos = static_cast<u32>(pos);
    return static_cast<off_t>(pos);
}

const DM_DEVICE semifs_device = {
    "/semi",
    semifs_open_r,
    semifs_close_r,
    semifs_write_r,
    semifs_read_r,
    semifs_lseek_r,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" {

const DM_DEVICE* semifs_init(void) { return &semifs_device; }

int semifs_remove(const char* path) { return path_stays_below(path) ? platform_semi_remove(path) : ENOENT; }

int semifs_rename(const char* from, const char* to) {
    return !path_stays_below(from) ? ENOENT : !path_stays_below(to) ? EINVAL : platform_semi_rename(from, to);
}

}  // extern "C"

#else

extern "C" int semifs_remove(const char*) { return ENODEV; }
extern "C" int semifs_rename(const char*, const char*) { return ENODEV; }

extern "C" const DM_DEVICE* semifs_init(void) { return nullptr; }

#endif
