// The remote file system's packets: request writers and answer readers for
// the client, and the packet size that frames both.
//
// A packet is a 4-byte header and a body, all numbers little-endian:
//   [0] 'R'   [1] operation (an answer: operation | 0x80)   [2..3] total size
// Request bodies:                       Answer bodies:
//   open     flags u32, mode u32, path    fd s32
//   close    fd s32                       result s32
//   read     fd s32, count u32            result s32, then the bytes read
//   write    fd s32, count u32, bytes     result s32 (bytes written)
//   lseek    fd s32, offset s32, whence   result s32 (new position)
//   opendir  name                         handle u32 (0: failed)
//   readdir  handle u32                   status s32 (0 an entry), size u32, time u32, name
//   closedir handle u32                   result s32
// Names and paths are NUL-terminated inside the body.
//
// Every operation reports failure with REMOTEFS_ERR (1); REMOTEFS_OK is 0.
// Writers take the buffer's size and fail rather than write past it;
// readers check the header and that every field lies inside the packet.
#pragma once
#include "type.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { REMOTEFS_OK = 0, REMOTEFS_ERR = 1 };
enum { REMOTEFS_HEADER = 4, REMOTEFS_MAGIC = 'R', REMOTEFS_ANSWER = 0x80 };
enum {
    RFS_OP_OPEN = 1,
    RFS_OP_CLOSE,
    RFS_OP_READ,
    RFS_OP_WRITE,
    RFS_OP_LSEEK,
    RFS_OP_OPENDIR,
    RFS_OP_READDIR,
    RFS_OP_CLOSEDIR
};
// Protocol open flags and seek origins.
enum {
    RFS_OPEN_FLAG_APPEND = 1,
    RFS_OPEN_FLAG_CREAT = 2,
    RFS_OPEN_FLAG_EXCL = 4,
    RFS_OPEN_FLAG_TRUNC = 8,
    RFS_OPEN_FLAG_SYNC = 16,
    RFS_OPEN_FLAG_RDONLY = 32,
    RFS_OPEN_FLAG_WRONLY = 64,
    RFS_OPEN_FLAG_RDWR = 128
};
enum { RFS_LSEEK_SET = 1, RFS_LSEEK_CUR = 2, RFS_LSEEK_END = 3 };

// The total size of the packet whose first 4 bytes are at p, checked
// against the buffer size bufsize (a size outside 4..bufsize fails).
int remotefs_get_packet_size(const u8* p, u32 bufsize, u16* size);

// The protocol flag rfsflag when sysflags holds sysflag, else 0. An access
// mode (read-only is 0) is compared as the two access bits; other flags are
// tested as bits.
u32 remotefs_replace_flag(int sysflags, int sysflag, u32 rfsflag);

int remotefs_open_write_request(u8* p, u32 bufsize, const char* path, u32 flags, u32 mode);
int remotefs_open_read_response(const u8* p, s32* fd);
int remotefs_close_write_request(u8* p, u32 bufsize, s32 fd);
int remotefs_close_read_response(const u8* p, s32* result);
int remotefs_read_write_request(u8* p, u32 bufsize, s32 fd, u32 count);
// *len comes in as the most the caller takes and goes out as the number of
// bytes the answer carries (never more); *data points at them.
int remotefs_read_read_response(const u8* p, const u8** data, u32* len);
int remotefs_write_write_request(u8* p, u32 bufsize, s32 fd, const void* data, u32 count);
int remotefs_write_read_response(const u8* p, u32* count);
int remotefs_lseek_write_request(u8* p, u32 bufsize, s32 fd, s32 offset, u32 whence);
int remotefs_lseek_read_response(const u8* p, s32* result);
int remotefs_opendir_write_request(u8* p, u32 bufsize, const char* name);
int remotefs_opendir_read_response(const u8* p, u32* handle);
int remotefs_readdir_write_request(u8* p, u32 bufsize, u32 handle);
// On success *name points into the packet (null at the end of the listing).
int remotefs_readdir_read_response(const u8* p, const char** name, u32* size, u32* ftime);
int remotefs_closedir_write_request(u8* p, u32 bufsize, u32 handle);
int remotefs_closedir_read_response(const u8* p, s32* result);

#ifdef __cplusplus
}
#endif
