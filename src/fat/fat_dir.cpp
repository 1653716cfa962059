// Directories: walking entries, paths, short (8.3) and long names, and
// creating the entries of a new file.
//
// Long names are stored as UCS-2 in entries of 13 characters placed before
// the short entry, last part first; this module reads and writes the ASCII
// range of them (other characters read as '?'). Lookups ignore ASCII case.
#include <string.h>
#include "fat_internal.h"

namespace fat {

namespace {

// Byte offsets of the 13 characters inside a long-name entry.
constexpr u8 LFN_OFFSETS[LFN_CHARS] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// These work on ASCII alone and ignore the locale; bytes from 0x80 up pass through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Characters that no FAT name may hold.
bool bad_name_char(unsigned char c) { return c < 0x20 || c == 0x7F || strchr("\"*:<>?\\|/", c) != nullptr; }
// Characters a long name may hold but a short one may not.
bool lfn_only_char(char c) { return strchr("+,;=[] .", c) != nullptr; }

// Rotates the sum right by one bit before adding each of the 11 raw bytes, wrapping at 8 bits: a
// sum of 0x01 becomes 0x80 plus the next byte. dir_register stores the result in the long-name
// entries, and LfnRun recomputes it to tie them to their short entry.
u8 sfn_checksum(const u8* sfn) {
    u8 sum = 0;
    for (unsigned i = 0; i < 11; i++) sum = static_cast<u8>(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
    return sum;
}

// Callers test this before AM_VOL, because the long-name attribute includes the volume-label bit.
bool is_lfn_entry(const u8* e) { return (e[DIR_Attr] & 0x3F) == AM_LFN; }

// The 8.3 name of a short entry as "NAME.EXT", with the lower-case flags
// that some systems set applied; out holds 13 bytes.
void sfn_to_string(const u8* e, char* out) {
    unsigned n = 0;
    const u8 nt = e[DIR_NTres];
    for (unsigned i = 0; i < 8 && e[i] != ' '; i++) {
        // 0xE5 in the first byte marks a deleted entry, so a name that really begins with it is
        // stored with 0x05 and turned back here.
        char c = static_cast<char>(i == 0 && e[0] == 0x05 ? DELETED : e[i]);
        out[n++] = (nt & NT_LOWER_BASE) ? lower(c) : c;
    }
    if (e[8] != ' ') {
        out[n++] = '.';
        for (unsigned i = 8; i < 11 && e[i] != ' '; i++) {
            const char c = static_cast<char>(e[i]);
            out[n++] = (nt & NT_LOWER_EXT) ? lower(c) : c;
        }
    }
    out[n] = '\0';
}

// a is counted, not terminated, because it usually points into the middle of a path; both names
// must end at the same place to match.
bool same_name(const char* a, unsigned alen, const char* b) {
    unsigned i = 0;
    for (; i < alen && b[i]; i++)
        if (lower(a[i]) != lower(b[i])) return false;
    return i == alen && b[i] == '\0';
}

// Case folding of long-name characters for lookups: ASCII and Latin-1.
u16 fold(u16 c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<u16>(c + 32);
    return c;
}

// Compares one long-name entry with its part of the UTF-16 name:
// characters from (ord - 1) * 13, then the terminator where the name ends.
bool lfn_part_matches(const u8* e, unsigned ord, const u16* name, unsigned len) {
    const unsigned first = (ord - 1) * LFN_CHARS;
    if (first >= len) return false;
    for (unsigned j = 0; j < LFN_CHARS; j++) {
        const unsigned k = first + j;
        const u16 ch = ld16(e + LFN_OFFSETS[j]);
        if (k < len) {
            if (fold(ch) != fold(name[k])) return false;
        } else if (k == len) {
            if (ch != 0) return false;
        }
    }
    return true;
}

// Tracks a run of long-name entries in front of a short entry.
struct LfnRun {
    u8 expect = 0;  // order of the last entry seen (1 once complete), 0 none
    u8 sum = 0;
    bool ok = false;

    void reset() {
        expect = 0;
        ok = false;
    }
    // Takes one long-name entry; returns its order number when it continues
    // the run (or starts one), else 0.
    unsigned take(const u8* e) {
        // The low six bits are the order number; LLE is a flag on top of it.
        const u8 ord = e[LDIR_Ord] & 0x3F;
        if (e[LDIR_Ord] & LLE) {
            // Twenty entries hold 260 characters, enough for the 255 of MAX_LFN.
            if (!ord || ord > 20) {
                reset();
                return 0;
            }
            sum = e[LDIR_Chksum];
            expect = ord;
            ok = true;
            return ord;
        }
        // A three-part name arrives as 0x43, 0x02, 0x01 with one checksum. A gap, a repeat or
        // another checksum ends the run, so leftovers of different names are not joined.
        if (!ok || ord != expect - 1 || e[LDIR_Chksum] != sum) {
            reset();
            return 0;
        }
        expect = ord;
        return ord;
    }
    // The checksum is taken from the short entry itself, so long entries whose short entry was
    // since replaced by another name are normally ignored.
    bool complete_for(const u8* sfn) const { return ok && expect == 1 && sfn_checksum(sfn) == sum; }
};

// The short name for a name that fits 8.3 as it is (upper-case, or one case
// per part recorded in the NT flags); false when it needs a long name.
bool fits_8_3(const char* name, unsigned len, u8* sfn, u8* nt) {
    const char* dot = nullptr;
    for (unsigned i = 0; i < len; i++)
        if (name[i] == '.') {
            if (dot) return false;
            dot = name + i;
        }
    const unsigned blen = dot ? static_cast<unsigned>(dot - name) : len;
    const unsigned elen = dot ? len - blen - 1 : 0;
    if (blen == 0 || blen > 8 || elen > 3 || (dot && elen == 0)) return false;
    memset(sfn, ' ', 11);
    *nt = 0;
    bool lo[2] = {false, false}, up[2] = {false, false};
    for (unsigned i = 0; i < len; i++) {
        const char c = name[i];
        if (name + i == dot) continue;
        if (lfn_only_char(c) || static_cast<unsigned char>(c) >= 0x80) return false;
        const unsigned part = (dot && name + i > dot) ? 1 : 0;
        lo[part] |= is_lower(c);
        up[part] |= is_upper(c);
        const unsigned at = part ? 8 + static_cast<unsigned>(name + i - dot - 1) : i;
        sfn[at] = static_cast<u8>(upper(c));
    }
    if ((lo[0] && up[0]) || (lo[1] && up[1])) return false;  // mixed case needs the long name
    if (lo[0]) *nt |= NT_LOWER_BASE;
    if (lo[1]) *nt |= NT_LOWER_EXT;
    if (sfn[0] == DELETED) sfn[0] = 0x05;
    return true;
}

// The basis of a generated short name, from the UTF-16 name: upper-case
// base and extension from the valid characters, each character a short
// name cannot hold (outside ASCII, or only valid in long names) as '_'.
void sfn_basis(const u16* name, unsigned len, u8* sfn, unsigned* blen) {
    memset(sfn, ' ', 11);
    int last_dot = -1;
    for (unsigned i = 0; i < len; i++)
        if (name[i] == '.') last_dot = static_cast<int>(i);
    auto short_char = [](u16 c) -> u8 {
        if (c >= 0x80 || lfn_only_char(static_cast<char>(c))) return '_';
        return static_cast<u8>(upper(static_cast<char>(c)));
    };
    unsigned b = 0;
    const unsigned bend = last_dot > 0 ? static_cast<unsigned>(last_dot) : len;
    for (unsigned i = 0; i < bend && b < 8; i++) {
        const u16 c = name[i];
        if (c == ' ' || c == '.' || (c >= 0xDC00 && c <= 0xDFFF)) continue;  // the second half of a pair adds nothing
        sfn[b++] = short_char(c);
    }
    if (b == 0) sfn[b++] = '_';
    if (last_dot > 0) {
        unsigned x = 8;
        for (unsigned i = static_cast<unsigned>(last_dot) + 1; i < len && x < 11; i++) {
            const u16 c = name[i];
            if (c == ' ' || (c >= 0xDC00 && c <= 0xDFFF)) continue;
            sfn[x++] = short_char(c);
        }
    }
    if (sfn[0] == DELETED) sfn[0] = 0x05;
    *blen = b;
}

// Writes the tail "~n" into the basis.
void sfn_with_tail(const u8* basis, unsigned blen, u32 n, u8* out) {
    memcpy(out, basis, 11);
    char digits[8];
    unsigned nd = 0;
    do {
        digits[nd++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    // The tail follows the base directly when it fits, else it overwrites the base's end: MYFILEV2
    // with n = 12 has at = 8 - 2 - 1 = 5 and becomes MYFIL~12. Six digits, the most dir_register
    // asks for, still leave one character of the base.
    unsigned at = blen;
    if (at + nd + 1 > 8) at = 8 - nd - 1;
    out[at++] = '~';
    while (nd) out[at++] = static_cast<u8>(digits[--nd]);
    for (; at < 8; at++) out[at] = ' ';
}

// Visits every short entry of the directory starting at sclust (deleted,
// long-name and volume entries skipped); errors other than the end in the
// result.
template <typename F>
FRESULT each_short_entry(FATFS* fs, u32 sclust, F&& f) {
    DIR d;
    FRESULT res = dir_start(fs, &d, sclust);
    while (res == FR_OK) {
        const u8* e = dir_entry(&d, &res);
        if (!e) return res;
        if (e[0] == 0) break;
        if (e[0] != DELETED && !is_lfn_entry(e) && !(e[DIR_Attr] & AM_VOL) && !f(e)) return FR_OK;
        res = dir_next(&d, false);
    }
    return res == FR_NO_FILE ? FR_OK : res;
}

// True when a short entry with this name exists in the directory.
bool sfn_exists(FATFS* fs, u32 sclust, const u8* sfn, FRESULT* res) {
    bool found = false;
    *res = each_short_entry(fs, sclust, [&](const u8* e) {
        found = memcmp(e, sfn, 11) == 0;
        return !found;
    });
    return found;
}

// The tail number n for which the entry's name is the basis with "~n", or 0.
u32 tail_of(const u8* e, const u8* basis, unsigned blen) {
    unsigned t = 0;
    while (t < 8 && e[t] != '~') t++;
    if (t >= 7 || e[t + 1] == '0') return 0;
    u32 n = 0;
    unsigned i = t + 1;
    for (; i < 8 && e[i] >= '0' && e[i] <= '9'; i++) n = n * 10 + (e[i] - '0');
    if (i == t + 1) return 0;
    u8 cand[11];
    sfn_with_tail(basis, blen, n, cand);
    return memcmp(cand, e, 11) == 0 ? n : 0;
}

// The lowest tail number no entry of the directory uses with this basis,
// found with one pass over the directory per 256 numbers taken (a pass
// per candidate would make a thousand similar names quadratic); 0 when
// every number up to 999999 is taken.
u32 free_tail(FATFS* fs, u32 sclust, const u8* basis, unsigned blen, FRESULT* res) {
    constexpr u32 WINDOW = 256;
    for (u32 lo = 1; lo < 1000000; lo += WINDOW) {
        u32 used[WINDOW / 32] = {};
        *res = each_short_entry(fs, sclust, [&](const u8* e) {
            const u32 n = tail_of(e, basis, blen);
            if (n >= lo && n < lo + WINDOW) used[(n - lo) / 32] |= 1u << ((n - lo) % 32);
            return true;
        });
        if (*res != FR_OK) return 0;
        for (u32 i = 0; i < WINDOW; i++)
            if (!(used[i / 32] & (1u << (i % 32))) && lo + i < 1000000) return lo + i;
    }
    return 0;
}

// The name with trailing dots and spaces dropped, as other systems store
// it; FR_INVALID_NAME for what no FAT name can be.
FRESULT check_name(const char* name, unsigned* len) {
    unsigned n = *len;
    // The dot names are accepted before the trimming below, which would reduce them to nothing.
    if (n == 1 && name[0] == '.') return FR_OK;
    if (n == 2 && name[0] == '.' && name[1] == '.') return FR_OK;
    while (n && (name[n - 1] == '.' || name[n - 1] == ' ')) n--;
    if (n == 0 || n > MAX_LFN) return FR_INVALID_NAME;
    for (unsigned i = 0; i < n; i++)
        if (bad_name_char(static_cast<unsigned char>(name[i]))) return FR_INVALID_NAME;
    *len = n;
    return FR_OK;
}

void stamp(u8* e, bool created) {
    // The packed time has the date in its upper 16 bits and the time of day in its lower 16.
    const u32 t = get_fattime();
    if (created) {
        st16(e + DIR_CrtTime, static_cast<u16>(t));
        st16(e + DIR_CrtDate, static_cast<u16>(t >> 16));
    }
    st16(e + DIR_WrtTime, static_cast<u16>(t));
    st16(e + DIR_WrtDate, static_cast<u16>(t >> 16));
    st16(e + DIR_LstAccDate, static_cast<u16>(t >> 16));
}

}  // namespace

FRESULT dir_start(FATFS* fs, DIR* dj, u32 sclust) {
    dj->fs = fs;
    dj->id = fs->id;
    dj->index = 0;
    // Cluster 0 stands for the root, also in the ".." entry of a first-level directory. On FAT32
    // the root is an ordinary chain and its cluster is substituted; otherwise clust stays 0, which
    // tells dir_next that it is in the fixed area.
    if (sclust == 0 && fs->fs_type == 32) sclust = fs->dirbase;
    dj->sclust = sclust;
    if (sclust == 0) {
        dj->clust = 0;
        dj->sect = fs->dirbase;
        return FR_OK;
    }
    if (!is_cluster(fs, sclust)) return FR_INT_ERR;
    dj->clust = sclust;
    dj->sect = clust2sect(fs, sclust);
    return FR_OK;
}

FRESULT dir_next(DIR* dj, bool extend) {
    FATFS* fs = dj->fs;
    const u32 i = static_cast<u32>(dj->index) + 1;
    if (i >= MAX_DIR_ENTRIES || !dj->sect) return extend ? FR_DIR_FULL : FR_NO_FILE;
    if (i % ENTRIES_PER_SECTOR == 0) {
        if (dj->clust == 0) {
            // The FAT12/16 root is a fixed area that cannot grow.
            if (i >= fs->n_rootdir) return extend ? FR_DIR_FULL : FR_NO_FILE;
            dj->sect++;
        } else if ((i / ENTRIES_PER_SECTOR) % fs->csize == 0) {
            u32 c = get_fat(fs, dj->clust);
            FRESULT res = chain_error(c);
            if (res != FR_OK) return res;
            if (is_end(fs, c)) {
                if (!extend) return FR_NO_FILE;
                c = create_chain(fs, dj->clust);
                if (c == 0) return FR_DIR_FULL;
                res = chain_error(c);
                if (res != FR_OK) return res;
                // A new directory cluster reads as empty.
                res = sync_window(fs);
                if (res != FR_OK) return res;
                memset(fs->win, 0, SECTOR);
                const u32 s0 = clust2sect(fs, c);
                for (u32 s = 0; s < fs->csize; s++) {
                    fs->winsect = s0 + s;
                    fs->wflag = 1;
                    res = sync_window(fs);
                    if (res != FR_OK) return res;
                }
            } else if (!is_cluster(fs, c)) {
                return FR_INT_ERR;
            }
            dj->clust = c;
            dj->sect = clust2sect(fs, c);
        } else {
            dj->sect++;
        }
    }
    dj->index = static_cast<u16>(i);
    return FR_OK;
}

u8* dir_entry(DIR* dj, FRESULT* res) {
    *res = move_window(dj->fs, dj->sect);
    if (*res != FR_OK) return nullptr;
    // Entry 37, for example, is at offset 5 * 32 = 160 of its sector. Code that changes the entry
    // must set wflag before the window moves.
    return dj->fs->win + (dj->index % ENTRIES_PER_SECTOR) * DIR_ENTRY;
}

FRESULT follow_path(FATFS* fs, DIR* dj, const char* path, const char** name, unsigned* len) {
    while (*path == '/' || *path == '\\') path++;
    // Paths start at the root whether or not they begin with a separator; there is no current
    // directory.
    FRESULT res = dir_start(fs, dj, 0);
    if (res != FR_OK) return res;
    for (;;) {
        const char* end = path;
        while (*end && *end != '/' && *end != '\\') end++;
        unsigned n = static_cast<unsigned>(end - path);
        const char* rest = end;
        while (*rest == '/' || *rest == '\\') rest++;
        // Trailing separators are skipped with the component before them, so an empty component
        // means the path was empty or only separators: the root.
        if (n == 0) {
            *name = path;
            *len = 0;
            return FR_OK;
        }
        res = check_name(path, &n);
        if (res != FR_OK) return res;
        // The last component is not looked up, so that f_open can create it when it is missing.
        if (*rest == '\0') {
            *name = path;
            *len = n;
            return FR_OK;
        }
        res = dir_find(dj, path, n);
        if (res == FR_NO_FILE) return FR_NO_PATH;
        if (res != FR_OK) return res;
        const u8* e = dir_entry(dj, &res);
        if (!e) return res;
        if (!(e[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
        res = dir_start(fs, dj, entry_cluster(fs, e));
        if (res != FR_OK) return res;
        path = rest;
    }
}

FRESULT dir_find(DIR* dj, const char* name, unsigned len, DIR* first) {
    // The name as UTF-16, as long names store it.
    u16 wname[MAX_LFN];
    unsigned wlen = 0;
    if (!utf8_to_utf16(name, len, wname, &wlen)) return FR_INVALID_NAME;
    LfnRun run;
    bool lfn_match = false;
    DIR run_start = *dj;
    FRESULT res = FR_OK;
    for (;;) {
        const u8* e = dir_entry(dj, &res);
        if (!e) return res;
        const u8 c = e[0];
        if (c == 0) return FR_NO_FILE;
        if (c == DELETED) {
            run.reset();
        } else if (is_lfn_entry(e)) {
            const unsigned ord = run.take(e);
            if (ord) {
                const bool part = lfn_part_matches(e, ord, wname, wlen);
                if (e[LDIR_Ord] & LLE) run_start = *dj;
                lfn_match = (e[LDIR_Ord] & LLE) ? (part && ord * LFN_CHARS >= wlen) : (lfn_match && part);
            }
        } else if (!(e[DIR_Attr] & AM_VOL)) {
            const bool by_lfn = run.complete_for(e);
            if (by_lfn && lfn_match) {
                if (first) *first = run_start;
                return FR_OK;
            }
            char sfn[13];
            sfn_to_string(e, sfn);
            if (same_name(name, len, sfn)) {
                if (first) *first = by_lfn ? run_start : *dj;
                return FR_OK;
            }
            run.reset();
        } else {
            run.reset();
        }
        res = dir_next(dj, false);
        if (res != FR_OK) return res;
    }
}

FRESULT dir_register(DIR* dj, const char* name, unsigned len, u8 attr) {
    FATFS* fs = dj->fs;
    if (is_dot_name(name, len)) return FR_INVALID_NAME;
    u16 wname[MAX_LFN];
    unsigned wlen = 0;
    if (!utf8_to_utf16(name, len, wname, &wlen)) return FR_INVALID_NAME;
    u8 sfn[11];
    u8 nt = 0;
    FRESULT res = FR_OK;
    const bool need_lfn = !fits_8_3(name, len, sfn, &nt);
    if (need_lfn) {
        u8 basis[11];
        unsigned blen;
        sfn_basis(wname, wlen, basis, &blen);
        const u32 n = free_tail(fs, dj->sclust, basis, blen, &res);
        if (res != FR_OK) return res;
        if (n == 0) return FR_DIR_FULL;
        sfn_with_tail(basis, blen, n, sfn);
    } else if (sfn_exists(fs, dj->sclust, sfn, &res)) {
        return FR_EXIST;
    }
    if (res != FR_OK) return res;
    const unsigned nlfn = need_lfn ? (wlen + LFN_CHARS - 1) / LFN_CHARS : 0;
    const unsigned need = nlfn + 1;

    // A run of need free entries, growing the directory when it ends.
    DIR run_start = *dj;
    unsigned run = 0;
    res = dir_start(fs, dj, dj->sclust);
    if (res != FR_OK) return res;
    for (;;) {
        const u8* e = dir_entry(dj, &res);
        if (!e) return res;
        if (e[0] == 0 || e[0] == DELETED) {
            if (run == 0) run_start = *dj;
            if (++run == need) break;
        } else {
            run = 0;
        }
        res = dir_next(dj, true);
        if (res != FR_OK) return res;
    }

    *dj = run_start;
    const u8 sum = sfn_checksum(sfn);
    for (unsigned ord = nlfn; ord >= 1; ord--) {
        u8* e = dir_entry(dj, &res);
        if (!e) return res;
        memset(e, 0, DIR_ENTRY);
        e[LDIR_Ord] = static_cast<u8>(ord | (ord == nlfn ? LLE : 0));
        e[DIR_Attr] = AM_LFN;
        e[LDIR_Chksum] = sum;
        const unsigned first = (ord - 1) * LFN_CHARS;
        for (unsigned j = 0; j < LFN_CHARS; j++) {
            const unsigned k = first + j;
            const u16 ch = k < wlen ? wname[k] : (k == wlen ? 0x0000 : 0xFFFF);
            st16(e + LFN_OFFSETS[j], ch);
        }
        fs->wflag = 1;
        res = dir_next(dj, false);
        if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    u8* e = dir_entry(dj, &res);
    if (!e) return res;
    memset(e, 0, DIR_ENTRY);
    memcpy(e, sfn, 11);
    e[DIR_Attr] = attr;
    e[DIR_NTres] = nt;
    stamp(e, true);
    fs->wflag = 1;
    return FR_OK;
}

FRESULT dir_remove(DIR* first, const DIR* last) {
    FRESULT res = FR_OK;
    for (unsigned n = 0; n < 21; n++) {
        u8* e = dir_entry(first, &res);
        if (!e) return res;
        e[0] = DELETED;
        first->fs->wflag = 1;
        if (first->sect == last->sect && first->index == last->index) return FR_OK;
        res = dir_next(first, false);
        if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    return FR_INT_ERR;  // a name takes at most 20 long-name entries and its short one
}

FRESULT dir_read(DIR* dj, FILINFO* fno) {
    fno->fname[0] = '\0';
    if (fno->lfname && fno->lfsize) fno->lfname[0] = '\0';
    if (!dj->sect) return FR_OK;
    LfnRun run;
    u16 wname[MAX_LFN];
    unsigned lfn_len = 0;
    FRESULT res = FR_OK;
    for (;;) {
        const u8* e = dir_entry(dj, &res);
        if (!e) return res;
        const u8 c = e[0];
        if (c == 0) {
            dj->sect = 0;
            return FR_OK;
        }
        if (c == DELETED) {
            run.reset();
        } else if (is_lfn_entry(e)) {
            const unsigned ord = run.take(e);
            if (ord && fno->lfname && fno->lfsize) {
                if (e[LDIR_Ord] & LLE) lfn_len = 0;
                // Orders 1 to 20 place at most 260 characters; a long name
                // holds 255.
                const unsigned first = (ord - 1) * LFN_CHARS;
                for (unsigned j = 0; j < LFN_CHARS && first + j < MAX_LFN; j++) {
                    const u16 ch = ld16(e + LFN_OFFSETS[j]);
                    if (ch == 0 || ch == 0xFFFF) break;
                    const unsigned k = first + j;
                    wname[k] = ch;
                    if (k + 1 > lfn_len) lfn_len = k + 1;
                }
            }
        } else if (!(e[DIR_Attr] & AM_VOL)) {
            sfn_to_string(e, fno->fname);
            fno->fattrib = e[DIR_Attr];
            fno->fsize = ld32(e + DIR_FileSize);
            fno->ftime = ld16(e + DIR_WrtTime);
            fno->fdate = ld16(e + DIR_WrtDate);
            if (fno->lfname && fno->lfsize) {
                if (!run.complete_for(e) || !lfn_len || !utf16_to_utf8(wname, lfn_len, fno->lfname, fno->lfsize))
                    fno->lfname[0] = '\0';
            }
            res = dir_next(dj, false);
            if (res == FR_NO_FILE) {
                dj->sect = 0;
                res = FR_OK;
            }
            return res;
        } else {
            run.reset();
        }
        res = dir_next(dj, false);
        if (res == FR_NO_FILE) {
            dj->sect = 0;
            return FR_OK;
        }
        if (res != FR_OK) return res;
    }
}

}  // namespace fat
