// Files and directory listings (changes of names are in fat_change.cpp).
// A file's data moves through the volume's window when a transfer covers
// part of a sector, and straight between the caller's buffer and the card
// for whole sectors.
#include <string.h>
#include "fat_internal.h"

using namespace fat;

namespace {

u32 cluster_bytes(const FATFS* fs) { return static_cast<u32>(fs->csize) * SECTOR; }

FRESULT check_file(const FIL* fp) {
    if (!fp || !fp->fs) return FR_INVALID_OBJECT;
    if (!valid(fp->fs, fp->id)) return FR_INVALID_OBJECT;
    return FR_OK;
}

// Makes fp->clust cluster number k of the file's chain (from 0), walking on
// from the cached cluster when it lies before, else from the start. With
// grow, a chain that ends first is extended (FR_DENIED: the volume is full).
FRESULT seek_cluster(FIL* fp, u32 k, bool grow) {
    FATFS* fs = fp->fs;
    u32 c, idx;
    if (fp->cidx != NONE && fp->cidx <= k) {
        c = fp->clust;
        idx = fp->cidx;
    } else {
        if (!fp->sclust) {
            if (!grow) return FR_INT_ERR;  // a size without clusters
            c = create_chain(fs, 0);
            if (c == 0) return FR_DENIED;
            const FRESULT res = chain_error(c);
            if (res != FR_OK) return res;
            fp->sclust = c;
            fp->flag |= FIL_DIRTY;
        } else {
            c = fp->sclust;
        }
        idx = 0;
    }
    while (idx < k) {
        u32 n = get_fat(fs, c);
        FRESULT res = chain_error(n);
        if (res != FR_OK) return res;
        if (is_end(fs, n)) {
            if (!grow) return FR_INT_ERR;
            n = create_chain(fs, c);
            if (n == 0) return FR_DENIED;
            res = chain_error(n);
            if (res != FR_OK) return res;
        } else if (!is_cluster(fs, n)) {
            return FR_INT_ERR;  // a free or reserved entry inside the chain
        }
        c = n;
        idx++;
        // Cache as we go: a failure half way leaves a valid position.
        fp->clust = c;
        fp->cidx = idx;
    }
    fp->clust = c;
    fp->cidx = idx;
    return FR_OK;
}

// The sector holding byte fptr of the file, after seek_cluster.
u32 current_sector(const FIL* fp) {
    const FATFS* fs = fp->fs;
    return clust2sect(fs, fp->clust) + (fp->fptr % cluster_bytes(fs)) / SECTOR;
}

bool window_in(const FATFS* fs, u32 sect, u32 n) {
    return fs->winsect != NONE && fs->winsect >= sect && fs->winsect - sect < n;
}

// Writes n bytes at fptr: from src, or zeros when src is null. Stops early
// (FR_OK) when the volume is full; *done counts what was written.
FRESULT write_bytes(FIL* fp, const u8* src, u32 n, u32* done) {
    FATFS* fs = fp->fs;
    const u32 bpc = cluster_bytes(fs);
    *done = 0;
    while (n) {
        FRESULT res = seek_cluster(fp, fp->fptr / bpc, true);
        if (res == FR_DENIED) return FR_OK;
        if (res != FR_OK) return res;
        const u32 sect = current_sector(fp);
        const u32 off = fp->fptr % SECTOR;
        u32 cnt;
        if (src && off == 0 && n >= SECTOR) {
            // Whole sectors, up to the end of the cluster, straight to the card.
            const u32 in_clust = (fp->fptr % bpc) / SECTOR;
            u32 ns = n / SECTOR;
            if (ns > fs->csize - in_clust) ns = fs->csize - in_clust;
            res = disk_rw(fs, true, const_cast<u8*>(src), sect, ns);
            if (res != FR_OK) return res;
            // The window's copy of one of them is now stale.
            if (window_in(fs, sect, ns)) {
                fs->winsect = NONE;
                fs->wflag = 0;
            }
            cnt = ns * SECTOR;
        } else {
            if (off == 0 && fp->fptr >= fp->fsize) {
                // A sector beyond the end of the file: nothing in it to keep.
                res = sync_window(fs);
                if (res != FR_OK) return res;
                memset(fs->win, 0, SECTOR);
                fs->winsect = sect;
            } else {
                res = move_window(fs, sect);
                if (res != FR_OK) return res;
            }
            cnt = SECTOR - off;
            if (cnt > n) cnt = n;
            if (src)
                memcpy(fs->win + off, src, cnt);
            else
                memset(fs->win + off, 0, cnt);
            fs->wflag = 1;
        }
        if (src) src += cnt;
        n -= cnt;
        *done += cnt;
        fp->fptr += cnt;
        if (fp->fptr > fp->fsize) {
            fp->fsize = fp->fptr;
            fp->flag |= FIL_DIRTY;
        }
    }
    return FR_OK;
}

// The directory entry of a file, in the window.
u8* file_entry(FIL* fp, FRESULT* res) {
    *res = move_window(fp->fs, fp->dir_sect);
    if (*res != FR_OK) return nullptr;
    return fp->fs->win + fp->dir_index * DIR_ENTRY;
}

// A file may be opened many times for reading, or once for writing: two
// handles that each buffer their own view of one chain would cross-link
// it or lose one handle's data.
FRESULT check_sharing(FATFS* fs, u32 sect, u8 index, u8 mode) {
    for (FIL* f = fs->open_files; f; f = f->next_open)
        if (f->dir_sect == sect && f->dir_index == index && ((mode & FA_WRITE) || (f->flag & FA_WRITE)))
            return FR_LOCKED;
    return FR_OK;
}

void forget_open(FIL* fp) {
    FATFS* fs = fp->fs;
    for (FIL** p = &fs->open_files; *p; p = &(*p)->next_open)
        if (*p == fp) {
            *p = fp->next_open;
            break;
        }
    fp->next_open = nullptr;
}


}  // namespace

