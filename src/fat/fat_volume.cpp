// The volume: mounting, the shared sector window, the FAT with both of its
// copies, cluster chains and the FSInfo counts.
//
// Every sector the module touches lies inside the volume as its boot sector
// describes it, and the volume inside the card: a corrupted boot sector or
// a chain pointing outside the volume gives an error, never a transfer
// elsewhere on the card.
#include <stdlib.h>
#include "fat_internal.h"

namespace fat {

namespace {

FATFS* work_area;  // drive 0's, registered by f_mount
u16 mount_generation;

constexpr u32 FSI_LEAD = 0x41615252, FSI_STRUC = 0x61417272, FSI_TRAIL = 0xAA550000;

bool is_boot_sector(const u8* b) {
    if (ld16(b + 510) != 0xAA55) return false;
    // A jump instruction starts every FAT boot sector; an MBR has code there
    // too, so the BPB is checked on top of it.
    return (b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8) && ld16(b + 11) == SECTOR;
}

bool power_of_two(u32 v) { return v && !(v & (v - 1)); }

// Fills the geometry from the boot sector in the window, which lies at
// sector base; false when a field makes no sense.
bool read_bpb(FATFS* fs, u32 base, u32 card_sectors) {
    const u8* b = fs->win;
    const u32 csize = b[13];
    const u32 rsvd = ld16(b + 14);
    const u32 nfats = b[16];
    const u32 nroot = ld16(b + 17);
    u32 totsec = ld16(b + 19);
    if (!totsec) totsec = ld32(b + 32);
    u32 fatsz = ld16(b + 22);
    if (!fatsz) fatsz = ld32(b + 36);
    if (!power_of_two(csize) || csize > 128 || !rsvd || (nfats != 1 && nfats != 2) || !fatsz) return false;
    if (nroot % ENTRIES_PER_SECTOR) return false;
    if (card_sectors && (base > card_sectors || totsec > card_sectors - base)) return false;
    const u64 meta = static_cast<u64>(rsvd) + static_cast<u64>(nfats) * fatsz + nroot / ENTRIES_PER_SECTOR;
    if (meta >= totsec) return false;
    const u32 clusters = static_cast<u32>((totsec - meta) / csize);
    if (!clusters) return false;
    u8 type = 32;
    if (clusters < 4085)
        type = 12;
    else if (clusters < 65525)
        type = 16;
    // The FAT must hold an entry for every cluster.
    const u64 need = type == 12 ? (static_cast<u64>(clusters + 2) * 3 + 1) / 2
                                : static_cast<u64>(clusters + 2) * (type == 16 ? 2 : 4);
    if (need > static_cast<u64>(fatsz) * SECTOR) return false;
    if (type == 32) {
        if (nroot || ld16(b + 42) != 0) return false;  // version 0 only
    } else if (!nroot) {
        return false;
    }
    fs->fs_type = type;
    fs->csize = static_cast<u8>(csize);
    fs->n_fats = static_cast<u8>(nfats);
    fs->n_rootdir = static_cast<u16>(nroot);
    fs->volbase = base;
    fs->volsize = totsec;
    fs->fatbase = base + rsvd;
    fs->fsize = fatsz;
    fs->database = base + static_cast<u32>(meta);
    fs->n_fatent = clusters + 2;
    fs->free_clust = NONE;
    fs->last_clust = NONE;
    fs->fsi_sect = 0;
    if (type == 32) {
        fs->dirbase = ld32(b + 44);
        if (!is_cluster(fs, fs->dirbase)) return false;
        const u32 fsi = ld16(b + 48);
        if (fsi && fsi < rsvd) fs->fsi_sect = base + fsi;
    } else {
        fs->dirbase = fs->fatbase + nfats * fatsz;
    }
    return true;
}

FRESULT mount_volume(FATFS* fs) {
    fs->fs_type = 0;
    fs->winsect = NONE;
    fs->wflag = 0;
    fs->fsi_flag = 0;
    // Files of an earlier mount are stale (their id differs) and no longer
    // count as open.
    fs->open_files = nullptr;
    if (!fs->win) {
        fs->win = static_cast<u8*>(malloc(SECTOR));
        if (!fs->win) return FR_NOT_ENOUGH_CORE;
    }
    const DSTATUS st = disk_initialize(fs->drive);
    if (st & STA_NOINIT) return FR_NOT_READY;
    u32 card_sectors = 0;
    if (disk_ioctl(fs->drive, GET_SECTOR_COUNT, &card_sectors) != RES_OK) card_sectors = 0;
    if (disk_read(fs->drive, fs->win, 0, 1) != RES_OK) return FR_DISK_ERR;
    fs->winsect = 0;
    u32 base = 0;
    if (!is_boot_sector(fs->win)) {
        // A partition table: the first FAT partition of its four entries.
        if (ld16(fs->win + 510) != 0xAA55) return FR_NO_FILESYSTEM;
        u32 parts[4];
        for (unsigned i = 0; i < 4; i++) {
            const u8* e = fs->win + 446 + 16 * i;
            parts[i] = e[4] ? ld32(e + 8) : 0;
        }
        bool found = false;
        for (u32 p : parts) {
            if (!p || (card_sectors && p >= card_sectors)) continue;
            if (disk_read(fs->drive, fs->win, p, 1) != RES_OK) {
                fs->winsect = NONE;
                return FR_DISK_ERR;
            }
            fs->winsect = p;
            if (is_boot_sector(fs->win)) {
                base = p;
                found = true;
                break;
            }
        }
        if (!found) return FR_NO_FILESYSTEM;
    }
    if (!read_bpb(fs, base, card_sectors)) {
        fs->fs_type = 0;
        return FR_NO_FILESYSTEM;
    }
    // The window holds the boot sector, which is no longer needed as such.
    if (fs->fsi_sect) {
        if (move_window(fs, fs->fsi_sect) != FR_OK) return drop(fs, FR_DISK_ERR);
        const u8* w = fs->win;
        if (ld32(w) == FSI_LEAD && ld32(w + 484) == FSI_STRUC && ld32(w + 508) == FSI_TRAIL) {
            const u32 nfree = ld32(w + 488), next = ld32(w + 492);
            if (nfree <= fs->n_fatent - 2) fs->free_clust = nfree;
            if (is_cluster(fs, next)) fs->last_clust = next;
        } else {
            fs->fsi_sect = 0;
        }
    }
    fs->id = ++mount_generation;
    return FR_OK;
}

}  // namespace

FRESULT drop(FATFS* fs, FRESULT res) {
    fs->fs_type = 0;
    fs->winsect = NONE;
    fs->wflag = 0;
    fs->fsi_flag = 0;
    return res;
}

FRESULT mount(u8 drive, FATFS** out) {
    if (drive != 0) return FR_INVALID_DRIVE;
    FATFS* fs = work_area;
    if (!fs) return FR_NOT_ENABLED;
    *out = fs;
    if (fs->fs_type && !(disk_status(drive) & STA_NOINIT)) return FR_OK;
    // Not mounted yet, or the card went away since: whatever was cached
    // belonged to the old card and is dropped unwritten.
    return mount_volume(fs);
}

FRESULT disk_rw(FATFS* fs, bool write, u8* buf, u32 sect, u32 count) {
    if (sect < fs->volbase || sect - fs->volbase >= fs->volsize || count > fs->volsize - (sect - fs->volbase))
        return FR_INT_ERR;
    while (count) {
        const BYTE n = static_cast<BYTE>(count > 255 ? 255 : count);
        const DRESULT r = write ? disk_write(fs->drive, buf, sect, n) : disk_read(fs->drive, buf, sect, n);
        // A protected card stays mounted: it can still be read.
        if (r == RES_WRPRT) return FR_WRITE_PROTECTED;
        if (r != RES_OK) return drop(fs, FR_DISK_ERR);
        buf += n * SECTOR;
        sect += n;
        count -= n;
    }
    return FR_OK;
}

FRESULT sync_window(FATFS* fs) {
    if (!fs->wflag) return FR_OK;
    const u32 s = fs->winsect;
    FRESULT res = disk_rw(fs, true, fs->win, s, 1);
    if (res != FR_OK) return res;
    // A sector of the first FAT goes to every copy.
    if (s >= fs->fatbase && s - fs->fatbase < fs->fsize) {
        for (unsigned i = 1; i < fs->n_fats; i++) {
            res = disk_rw(fs, true, fs->win, s + i * fs->fsize, 1);
            if (res != FR_OK) return res;
        }
    }
    fs->wflag = 0;
    return FR_OK;
}

FRESULT move_window(FATFS* fs, u32 sect) {
    if (sect == fs->winsect) return FR_OK;
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    res = disk_rw(fs, false, fs->win, sect, 1);
    if (res != FR_OK) {
        fs->winsect = NONE;
        return res;
    }
    fs->winsect = sect;
    return FR_OK;
}

FRESULT sync_fs(FATFS* fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    if (fs->fsi_sect && fs->fsi_flag) {
        res = move_window(fs, fs->fsi_sect);
        if (res != FR_OK) return res;
        st32(fs->win + 488, fs->free_clust);
        st32(fs->win + 492, fs->last_clust);
        fs->wflag = 1;
        res = sync_window(fs);
        if (res != FR_OK) return res;
        fs->fsi_flag = 0;
    }
    if (disk_ioctl(fs->drive, CTRL_SYNC, nullptr) != RES_OK) return drop(fs, FR_DISK_ERR);
    return FR_OK;
}

u32 clust2sect(const FATFS* fs, u32 clst) {
    if (!is_cluster(fs, clst)) return 0;
    return fs->database + (clst - 2) * fs->csize;
}

bool is_end(const FATFS* fs, u32 val) {
    switch (fs->fs_type) {
    case 12: return val >= 0xFF8;
    case 16: return val >= 0xFFF8;
    default: return val >= 0x0FFFFFF8;
    }
}

FRESULT chain_error(u32 val) {
    if (val == NONE) return FR_DISK_ERR;
    if (val == 1) return FR_INT_ERR;
    return FR_OK;
}

u32 get_fat(FATFS* fs, u32 clst) {
    if (!is_cluster(fs, clst)) return 1;
    switch (fs->fs_type) {
    case 12: {
        // 12-bit entries straddle sector boundaries: two single-byte reads.
        u32 bc = clst + clst / 2;
        if (move_window(fs, fs->fatbase + bc / SECTOR) != FR_OK) return NONE;
        u32 v = fs->win[bc % SECTOR];
        bc++;
        if (move_window(fs, fs->fatbase + bc / SECTOR) != FR_OK) return NONE;
        v |= static_cast<u32>(fs->win[bc % SECTOR]) << 8;
        return (clst & 1) ? (v >> 4) : (v & 0xFFF);
    }
    case 16:
        if (move_window(fs, fs->fatbase + clst / (SECTOR / 2)) != FR_OK) return NONE;
        return ld16(fs->win + (clst % (SECTOR / 2)) * 2);
    default:
        if (move_window(fs, fs->fatbase + clst / (SECTOR / 4)) != FR_OK) return NONE;
        return ld32(fs->win + (clst % (SECTOR / 4)) * 4) & 0x0FFFFFFF;
    }
}

FRESULT put_fat(FATFS* fs, u32 clst, u32 val) {
    if (!is_cluster(fs, clst)) return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
    case 12: {
        u32 bc = clst + clst / 2;
        res = move_window(fs, fs->fatbase + bc / SECTOR);
        if (res != FR_OK) return res;
        u8* p = fs->win + bc % SECTOR;
        *p = (clst & 1) ? static_cast<u8>((*p & 0x0F) | ((val & 0x0F) << 4)) : static_cast<u8>(val);
        fs->wflag = 1;
        bc++;
        res = move_window(fs, fs->fatbase + bc / SECTOR);
        if (res != FR_OK) return res;
        p = fs->win + bc % SECTOR;
        *p = (clst & 1) ? static_cast<u8>(val >> 4) : static_cast<u8>((*p & 0xF0) | ((val >> 8) & 0x0F));
        break;
    }
    case 16:
        res = move_window(fs, fs->fatbase + clst / (SECTOR / 2));
        if (res != FR_OK) return res;
        st16(fs->win + (clst % (SECTOR / 2)) * 2, static_cast<u16>(val));
        break;
    default: {
        res = move_window(fs, fs->fatbase + clst / (SECTOR / 4));
        if (res != FR_OK) return res;
        u8* p = fs->win + (clst % (SECTOR / 4)) * 4;
        // The top four bits are reserved and kept.
        st32(p, (ld32(p) & 0xF0000000) | (val & 0x0FFFFFFF));
        break;
    }
    }
    fs->wflag = 1;
    return FR_OK;
}

