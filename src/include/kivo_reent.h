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
