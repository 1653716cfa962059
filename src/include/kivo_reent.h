// The runtime library's reentrancy record, as the device operations see it.
// The firmware builds use newlib's; the host build, whose glibc has none,
// uses a one-field record and copies its errno into glibc's errno
// (see the host binding in src/platform/sim).
#pragma once
#include "platform_conf.h"

#if KIVO_HOSTED
#include <sys/types.h>
#include <stddef.h>
struct _reent {
    int _errno;
};
typedef ssize_t _ssize_t;
#ifdef __cplusplus
extern "C" {
#endif
extern struct _reent* kivo_host_reent;

// The system-call hooks (src/newlib/stubs.cpp). newlib declares them on the
// firmware; the host's binding calls them through these.
struct stat;
int _open_r(struct _reent* r, const char* name, int flags, int mode);
int _close_r(struct _reent* r, int fd);
_ssize_t _read_r(struct _reent* r, int fd, void* ptr, size_t len);
_ssize_t _write_r(struct _reent* r, int fd, const void* ptr, size_t len);
off_t _lseek_r(struct _reent* r, int fd, off_t off, int whence);
int _fstat_r(struct _reent* r, int fd, struct stat* st);
int _isatty_r(struct _reent* r, int fd);
int _unlink_r(struct _reent* r, const char* name);
void* _sbrk_r(struct _reent* r, ptrdiff_t incr);
pid_t _getpid(void);
int _kill(pid_t pid, int sig);
#ifdef __cplusplus
}
#endif
#ifndef _REENT
#define _REENT kivo_host_reent
#endif
#else
#include <reent.h>
#include <sys/types.h>
#endif
