// Binds glibc to the device manager the way newlib is bound on the board:
// the standard streams and every fopen become glibc cookie streams whose
// read, write, seek and close are the system-call hooks of the firmware,
// on descriptors packed by the device table. fopen, freopen and remove are
// wrapped at link time (libc_wrap.cmake); until a device is registered
// (before boot, or a test harness writing its own files) they fall through
// to glibc's own functions.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include "devman.h"
#include "libc_bind.h"

extern "C" {
FILE* __real_fopen(const char* path, const char* mode);
FILE* __real_fopen64(const char* path, const char* mode);
FILE* __real_freopen(const char* path, const char* mode, FILE* stream);
FILE* __real_freopen64(const char* path, const char* mode, FILE* stream);
int __real_remove(const char* path);
}

namespace {

struct _reent host_reent;

// One stream's descriptor; the console's three are static, the others are
// allocated by the open and freed by the close.
struct Cookie {
    int fd;
    bool owned;
};

Cookie std_cookies[3] = {{0, false}, {1, false}, {2, false}};
FILE* saved_std[3];
bool stdio_bound;

// The hooks report errors in the host's reentrancy record; glibc's callers
// look at errno.
template <typename T>
T sync_errno(T res) {
    if (res < 0) errno = host_reent._errno;
    return res;
}

ssize_t cookie_read(void* c, char* buf, size_t size) {
    return sync_errno(_read_r(&host_reent, static_cast<Cookie*>(c)->fd, buf, size));
}

// glibc takes any short count from a cookie as the write error, with errno
// as it stands: the device's short writes (a card filling up) are carried
// on here until the device accepts everything or says why not, as newlib
// does on the board.
ssize_t cookie_write(void* c, const char* buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = sync_errno(_write_r(&host_reent, static_cast<Cookie*>(c)->fd, buf + done, size - done));
        if (n <= 0) {
            if (n == 0) errno = EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int cookie_seek(void* c, off64_t* pos, int whence) {
    const off_t res = sync_errno(_lseek_r(&host_reent, static_cast<Cookie*>(c)->fd, static_cast<off_t>(*pos), whence));
    if (res < 0) return -1;
    *pos = res;
    return 0;
}

int cookie_close(void* c) {
    Cookie* cookie = static_cast<Cookie*>(c);
    const int res = sync_errno(_close_r(&host_reent, cookie->fd));
    if (cookie->owned) free(cookie);
    return res < 0 ? -1 : 0;
}

const cookie_io_functions_t cookie_io = {cookie_read, cookie_write, cookie_seek, cookie_close};

// The open flags of an fopen mode, as newlib derives them; false for a mode
// that does not start with r, w or a.
bool mode_flags(const char* mode, int* flags) {
    int access;
    int extra;
    switch (mode[0]) {
    case 'r':
        access = O_RDONLY;
        extra = 0;
        break;
    case 'w':
        access = O_WRONLY;
        extra = O_CREAT | O_TRUNC;
        break;
    case 'a':
        access = O_WRONLY;
        extra = O_CREAT | O_APPEND;
        break;
    default: return false;
    }
    for (const char* p = mode + 1; *p != '\0'; p++) {
        if (*p == '+')
            access = O_RDWR;
        else if (*p == 'x')
            extra |= O_EXCL;
    }
    *flags = access | extra;
    return true;
}

FILE* device_fopen(const char* path, const char* mode) {
    int flags;
    if (path == nullptr || mode == nullptr || !mode_flags(mode, &flags)) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = sync_errno(_open_r(&host_reent, path, flags, 0666));
    if (fd < 0) return nullptr;
    Cookie* cookie = static_cast<Cookie*>(malloc(sizeof(Cookie)));
    FILE* f = cookie != nullptr ? fopencookie(cookie, mode, cookie_io) : nullptr;
    if (f == nullptr) {
        const int err = cookie != nullptr ? errno : ENOMEM;
        _close_r(&host_reent, fd);
        free(cookie);
        errno = err;
        return nullptr;
    }
    cookie->fd = fd;
    cookie->owned = true;
    return f;
}

// The standard stream variable that holds stream, or null.
FILE** std_slot(FILE* stream) {
    if (stream == stdin) return &stdin;
    if (stream == stdout) return &stdout;
    if (stream == stderr) return &stderr;
    return nullptr;
}

FILE* device_freopen(const char* path, const char* mode, FILE* stream) {
    // A device stream has no other mode to switch to: the device decided
    // its access when it opened the file.
    if (path == nullptr) return stream;
    FILE* f = device_fopen(path, mode);
    FILE** slot = std_slot(stream);
    // A failed reopen closes the old stream, except a standard one: the
    // console stays usable for the error report.
    if (f == nullptr && slot != nullptr) return nullptr;
    const int err = errno;
    fclose(stream);
    errno = err;
    if (slot != nullptr) *slot = f;
    return f;
}

bool devices_up(void) { return dm_get_num_devices() > 0; }

}  // namespace

extern "C" {

struct _reent* kivo_host_reent = &host_reent;

void kivo_host_bind_stdio(void) {
    if (stdio_bound) return;
    FILE* in = fopencookie(&std_cookies[0], "r", cookie_io);
    FILE* out = fopencookie(&std_cookies[1], "w", cookie_io);
    FILE* err = fopencookie(&std_cookies[2], "w", cookie_io);
    if (in == nullptr || out == nullptr || err == nullptr) {
        if (in != nullptr) fclose(in);
        if (out != nullptr) fclose(out);
        if (err != nullptr) fclose(err);
        return;
    }
    setvbuf(err, nullptr, _IONBF, 0);
    saved_std[0] = stdin;
    saved_std[1] = stdout;
    saved_std[2] = stderr;
    stdin = in;
    stdout = out;
    stderr = err;
    stdio_bound = true;
}

FILE* kivo_host_process_stdout(void) { return stdio_bound ? saved_std[1] : stdout; }

void kivo_host_unbind_stdio(void) {
    if (!stdio_bound) return;
    FILE* bound[3] = {stdin, stdout, stderr};
    stdin = saved_std[0];
    stdout = saved_std[1];
    stderr = saved_std[2];
    for (FILE* f : bound)
        if (f != nullptr) fclose(f);
    stdio_bound = false;
}

FILE* __wrap_fopen(const char* path, const char* mode) {
    return devices_up() ? device_fopen(path, mode) : __real_fopen(path, mode);
}

FILE* __wrap_fopen64(const char* path, const char* mode) {
    return devices_up() ? device_fopen(path, mode) : __real_fopen64(path, mode);
}

FILE* __wrap_freopen(const char* path, const char* mode, FILE* stream) {
    return devices_up() ? device_freopen(path, mode, stream) : __real_freopen(path, mode, stream);
}

FILE* __wrap_freopen64(const char* path, const char* mode, FILE* stream) {
    return devices_up() ? device_freopen(path, mode, stream) : __real_freopen64(path, mode, stream);
}

int __wrap_remove(const char* path) {
    return devices_up() ? sync_errno(_unlink_r(&host_reent, path)) : __real_remove(path);
}

}  // extern "C"
