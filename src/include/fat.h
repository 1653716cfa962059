// The FAT file system of the SD card (FAT12, FAT16 and FAT32, with or
// without a partition table, long names read and written) on the disk layer
// of drive 0 (kivo_mmc.h). It keeps one 512-byte sector window per volume,
// shared by every open file and directory listing: a file object holds only
// its position and its place in the cluster chain.
//
// The volume is mounted lazily: f_mount only registers the work area, and
// the first operation initialises the card and reads the boot sector. A disk
// error drops the mount, so the next operation starts again from the card;
// files opened before that are then refused (FR_INVALID_OBJECT) rather than
// written with a structure read from another card.
#pragma once
#include "type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    FR_OK = 0,
    FR_DISK_ERR,   // the disk layer failed
    FR_INT_ERR,    // the volume's structures are inconsistent
    FR_NOT_READY,  // no card, or it does not initialise
    FR_NO_FILE,
    FR_NO_PATH,
    FR_INVALID_NAME,
    FR_DENIED,  // read-only file, directory, or no room
    FR_EXIST,
    FR_INVALID_OBJECT,  // a file or directory object that is not open (any more)
    FR_WRITE_PROTECTED,
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,    // no work area registered for the drive
    FR_NO_FILESYSTEM,  // no valid FAT volume on the card
    FR_MKFS_ABORTED,
    FR_TIMEOUT,
    FR_NOT_ENOUGH_CORE,  // no heap for the sector window
    FR_LOCKED,           // the file is open in a way that excludes this use
    FR_IS_DIR,           // a directory named where a file is needed
    FR_DIR_FULL,         // the directory cannot take another entry
    FR_DIR_NOT_EMPTY     // a directory to remove still holds entries
} FRESULT;

// Open modes.
enum {
    FA_READ = 0x01,
    FA_WRITE = 0x02,
    FA_OPEN_EXISTING = 0x00,
    FA_CREATE_ALWAYS = 0x08,  // truncates an existing file
    FA_OPEN_ALWAYS = 0x10     // creates a missing file
};

// Attribute bits.
enum { AM_RDO = 0x01, AM_HID = 0x02, AM_SYS = 0x04, AM_VOL = 0x08, AM_LFN = 0x0F, AM_DIR = 0x10, AM_ARC = 0x20 };

typedef struct {
    u8 fs_type;  // 0 not mounted, else 12, 16 or 32
    u8 drive;
    u8 csize;  // sectors per cluster
    u8 n_fats;
    u8 wflag;                 // the window holds changes not yet on the card
    u8 fsi_flag;              // the FSInfo counts changed
    u16 id;                   // mount generation: objects opened under another are stale
    u16 n_rootdir;            // root entries (FAT12/16)
    u32 volbase;              // first sector of the volume
    u32 volsize;              // sectors of the volume
    u32 fatbase;              // first sector of the first FAT
    u32 fsize;                // sectors per FAT
    u32 dirbase;              // root: first sector (FAT12/16) or first cluster (FAT32)
    u32 database;             // first sector of cluster 2
    u32 n_fatent;             // clusters + 2
    u32 fsi_sect;             // FSInfo sector (FAT32 with a valid one), else 0
    u32 free_clust;           // free clusters, 0xFFFFFFFF when unknown
    u32 last_clust;           // last allocated cluster: the next search starts after it
    u32 winsect;              // sector in the window, 0xFFFFFFFF none
    struct FIL_* open_files;  // files open under this mount, linked through next_open
    u8* win;                  // the 512-byte sector window, allocated on first mount
} FATFS;

typedef struct FIL_ {
    FATFS* fs;  // null when the object is not open
    struct FIL_* next_open;
    u16 id;        // the mount it was opened under
    u8 flag;       // FA_READ, FA_WRITE, and FIL_DIRTY
    u8 dir_index;  // entry within its directory sector (0 to 15)
    u32 fptr;      // read/write position
    u32 fsize;     // file size
    u32 sclust;    // first cluster, 0 for an empty file
    u32 clust;     // cluster number cidx of the chain (valid when cidx != 0xFFFFFFFF)
    u32 cidx;
    u32 dir_sect;  // sector of its directory entry
} FIL;

typedef struct {
    FATFS* fs;
    u16 id;
    u16 index;   // next entry to read
    u32 sclust;  // first cluster, 0 for the FAT12/16 root
    u32 clust;   // current cluster
    u32 sect;    // current sector, 0 at the end
} DIR;

typedef struct {
    u32 fsize;
    u16 fdate;
    u16 ftime;  // FAT time of day
    u8 fattrib;
    char fname[13];  // 8.3 name, "NAME.EXT"
    char* lfname;    // long name buffer, UTF-8 (null: not wanted); "" when the entry has none or it does not fit
    u32 lfsize;      // size of lfname in bytes
} FILINFO;

// Registers (fs) or forgets (null) the work area of a drive; only drive 0
// exists. Touches no card. Forgetting a work area gives its window back.
FRESULT f_mount(u8 drive, FATFS* fs);
FRESULT f_open(FIL* fp, const char* path, u8 mode);
FRESULT f_read(FIL* fp, void* buff, u32 btr, u32* br);
FRESULT f_write(FIL* fp, const void* buff, u32 btw, u32* bw);
// Moves the position. A file open for reading only stops at its end; one
// open for writing may be positioned past it, and the next write fills the
// gap with zeros.
FRESULT f_lseek(FIL* fp, u32 ofs);
// Writes back the file's data and directory entry; the object is closed
// whatever the result.
FRESULT f_close(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dj, const char* path);
// Removes a file, or a directory that holds no entries. Refused
// (FR_LOCKED) for a file that is open.
FRESULT f_unlink(const char* path);
// Renames or moves a file or directory within the volume; the new name
// must not exist. Refused (FR_LOCKED) for a file that is open.
FRESULT f_rename(const char* from, const char* to);
FRESULT f_mkdir(const char* path);
// The next entry of the directory; fname[0] is 0 at the end.
FRESULT f_readdir(DIR* dj, FILINFO* fno);

#ifdef __cplusplus
}
#endif