u32 create_chain(FATFS* fs, u32 clst) {
    const u32 end_mark = 0x0FFFFFFF;  // cut to the entry width by put_fat
    u32 start = (fs->last_clust != NONE && is_cluster(fs, fs->last_clust)) ? fs->last_clust : 1;
    if (clst) {
        const u32 cs = get_fat(fs, clst);
        if (cs == NONE || cs == 1) return cs;
        if (!is_end(fs, cs) && is_cluster(fs, cs)) return cs;  // already followed by one
    }
    // One pass over the FAT at most, starting after the last allocation.
    u32 ncl = start;
    for (u32 n = 2; n < fs->n_fatent; n++) {
        ncl++;
        if (ncl >= fs->n_fatent) ncl = 2;
        const u32 v = get_fat(fs, ncl);
        if (v == NONE) return NONE;
        if (v == 0) {
            FRESULT res = put_fat(fs, ncl, end_mark);
            if (res == FR_OK && clst) res = put_fat(fs, clst, ncl);
            if (res != FR_OK) return res == FR_DISK_ERR ? NONE : 1;
            fs->last_clust = ncl;
            if (fs->free_clust != NONE && fs->free_clust) fs->free_clust--;
            fs->fsi_flag = 1;
            return ncl;
        }
    }
    return 0;
}

