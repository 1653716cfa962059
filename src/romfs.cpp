// "/rom": the read-only file system whose whole content is the byte array
// romfiles_fs, generated at build time by tools/mkromfs and kept in the
// read-only image. Entries are packed back to back:
//   name (1..30 bytes), 0, size (u16 little-endian), size data bytes
// and a zero byte where the next name would start ends the image.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "romfs.h"

namespace {

// Open-file records; a record's index is the descriptor handed to the
// device manager, and a null byte reader marks a free record.
FS romfs_fd_table[ROMFS_MAX_FDS];
int romfs_num_fd;
// The one directory cursor of the device: image offset of the next entry.
u32 romfs_dir_data;

static_assert(sizeof(void*) != 4 || sizeof(FS) == 16, "an open-file record is four words on the chip");

// Reads the entry name at offset i into name (at least 31 bytes) and
// returns its length. A name that fills all 30 bytes is taken to end
// there: its terminator is the 31st byte and is not read.
unsigned read_entry_name(p_read_fs_byte rd, u32 i, char* name) {
    unsigned j = 0;
    while (j < ROMFS_MAX_FNAME_LENGTH) {
        const u8 c = rd(i + j);
        if (c == 0) break;
        name[j++] = static_cast<char>(c);
    }
    name[j] = '\0';
    return j;
}

u16 read_u16(p_read_fs_byte rd, u32 at) { return static_cast<u16>(rd(at) | (rd(at + 1) << 8)); }

// The device manager only hands back descriptors that open returned, but a
// caller can make up any descriptor below /rom's device index; those must
// not index past the table or free a record twice.
FS* checked_fd(struct _reent* r, int fd) {
    if (fd < 0 || fd >= ROMFS_MAX_FDS || romfs_fd_table[fd].p_read_func == nullptr) {
        r->_errno = EBADF;
        return nullptr;
    }
    return &romfs_fd_table[fd];
}

int romfs_open_r(struct _reent* r, const char* path, int, int) {
    if (romfs_num_fd == ROMFS_MAX_FDS) {
        r->_errno = ENFILE;
        return -1;
    }
    FS found;
    if (romfs_open_file(path, romfs_read, &found) != FS_FILE_OK) {
        r->_errno = ENOENT;
        return -1;
    }
    for (int fd = 0; fd < ROMFS_MAX_FDS; fd++) {
        if (romfs_fd_table[fd].p_read_func == nullptr) {
            romfs_fd_table[fd] = found;
            romfs_num_fd++;
            return fd;
        }
    }
    r->_errno = ENFILE;
    return -1;
}

int romfs_close_r(struct _reent* r, int fd) {
    FS* f = checked_fd(r, fd);
    if (f == nullptr) return -1;
    memset(f, 0, sizeof *f);
    romfs_num_fd--;
    return 0;
}

_ssize_t romfs_write_r(struct _reent* r, int, const void*, size_t) {
    r->_errno = EINVAL;
    return -1;
}

_ssize_t romfs_read_r(struct _reent* r, int fd, void* ptr, size_t len) {
    FS* f = checked_fd(r, fd);
    if (f == nullptr) return -1;
    const u32 left = f->size - f->offset;
    const u32 n = len < left ? static_cast<u32>(len) : left;
    // The data is contiguous in the image: copy it in one block.
    memcpy(ptr, romfiles_fs + f->baseaddr + f->offset, n);
    f->offset += n;
    return static_cast<_ssize_t>(n);
}

off_t romfs_lseek_r(struct _reent* r, int fd, off_t off, int whence) {
    FS* f = checked_fd(r, fd);
    if (f == nullptr) return -1;
    // Worked out in 64 bits so that no off_t argument can wrap back into
    // the file; a failed seek keeps the position and says EINVAL, so the
    // caller does not report whatever errno an earlier call left.
    s64 base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = f->offset; break;
    case SEEK_END: base = f->size; break;
    default: r->_errno = EINVAL; return -1;
    }
    const s64 pos = base + static_cast<s64>(off);
    if (pos < 0 || pos > f->size) {
        r->_errno = EINVAL;
        return -1;
    }
    f->offset = static_cast<u32>(pos);
    return static_cast<off_t>(pos);
}

// Only the root exists: "/rom" and "/rom/" reach here as "" and "/".
void* romfs_opendir_r(struct _reent*, const char* path) {
    if (path != nullptr && path[0] != '\0' && strcmp(path, "/") != 0) return nullptr;
    romfs_dir_data = 0;
    return &romfs_dir_data;
}

dm_dirent* romfs_readdir_r(struct _reent*, void* cursor) {
    u32* at = static_cast<u32*>(cursor);
    const u32 i = *at;
    if (romfs_read(i) == 0) return nullptr;
    const unsigned len = read_entry_name(romfs_read, i, dm_shared_fname);
    const u32 d = i + len + 1;
    const u16 size = read_u16(romfs_read, d);
    dm_shared_dirent.fname = dm_shared_fname;
    dm_shared_dirent.fsize = size;
    dm_shared_dirent.ftime = 0;
    *at = d + 2 + size;
    return &dm_shared_dirent;
}

int romfs_closedir_r(struct _reent*, void* cursor) {
    *static_cast<u32*>(cursor) = 0;
    return 0;
}

const DM_DEVICE romfs_device = {
    "/rom",
    romfs_open_r,
    romfs_close_r,
    romfs_write_r,
    romfs_read_r,
    romfs_lseek_r,
    romfs_opendir_r,
    romfs_readdir_r,
    romfs_closedir_r,
};

}  // namespace

extern "C" {

u8 romfs_read(u32 offset) { return romfiles_fs[offset]; }

int romfs_open_file(const char* fname, p_read_fs_byte p_read_func, FS* pfs) {
    char name[ROMFS_MAX_FNAME_LENGTH + 1];
    u32 i = 0;
    for (;;) {
        const unsigned len = read_entry_name(p_read_func, i, name);
        if (len == 0) return FS_FILE_NOT_FOUND;
        const u32 d = i + len + 1;
        const u16 size = read_u16(p_read_func, d);
        if (strncasecmp(fname, name, ROMFS_MAX_FNAME_LENGTH) == 0) {
            pfs->offset = 0;
            pfs->p_read_func = p_read_func;
            pfs->baseaddr = d + 2;
            pfs->size = size;
            return FS_FILE_OK;
        }
        i = d + 2 + size;
    }
}

const DM_DEVICE* romfs_init(void) { return &romfs_device; }

}  // extern "C"
