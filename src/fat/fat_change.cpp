// Changes to names: removing files and empty folders, renaming and moving
// them, making folders. Each change is on the card when it returns, in an
// order that a reset at any point leaves at worst lost clusters, never an
// entry on a freed chain or a folder without its links.
#include <string.h>
#include "fat_internal.h"

using namespace fat;

namespace {

// The entry of path, found: dj on its short entry, first on the first of
// its entries, *e in the window.
FRESULT find_entry(FATFS* fs, const char* path, DIR* dj, DIR* first, u8** e) {
    const char* name;
    unsigned len;
    FRESULT res = follow_path(fs, dj, path, &name, &len);
    if (res != FR_OK) return res;
    if (len == 0 || is_dot_name(name, len)) return FR_INVALID_NAME;  // the root, or a link
    res = dir_find(dj, name, len, first);
    if (res != FR_OK) return res;
    *e = dir_entry(dj, &res);
    return *e ? FR_OK : res;
}

// The directory at dj's start holds nothing but its links.
FRESULT dir_is_empty(DIR* dj) {
    FRESULT res = FR_OK;
    for (;;) {
        const u8* e = dir_entry(dj, &res);
        if (!e) return res;
        if (e[0] == 0) return FR_OK;
        if (e[0] != DELETED && !(e[DIR_Attr] & AM_VOL) && (e[DIR_Attr] & 0x3F) != AM_LFN && e[0] != '.')
            return FR_DIR_NOT_EMPTY;
        res = dir_next(dj, false);
        if (res == FR_NO_FILE) return FR_OK;
        if (res != FR_OK) return res;
    }
}

FRESULT prepare_change(const char* path, FATFS** fs) {
    if (!path) return FR_INVALID_OBJECT;
    FRESULT res = mount(0, fs);
    if (res != FR_OK) return res;
    return write_protected(*fs) ? FR_WRITE_PROTECTED : FR_OK;
}

}  // namespace

