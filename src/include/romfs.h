// Read-only file system compiled into the image ("/rom").
#pragma once
#include "devman.h"

#ifdef __cplusplus
extern "C" {
#endif

// The result is a plain byte with no failure value, so callers must bound the offset themselves;
// romfs_read has this signature.
typedef u8 (*p_read_fs_byte)(u32 offset);

typedef struct {
    u32 baseaddr;
    u32 offset;
    // Sixteen bits: at most 65535 bytes.
    u16 size;
    p_read_fs_byte p_read_func;
} FS;

enum { FS_FILE_NOT_FOUND = 0, FS_FILE_OK = 1 };
enum { ROMFS_MAX_FDS = 4, ROMFS_MAX_FNAME_LENGTH = 30 };

extern const u8 romfiles_fs[];

const DM_DEVICE* romfs_init(void);
u8 romfs_read(u32 offset);
int romfs_open_file(const char* fname, p_read_fs_byte p_read_func, FS* pfs);

#ifdef __cplusplus
}
#endif
