// Shared internals of the FAT module: the sector window, the FAT and its
// cluster chains (fat_volume.cpp), and directory walking (fat_dir.cpp).
#pragma once
#include "fat.h"
#include "kivo_mmc.h"

namespace fat {

constexpr u32 SECTOR = 512;
constexpr u32 NONE = 0xFFFFFFFF;
constexpr u32 DIR_ENTRY = 32;
constexpr u32 ENTRIES_PER_SECTOR = SECTOR / DIR_ENTRY;
// A directory holds at most 65536 entries: every walk stops there, so a
// directory whose cluster chain loops still ends.
constexpr u32 MAX_DIR_ENTRIES = 65536;
constexpr u8 FIL_DIRTY = 0x80;  // FIL.flag: the directory entry needs writing

// Directory entry fields.
enum : unsigned {
    DIR_Name = 0,
    DIR_Attr = 11,
    DIR_NTres = 12,
    DIR_CrtTime = 14,
    DIR_CrtDate = 16,
    DIR_LstAccDate = 18,
    DIR_FstClusHI = 20,
    DIR_WrtTime = 22,
    DIR_WrtDate = 24,
    DIR_FstClusLO = 26,
    DIR_FileSize = 28,
};
// Long-name entry fields.
enum : unsigned { LDIR_Ord = 0, LDIR_Chksum = 13, LDIR_FstClusLO = 26 };
constexpr u8 LLE = 0x40;  // last long-name entry (first in the directory)
constexpr u8 DELETED = 0xE5;
constexpr u8 NT_LOWER_BASE = 0x08, NT_LOWER_EXT = 0x10;
constexpr unsigned LFN_CHARS = 13;  // characters per long-name entry
constexpr unsigned MAX_LFN = 255;

inline u16 ld16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
inline u32 ld32(const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }
inline void st16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}
inline void st32(u8* p, u32 v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<u8>(v >> (8 * i));
}

// Names from callers are UTF-8; long names on the card are UTF-16. A name
// of invalid UTF-8, or longer than a long name holds, converts to false.
bool utf8_to_utf16(const char* s, unsigned len, u16* out, unsigned* n);
// Writes the UTF-16 name as UTF-8 into out (size bytes, terminated);
// false when it does not fit.
bool utf16_to_utf8(const u16* w, unsigned n, char* out, u32 size);

// The work area of the drive made ready: mounted (initialising the card and
// reading the boot sector when needed) and in fs.
FRESULT mount(u8 drive, FATFS** fs);
// An object opened under this mount is still valid.
inline bool valid(const FATFS* fs, u16 id) { return fs && fs->fs_type && fs->id == id; }
// A disk failure: forget the mount (and the window) so that the next
// operation starts again from the card.
FRESULT drop(FATFS* fs, FRESULT res);

FRESULT sync_window(FATFS* fs);
FRESULT move_window(FATFS* fs, u32 sect);
// The window, the FSInfo sector and the card's own write cache.
FRESULT sync_fs(FATFS* fs);
// Sector transfers of the data area, bounded to the volume; runs longer than
// the disk layer's one-byte count are split.
FRESULT disk_rw(FATFS* fs, bool write, u8* buf, u32 sect, u32 count);

// The FAT entry of a cluster: its value, 1 when the cluster number is
// outside the volume, NONE on a disk error.
u32 get_fat(FATFS* fs, u32 clst);
FRESULT put_fat(FATFS* fs, u32 clst, u32 val);
// The end-of-chain test for a value get_fat returned.
bool is_end(const FATFS* fs, u32 val);
// A valid cluster number of the data area.
inline bool is_cluster(const FATFS* fs, u32 c) { return c >= 2 && c < fs->n_fatent; }
// Appends a free cluster to the chain ending at clst (0: a new chain).
// Returns the new cluster, 0 when the volume is full, 1 on a broken
// structure, NONE on a disk error.
u32 create_chain(FATFS* fs, u32 clst);
// Frees the chain starting at clst.
FRESULT remove_chain(FATFS* fs, u32 clst);
// First sector of a cluster; 0 for a number outside the volume.
u32 clust2sect(const FATFS* fs, u32 clst);
// A result of get_fat/create_chain as an FRESULT (FR_OK for a cluster).
FRESULT chain_error(u32 val);

// Directory walking. A DIR holds the position of one entry.
FRESULT dir_start(FATFS* fs, DIR* dj, u32 sclust);
// Moves to the next entry; FR_NO_FILE at the end, unless extend is set and
// the directory can grow (then a zeroed cluster is added; FR_DIR_FULL when
// it cannot).
FRESULT dir_next(DIR* dj, bool extend);
// The entry under dj, in the window (valid until the window moves).
u8* dir_entry(DIR* dj, FRESULT* res);
// Walks the directories of path; dj is left at the start of the directory
// that holds the last component, *name and *len name that component (len 0:
// the path names a directory itself, dj then being that directory).
FRESULT follow_path(FATFS* fs, DIR* dj, const char* path, const char** name, unsigned* len);
// Finds name in the directory at dj's start; dj is left on its short entry,
// and *first (when given) on the first of the entries that make up the
// name (its first long-name entry, or the short entry itself).
FRESULT dir_find(DIR* dj, const char* name, unsigned len, DIR* first = nullptr);
// Marks the entries from first up to and including the short entry at
// last as deleted.
FRESULT dir_remove(DIR* first, const DIR* last);
// "." or "..": names of the directory links, never of a new entry.
inline bool is_dot_name(const char* name, unsigned len) {
    return (len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.');
}
// Creates the entries of a new name (long-name entries where the name needs
// them, and its short entry) in the directory at dj's start; dj is left on
// the short entry, which holds the name, attr and time stamps.
FRESULT dir_register(DIR* dj, const char* name, unsigned len, u8 attr);
// Reads the entry under dj and moves on; fno->fname[0] 0 at the end.
FRESULT dir_read(DIR* dj, FILINFO* fno);
// The file open under this mount on the directory entry at (sect,
// index), or null.
FIL* open_on(FATFS* fs, u32 sect, u8 index);
bool write_protected(const FATFS* fs);
// Sets the write (and access) time stamps of a short entry.
void stamp_write(u8* e);

// First cluster recorded in a short entry.
u32 entry_cluster(const FATFS* fs, const u8* e);
void set_entry_cluster(u8* e, u32 clst);

}  // namespace fat