extern "C" {

FRESULT f_unlink(const char* path) {
    FATFS* fs;
    FRESULT res = prepare_change(path, &fs);
    if (res != FR_OK) return res;
    DIR dj, first;
    u8* e;
    res = find_entry(fs, path, &dj, &first, &e);
    if (res != FR_OK) return res;
    if (e[DIR_Attr] & AM_RDO) return FR_DENIED;
    if (open_on(fs, dj.sect, static_cast<u8>(dj.index % ENTRIES_PER_SECTOR))) return FR_LOCKED;
    const u32 clst = entry_cluster(fs, e);
    if (e[DIR_Attr] & AM_DIR) {
        if (!is_cluster(fs, clst)) return FR_INT_ERR;
        DIR sub;
        res = dir_start(fs, &sub, clst);
        if (res == FR_OK) res = dir_is_empty(&sub);
        if (res != FR_OK) return res;
    }
    // The entry goes first: a reset before the chain is freed leaves lost
    // clusters, never an entry on a freed chain.
    res = dir_remove(&first, &dj);
    if (res == FR_OK && is_cluster(fs, clst)) res = remove_chain(fs, clst);
    if (res != FR_OK) return res;
    return sync_fs(fs);
}

FRESULT f_mkdir(const char* path) {
    FATFS* fs;
    FRESULT res = prepare_change(path, &fs);
    if (res != FR_OK) return res;
    DIR dj;
    const char* name;
    unsigned len;
    res = follow_path(fs, &dj, path, &name, &len);
    if (res != FR_OK) return res;
    if (len == 0) return FR_EXIST;
    if (is_dot_name(name, len)) return FR_INVALID_NAME;
    res = dir_find(&dj, name, len);
    if (res == FR_OK) return FR_EXIST;
    if (res != FR_NO_FILE) return res;
    // ".." of a directory in the root holds 0, on FAT32 too.
    const u32 parent = (fs->fs_type == 32 && dj.sclust == fs->dirbase) ? 0 : dj.sclust;
    const u32 clst = create_chain(fs, 0);
    if (clst == 0) return FR_DIR_FULL;
    res = chain_error(clst);
    if (res != FR_OK) return res;
    // The new cluster is written whole (its links, then empty entries)
    // before any entry names it.
    res = sync_window(fs);
    if (res != FR_OK) return res;
    const u32 s0 = clust2sect(fs, clst);
    for (u32 i = 0; i < fs->csize && res == FR_OK; i++) {
        memset(fs->win, 0, SECTOR);
        if (i == 0) {
            for (unsigned k = 0; k < 2; k++) {
                u8* d = fs->win + k * DIR_ENTRY;
                memset(d, ' ', 11);
                d[0] = '.';
                if (k) d[1] = '.';
                d[DIR_Attr] = AM_DIR;
                set_entry_cluster(d, k ? parent : clst);
                stamp_write(d);
            }
        }
        fs->winsect = s0 + i;
        fs->wflag = 1;
        res = sync_window(fs);
    }
    if (res == FR_OK) res = dir_start(fs, &dj, dj.sclust);
    if (res == FR_OK) res = dir_register(&dj, name, len, AM_DIR);
    u8* e = res == FR_OK ? dir_entry(&dj, &res) : nullptr;
    if (!e) {
        remove_chain(fs, clst);
        return res;
    }
    set_entry_cluster(e, clst);
    fs->wflag = 1;
    return sync_fs(fs);
}

FRESULT f_rename(const char* from, const char* to) {
    FATFS* fs;
    FRESULT res = prepare_change(from, &fs);
    if (res != FR_OK) return res;
    if (!to) return FR_INVALID_OBJECT;
    DIR old_dj, old_first;
    u8* e;
    res = find_entry(fs, from, &old_dj, &old_first, &e);
    if (res != FR_OK) return res;
    if (open_on(fs, old_dj.sect, static_cast<u8>(old_dj.index % ENTRIES_PER_SECTOR))) return FR_LOCKED;
    u8 saved[DIR_ENTRY];
    memcpy(saved, e, DIR_ENTRY);
    const bool is_dir = (saved[DIR_Attr] & AM_DIR) != 0;
    if (is_dir) {
        // A directory cannot move into itself or below.
        const char* a = from;
        const char* b = to;
        while (*a == '/') a++;
        while (*b == '/') b++;
        size_t n = strlen(a);
        while (n && a[n - 1] == '/') n--;
        bool below = strlen(b) > n && b[n] == '/';
        for (size_t i = 0; below && i < n; i++)
            if ((a[i] | 0x20) != (b[i] | 0x20)) below = false;
        if (below) return FR_INVALID_NAME;
    }
    DIR dj;
    const char* name;
    unsigned len;
    res = follow_path(fs, &dj, to, &name, &len);
    if (res != FR_OK) return res;
    if (len == 0 || is_dot_name(name, len)) return FR_INVALID_NAME;
    res = dir_find(&dj, name, len);
    if (res == FR_OK) return FR_EXIST;
    if (res != FR_NO_FILE) return res;
    const u32 parent = (fs->fs_type == 32 && dj.sclust == fs->dirbase) ? 0 : dj.sclust;
    const u32 old_parent = (fs->fs_type == 32 && old_dj.sclust == fs->dirbase) ? 0 : old_dj.sclust;
    res = dir_start(fs, &dj, dj.sclust);
    if (res == FR_OK) res = dir_register(&dj, name, len, saved[DIR_Attr]);
    if (res != FR_OK) return res;
    e = dir_entry(&dj, &res);
    if (!e) return res;
    // Everything but the name and its case flags moves to the new entry.
    memcpy(e + DIR_NTres + 1, saved + DIR_NTres + 1, DIR_ENTRY - DIR_NTres - 1);
    e[DIR_Attr] = saved[DIR_Attr];
    fs->wflag = 1;
    res = dir_remove(&old_first, &old_dj);
    if (res != FR_OK) return res;
    if (is_dir && parent != old_parent) {
        // The moved directory's ".." names its new parent.
        DIR sub;
        res = dir_start(fs, &sub, entry_cluster(fs, saved));
        if (res == FR_OK) res = dir_next(&sub, false);
        u8* dd = res == FR_OK ? dir_entry(&sub, &res) : nullptr;
        if (!dd) return res == FR_NO_FILE ? FR_INT_ERR : res;
        if (dd[0] == '.' && dd[1] == '.') {
            set_entry_cluster(dd, parent);
            fs->wflag = 1;
        }
    }
    return sync_fs(fs);
}

}  // extern "C"
