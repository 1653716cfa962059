// The runtime library's open flags and seek origins in the remote file
// system's terms.
#include <fcntl.h>
#include <stdio.h>
#include "remotefs.h"
#include "rfs_client.h"

namespace {

struct FlagPair {
    int sys;
    u32 rfs;
};

// In this order; the three access modes are compared as modes (read-only
// is 0), the rest tested as bits.
constexpr FlagPair FLAG_PAIRS[] = {
    {O_APPEND, RFS_OPEN_FLAG_APPEND},
    {O_CREAT, RFS_OPEN_FLAG_CREAT},
    {O_EXCL, RFS_OPEN_FLAG_EXCL},
    {O_TRUNC, RFS_OPEN_FLAG_TRUNC},
    {O_SYNC, RFS_OPEN_FLAG_SYNC},
    {O_RDONLY, RFS_OPEN_FLAG_RDONLY},
    {O_WRONLY, RFS_OPEN_FLAG_WRONLY},
    {O_RDWR, RFS_OPEN_FLAG_RDWR},
};

}  // namespace

extern "C" {

u32 os_open_sys_flags_to_rfs_flags(int sysflags) {
    u32 out = 0;
    for (const FlagPair& f : FLAG_PAIRS) out |= remotefs_replace_flag(sysflags, f.sys, f.rfs);
    return out;
}

int os_lseek_sys_whence_to_rfs_whence(int whence) {
    switch (whence) {
    case SEEK_SET: return RFS_LSEEK_SET;
    case SEEK_CUR: return RFS_LSEEK_CUR;
    case SEEK_END: return RFS_LSEEK_END;
    default: return 0;
    }
}

}  // extern "C"