FRESULT remove_chain(FATFS* fs, u32 clst) {
    // At most one visit per cluster: a looping chain ends as well.
    for (u32 n = 2; n < fs->n_fatent && is_cluster(fs, clst); n++) {
        const u32 next = get_fat(fs, clst);
        if (next == NONE) return FR_DISK_ERR;
        if (next == 0) return FR_INT_ERR;  // a free cluster inside a chain
        const FRESULT res = put_fat(fs, clst, 0);
        if (res != FR_OK) return res;
        if (fs->free_clust != NONE && fs->free_clust < fs->n_fatent - 2) fs->free_clust++;
        fs->fsi_flag = 1;
        if (is_end(fs, next)) return FR_OK;
        clst = next;
    }
    return FR_OK;
}

u32 entry_cluster(const FATFS* fs, const u8* e) {
    u32 c = ld16(e + DIR_FstClusLO);
    if (fs->fs_type == 32) c |= static_cast<u32>(ld16(e + DIR_FstClusHI)) << 16;
    return c;
}

void set_entry_cluster(u8* e, u32 clst) {
    st16(e + DIR_FstClusLO, static_cast<u16>(clst));
    st16(e + DIR_FstClusHI, static_cast<u16>(clst >> 16));
}

}  // namespace fat

extern "C" FRESULT f_mount(u8 drive, FATFS* fs) {
    if (drive != 0) return FR_INVALID_DRIVE;
    FATFS* old = fat::work_area;
    if (old && old != fs) {
        old->fs_type = 0;
        old->open_files = nullptr;
        free(old->win);
        old->win = nullptr;
    }
    if (fs) {
        // The window comes into being on the first mount of the card.
        if (fs != old) fs->win = nullptr;
        fs->fs_type = 0;
        fs->drive = drive;
        fs->winsect = fat::NONE;
        fs->wflag = 0;
        fs->open_files = nullptr;
    }
    fat::work_area = fs;
    return FR_OK;
}
