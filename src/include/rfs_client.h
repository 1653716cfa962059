// The remote file system client: each operation sends one request packet
// over a byte link and reads its answer into the one buffer given at setup.
// Failures come back as -1 (0 for opendir, a null name for readdir); no
// errno is set and nothing is retried.
#pragma once
#include "type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef u32 (*p_rfsc_send)(const u8* p, u32 size);
typedef u32 (*p_rfsc_recv)(u8* p, u32 size, u32 timeout);

// buffer holds each request and then its answer; bufsize bounds both (at
// most 65535 bytes count: a packet's size is 16 bits).
void rfsc_setup(u8* buffer, u32 bufsize, p_rfsc_send send, p_rfsc_recv recv, u32 timeout);
void rfsc_set_timeout(u32 timeout);

int rfsc_open(const char* path, int flags, int mode);
int rfsc_close(int fd);
// Copies at most count bytes, and only those the answer carried.
s32 rfsc_read(int fd, void* buf, u32 count);
s32 rfsc_write(int fd, const void* buf, u32 count);
s32 rfsc_lseek(int fd, s32 offset, int whence);
u32 rfsc_opendir(const char* name);
// *name points into the client's buffer until the next operation.
void rfsc_readdir(u32 d, const char** name, u32* size, u32* ftime);
int rfsc_closedir(u32 d);

// The runtime library's open flags and seek origins in the protocol's terms.
u32 os_open_sys_flags_to_rfs_flags(int sysflags);
int os_lseek_sys_whence_to_rfs_whence(int whence);

#ifdef __cplusplus
}
#endif
