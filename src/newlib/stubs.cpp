// System-call hooks of the runtime library. Every file operation goes
// through the device table: a path names a device by its first component,
// and a descriptor carries the device index above its low 11 bits, which
// hold the device's own descriptor. The heap grows over the platform's RAM
// regions in order and never shrinks.
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include "devman.h"
#include "platform.h"

#ifndef KIVO_LIBC_NANO
#define KIVO_LIBC_NANO 0
#endif

namespace {

constexpr int LOCAL_FD_MASK = (1 << DM_FD_SHIFT) - 1;

// The device a descriptor names, or null (errno EBADF) for a negative
// descriptor or one whose index is past the registered devices.
const DM_DEVICE* fd_device(struct _reent* r, int fd) {
    const DM_DEVICE* dev = fd < 0 ? nullptr : dm_get_device_at(fd >> DM_FD_SHIFT);
    if (dev == nullptr) r->_errno = EBADF;
    return dev;
}

int not_offered(struct _reent* r) {
    r->_errno = ENOSYS;
    return -1;
}

// Heap state: the next free byte of the current region (null before the
// region is first used and once it is abandoned) and the region in use.
char* heap_ptr;
unsigned mem_index;

}  // namespace

extern "C" {

int _open_r(struct _reent* r, const char* name, int flags, int mode) {
    if (name == nullptr || name[0] != '/') {
        r->_errno = ENODEV;
        return -1;
    }
    // The device part runs from the leading "/" up to the second one; a
    // name without a second "/" asks for the device called "/".
    char devname[DM_MAX_DEV_NAME + 1] = "/";
    const char* rest = name;
    if (const char* slash = strchr(name + 1, '/')) {
        const size_t p = static_cast<size_t>(slash - name);
        if (p > DM_MAX_DEV_NAME || p == 1) {
            r->_errno = ENODEV;
            return -1;
        }
        memcpy(devname, name, p);
        devname[p] = '\0';
        rest = slash;
    }
    int idx = -1;
    for (int i = 0; i < dm_get_num_devices(); i++) {
        if (strcasecmp(dm_get_device_at(i)->name, devname) == 0) {
            idx = i;
            break;
        }
    }
    // Also refused: a path that names only the device ("/mmc/").
    if (idx < 0 || rest[1] == '\0') {
        r->_errno = ENODEV;
        return -1;
    }
    const DM_DEVICE* dev = dm_get_device_at(idx);
    if (dev->p_open_r == nullptr) return not_offered(r);
    const int fd = dev->p_open_r(r, rest + 1, flags, mode);
    if (fd < 0) return fd;
    if (fd > DM_MAX_LOCAL_FD) {
        // A local descriptor that does not fit its 11 bits would change
        // the device index of the packed one: refuse it whole.
        if (dev->p_close_r != nullptr) dev->p_close_r(r, fd);
        r->_errno = ENFILE;
        return -1;
    }
    return fd | (idx << DM_FD_SHIFT);
}

_ssize_t _read_r(struct _reent* r, int fd, void* ptr, size_t len) {
    const DM_DEVICE* dev = fd_device(r, fd);
    if (dev == nullptr) return -1;
    if (dev->p_read_r == nullptr) return not_offered(r);
    return dev->p_read_r(r, fd & LOCAL_FD_MASK, ptr, len);
}

_ssize_t _write_r(struct _reent* r, int fd, const void* ptr, size_t len) {
    const DM_DEVICE* dev = fd_device(r, fd);
    if (dev == nullptr) return -1;
    if (dev->p_write_r == nullptr) return not_offered(r);
    return dev->p_write_r(r, fd & LOCAL_FD_MASK, ptr, len);
}

off_t _lseek_r(struct _reent* r, int fd, off_t off, int whence) {
    const DM_DEVICE* dev = fd_device(r, fd);
    if (dev == nullptr) return -1;
    if (dev->p_lseek_r == nullptr) return not_offered(r);
    return dev->p_lseek_r(r, fd & LOCAL_FD_MASK, off, whence);
}

int _close_r(struct _reent* r, int fd) {
    const DM_DEVICE* dev = fd_device(r, fd);
    if (dev == nullptr) return -1;
    if (dev->p_close_r == nullptr) return not_offered(r);
    return dev->p_close_r(r, fd & LOCAL_FD_MASK);
}

int _fstat_r(struct _reent* r, int fd, struct stat* st) {
    // Only the console's three streams are known to be character devices,
    // which makes the library line-buffer them; files get no status.
    if (fd >= 0 && fd <= 2) {
        st->st_mode = S_IFCHR;
        return 0;
    }
    return not_offered(r);
}

int _isatty_r(struct _reent*, int) { return 1; }

int _unlink_r(struct _reent* r, const char*) { return not_offered(r); }

pid_t _getpid(void) { return 0; }

int _kill(pid_t, int) { return -1; }

void* _sbrk_r(struct _reent*, ptrdiff_t incr) {
    void* const fail = reinterpret_cast<void*>(-1);
    if (incr < 0) return fail;
    for (;;) {
        if (heap_ptr == nullptr) {
            heap_ptr = static_cast<char*>(platform_get_first_free_ram(mem_index));
            if (heap_ptr == nullptr) return fail;
        }
        // Compared as room left, so that no huge request wraps the address.
        const uintptr_t cur = reinterpret_cast<uintptr_t>(heap_ptr);
        const uintptr_t last = reinterpret_cast<uintptr_t>(platform_get_last_free_ram(mem_index));
        if (cur <= last && static_cast<size_t>(incr) <= last - cur) {
            char* const old = heap_ptr;
            heap_ptr += incr;
            return old;
        }
        // The request does not fit: the rest of this region is given up for
        // good and the heap moves on to the next one.
        heap_ptr = nullptr;
        mem_index++;
    }
}

#if !KIVO_HOSTED
// On the host the C library owns process exit; the board has nowhere to go.
void _exit(int) {
    for (;;) __asm__ volatile("");
}

#if !KIVO_LIBC_NANO
// Formatted input and output use the library's integer-only variants, so
// no floating-point formatting is linked. (The small library's printf and
// scanf are integer-only already, and there these names are aliases.)
int _vfiprintf_r(struct _reent*, FILE*, const char*, va_list);
int __svfiscanf_r(struct _reent*, FILE*, const char*, va_list);

int _vfprintf_r(struct _reent* r, FILE* stream, const char* format, va_list ap) {
    return _vfiprintf_r(r, stream, format, ap);
}

int __svfscanf_r(struct _reent* r, FILE* stream, const char* format, va_list ap) {
    return __svfiscanf_r(r, stream, format, ap);
}
#endif
#endif

}  // extern "C"