namespace fat {

// Files open under this mount on the directory entry at (sect, index).
FIL* open_on(FATFS* fs, u32 sect, u8 index) {
    for (FIL* f = fs->open_files; f; f = f->next_open)
        if (f->dir_sect == sect && f->dir_index == index) return f;
    return nullptr;
}

bool write_protected(const FATFS* fs) { return (disk_status(fs->drive) & STA_PROTECT) != 0; }

void stamp_write(u8* e) {
    const u32 t = get_fattime();
    st16(e + DIR_WrtTime, static_cast<u16>(t));
    st16(e + DIR_WrtDate, static_cast<u16>(t >> 16));
    st16(e + DIR_LstAccDate, static_cast<u16>(t >> 16));
}

}  // namespace fat

extern "C" {

FRESULT f_open(FIL* fp, const char* path, u8 mode) {
    if (!fp || !path) return FR_INVALID_OBJECT;
    fp->fs = nullptr;
    fp->next_open = nullptr;
    FATFS* fs;
    FRESULT res = mount(0, &fs);
    if (res != FR_OK) return res;
    if ((mode & (FA_WRITE | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS)) && write_protected(fs)) return FR_WRITE_PROTECTED;
    DIR dj;
    const char* name;
    unsigned len;
    res = follow_path(fs, &dj, path, &name, &len);
    if (res != FR_OK) return res;
    if (len == 0) return FR_IS_DIR;
    if (is_dot_name(name, len)) return (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS)) ? FR_INVALID_NAME : FR_IS_DIR;
    res = dir_find(&dj, name, len);
    u8* e;
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS)) {
        if (res == FR_NO_FILE) {
            res = dir_start(fs, &dj, dj.sclust);
            if (res == FR_OK) res = dir_register(&dj, name, len, AM_ARC);
            if (res != FR_OK) return res;
            e = dir_entry(&dj, &res);
            if (!e) return res;
        } else {
            if (res != FR_OK) return res;
            e = dir_entry(&dj, &res);
            if (!e) return res;
            if (e[DIR_Attr] & AM_DIR) return FR_IS_DIR;
            if (e[DIR_Attr] & AM_RDO) return FR_DENIED;
            res = check_sharing(fs, dj.sect, static_cast<u8>(dj.index % ENTRIES_PER_SECTOR), mode);
            if (res != FR_OK) return res;
            if (mode & FA_CREATE_ALWAYS) {
                const u32 old = entry_cluster(fs, e);
                set_entry_cluster(e, 0);
                st32(e + DIR_FileSize, 0);
                stamp_write(e);
                e[DIR_Attr] |= AM_ARC;
                fs->wflag = 1;
                if (is_cluster(fs, old)) {
                    res = remove_chain(fs, old);
                    if (res != FR_OK) return res;
                }
                e = dir_entry(&dj, &res);
                if (!e) return res;
            }
        }
    } else {
        if (res != FR_OK) return res;
        e = dir_entry(&dj, &res);
        if (!e) return res;
        if (e[DIR_Attr] & AM_DIR) return FR_IS_DIR;
        if ((mode & FA_WRITE) && (e[DIR_Attr] & AM_RDO)) return FR_DENIED;
        res = check_sharing(fs, dj.sect, static_cast<u8>(dj.index % ENTRIES_PER_SECTOR), mode);
        if (res != FR_OK) return res;
    }
    const u32 sclust = entry_cluster(fs, e);
    if (sclust && !is_cluster(fs, sclust)) return FR_INT_ERR;  // points outside the volume
    fp->id = fs->id;
    fp->flag = mode & (FA_READ | FA_WRITE);
    fp->dir_sect = dj.sect;
    fp->dir_index = static_cast<u8>(dj.index % ENTRIES_PER_SECTOR);
    fp->fptr = 0;
    fp->fsize = ld32(e + DIR_FileSize);
    fp->sclust = sclust;
    fp->clust = 0;
    fp->cidx = NONE;
    // A new or truncated file is on the card as such before the open
    // returns: a reset never finds half of the truncation.
    if (fs->wflag || fs->fsi_flag) {
        res = sync_fs(fs);
        if (res != FR_OK) return res;
    }
    fp->fs = fs;
    fp->next_open = fs->open_files;
    fs->open_files = fp;
    return FR_OK;
}

