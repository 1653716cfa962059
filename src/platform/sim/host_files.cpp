// Host files behind "/semi": files below the directory given by --semi
// (default the current directory). Paths are taken relative to that
// directory and may not leave it: ".." components are refused, leading
// slashes name its root, and on kernels that offer it the open resolves
// symbolic links beneath the directory only.
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "semifs_port.h"
#include "control.h"

namespace {

constexpr int MAX_HANDLES = 16;
int root_fd = -1;
int handles[MAX_HANDLES] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

bool root_ready() {
    if (root_fd < 0) root_fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return root_fd >= 0;
}

int open_beneath(const char* path, int flags) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = static_cast<u64>(flags);
    how.mode = (flags & O_CREAT) ? 0644 : 0;  // openat2 refuses a mode it will not use
    how.resolve = RESOLVE_BENEATH;
    const long fd = syscall(SYS_openat2, root_fd, path, &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    return openat(root_fd, path, flags, 0644);
}

int flags_for(int mode) {
    const bool plus = mode & SEMI_MODE_PLUS;
    switch (mode & ~SEMI_MODE_PLUS) {
    case SEMI_MODE_READ: return plus ? O_RDWR : O_RDONLY;
    case SEMI_MODE_WRITE: return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case SEMI_MODE_APPEND: return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: return -1;
    }
}

int fd_of(int handle) { return handle >= 0 && handle < MAX_HANDLES ? handles[handle] : -1; }

// The directory holding path's last component, opened beneath the root
// (so a link on the way cannot lead out), and that component; -1 (errno)
// when there is none to name.
int parent_of(const char* path, const char** base) {
    while (*path == '/') path++;
    if (!*path || *path == ':' || semi_path_climbs(path)) {
        errno = ENOENT;
        return -1;
    }
    const char* slash = strrchr(path, '/');
    *base = slash ? slash + 1 : path;
    if (!**base || !strcmp(*base, ".")) {
        errno = EINVAL;
        return -1;
    }
    if (!slash) return dup(root_fd);
    char dir[256];
    const size_t n = static_cast<size_t>(slash - path);
    if (n >= sizeof dir) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(dir, path, n);
    dir[n] = '\0';
    return open_beneath(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

extern "C" {

int sim_semi_set_root(const char* dir) {
    const int fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (root_fd >= 0) close(root_fd);
    root_fd = fd;
    return 0;
}

int platform_semi_open(const char* path, int mode) {
    if (!path || !root_ready()) return -1;
    while (*path == '/') path++;
    const int flags = flags_for(mode);
    // Names beginning with ':' are refused as on the emulated board, where
    // the emulator gives them a meaning of its own.
    if (!*path || *path == ':' || semi_path_climbs(path) || flags < 0) return -1;
    int slot = 0;
    while (slot < MAX_HANDLES && handles[slot] >= 0) slot++;
    if (slot == MAX_HANDLES) return -1;
    const int fd = open_beneath(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    // Only plain files: a directory or a FIFO would fail or block later.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handles[slot] = fd;
    return slot;
}

int platform_semi_close(int handle) {
    const int fd = fd_of(handle);
    if (fd < 0) return -1;
    handles[handle] = -1;
    return close(fd) == 0 ? 0 : -1;
}

s32 platform_semi_read(int handle, void* buf, u32 len, u32) {
    const int fd = fd_of(handle);
    if (fd < 0) return -1;
    ssize_t r;
    do r = read(fd, buf, len);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : static_cast<s32>(r);
}

s32 platform_semi_write(int handle, const void* buf, u32 len) {
    const int fd = fd_of(handle);
    if (fd < 0) return -1;
    ssize_t r;
    do r = write(fd, buf, len);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : static_cast<s32>(r);
}

int platform_semi_seek(int handle, u32 pos) {
    const int fd = fd_of(handle);
    if (fd < 0) return -1;
    return lseek(fd, static_cast<off_t>(pos), SEEK_SET) < 0 ? -1 : 0;
}

s32 platform_semi_flen(int handle) {
    const int fd = fd_of(handle);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size > 0x7FFFFFFF) return -1;
    return static_cast<s32>(st.st_size);
}

int platform_semi_remove(const char* path) {
    if (!path || !root_ready()) return ENOENT;
    const char* base;
    const int dir = parent_of(path, &base);
    if (dir < 0) return errno;
    // Files only, as the emulated board's semihosting removes them.
    struct stat st;
    int res = fstatat(dir, base, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) ? (errno = EISDIR, -1)
                                                                                       : unlinkat(dir, base, 0);
    const int err = res == 0 ? 0 : errno;
    close(dir);
    return err;
}

int platform_semi_rename(const char* from, const char* to) {
    if (!from || !to || !root_ready()) return ENOENT;
    const char *fbase, *tbase;
    const int fdir = parent_of(from, &fbase);
    if (fdir < 0) return errno;
    const int tdir = parent_of(to, &tbase);
    if (tdir < 0) {
        const int err = errno;
        close(fdir);
        return err;
    }
    const int err = renameat(fdir, fbase, tdir, tbase) == 0 ? 0 : errno;
    close(fdir);
    close(tdir);
    return err;
}

}  // extern "C"