FRESULT f_read(FIL* fp, void* buff, u32 btr, u32* br) {
    *br = 0;
    FRESULT res = check_file(fp);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    FATFS* fs = fp->fs;
    const u32 bpc = cluster_bytes(fs);
    const u32 remain = fp->fptr < fp->fsize ? fp->fsize - fp->fptr : 0;
    if (btr > remain) btr = remain;
    u8* out = static_cast<u8*>(buff);
    while (btr) {
        res = seek_cluster(fp, fp->fptr / bpc, false);
        if (res != FR_OK) return res;
        const u32 sect = current_sector(fp);
        const u32 off = fp->fptr % SECTOR;
        u32 cnt;
        if (off == 0 && btr >= SECTOR) {
            const u32 in_clust = (fp->fptr % bpc) / SECTOR;
            u32 ns = btr / SECTOR;
            if (ns > fs->csize - in_clust) ns = fs->csize - in_clust;
            // The card must hold what the window changed before it is read.
            if (fs->wflag && window_in(fs, sect, ns)) {
                res = sync_window(fs);
                if (res != FR_OK) return res;
            }
            res = disk_rw(fs, false, out, sect, ns);
            if (res != FR_OK) return res;
            cnt = ns * SECTOR;
        } else {
            res = move_window(fs, sect);
            if (res != FR_OK) return res;
            cnt = SECTOR - off;
            if (cnt > btr) cnt = btr;
            memcpy(out, fs->win + off, cnt);
        }
        out += cnt;
        btr -= cnt;
        *br += cnt;
        fp->fptr += cnt;
    }
    return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, u32 btw, u32* bw) {
    *bw = 0;
    FRESULT res = check_file(fp);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    // A file holds at most 4 GB - 1 bytes.
    if (btw > NONE - fp->fptr) btw = NONE - fp->fptr;
    if (fp->fptr > fp->fsize && btw) {
        // Positioned past the end: the gap reads as zeros.
        const u32 target = fp->fptr;
        fp->fptr = fp->fsize;
        u32 done;
        res = write_bytes(fp, nullptr, target - fp->fsize, &done);
        if (res != FR_OK) return res;
        if (fp->fptr != target) return FR_OK;  // the volume filled up in the gap
    }
    return write_bytes(fp, static_cast<const u8*>(buff), btw, bw);
}

FRESULT f_lseek(FIL* fp, u32 ofs) {
    const FRESULT res = check_file(fp);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_WRITE) && ofs > fp->fsize) ofs = fp->fsize;
    fp->fptr = ofs;
    return FR_OK;
}

FRESULT f_sync(FIL* fp) {
    FRESULT res = check_file(fp);
    if (res != FR_OK) return res;
    FATFS* fs = fp->fs;
    if (fp->flag & FIL_DIRTY) {
        u8* e = file_entry(fp, &res);
        if (!e) return res;
        e[DIR_Attr] |= AM_ARC;
        set_entry_cluster(e, fp->sclust);
        st32(e + DIR_FileSize, fp->fsize);
        stamp_write(e);
        fs->wflag = 1;
        fp->flag &= static_cast<u8>(~FIL_DIRTY);
    }
    return sync_fs(fs);
}

FRESULT f_close(FIL* fp) {
    if (!fp) return FR_INVALID_OBJECT;
    FRESULT res = check_file(fp);
    if (res == FR_OK && (fp->flag & FA_WRITE)) res = f_sync(fp);
    if (fp->fs) forget_open(fp);
    fp->fs = nullptr;
    return res;
}

FRESULT f_opendir(DIR* dj, const char* path) {
    if (!dj || !path) return FR_INVALID_OBJECT;
    dj->fs = nullptr;
    FATFS* fs;
    FRESULT res = mount(0, &fs);
    if (res != FR_OK) return res;
    const char* name;
    unsigned len;
    res = follow_path(fs, dj, path, &name, &len);
    if (res != FR_OK) return res;
    if (len) {
        res = dir_find(dj, name, len);
        if (res != FR_OK) return res == FR_NO_FILE ? FR_NO_PATH : res;
        const u8* e = dir_entry(dj, &res);
        if (!e) return res;
        if (!(e[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
        res = dir_start(fs, dj, entry_cluster(fs, e));
        if (res != FR_OK) return res;
    }
    return FR_OK;
}

FRESULT f_readdir(DIR* dj, FILINFO* fno) {
    if (!dj || !valid(dj->fs, dj->id)) return FR_INVALID_OBJECT;
    if (!fno) return dir_start(dj->fs, dj, dj->sclust);
    return dir_read(dj, fno);
}

}  // extern "C"
