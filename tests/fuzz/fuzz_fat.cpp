// Fuzz target of the FAT module: mounts a (mutated) card image held in
// memory, walks its directories, reads every file, and writes, appends and
// extends files. Damaged structures must give errors: no crash, no endless
// loop, no transfer outside the card.
#include <stdlib.h>
#include <string.h>
#include <vector>
#include "fat.h"
#include "kivo_mmc.h"

namespace {

std::vector<u8> card;
constexpr size_t CARD_MIN = 2300 * 1024;

u32 sectors() { return static_cast<u32>(card.size() / 512); }

}  // namespace

extern "C" {

DSTATUS disk_initialize(BYTE drv) { return drv || !sectors() ? STA_NOINIT : 0; }
DSTATUS disk_status(BYTE drv) { return disk_initialize(drv); }

DRESULT disk_read(BYTE, BYTE* buff, DWORD sector, BYTE count) {
    if (!count || sector >= sectors() || count > sectors() - sector) return RES_ERROR;
    memcpy(buff, card.data() + static_cast<size_t>(sector) * 512, count * 512u);
    return RES_OK;
}

DRESULT disk_write(BYTE, const BYTE* buff, DWORD sector, BYTE count) {
    // The module bounds every transfer to a volume inside the card.
    if (!count || sector >= sectors() || count > sectors() - sector) abort();
    memcpy(card.data() + static_cast<size_t>(sector) * 512, buff, count * 512u);
    return RES_OK;
}

DRESULT disk_ioctl(BYTE, BYTE ctrl, void* buff) {
    if (ctrl == GET_SECTOR_COUNT) {
        const DWORD n = sectors();
        memcpy(buff, &n, 4);
    }
    return RES_OK;
}

DWORD get_fattime(void) { return 0x36C55CC0; }

int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    // The input is the start of a card of at least CARD_MIN bytes.
    card.assign(data, data + size);
    if (card.size() < CARD_MIN) card.resize(CARD_MIN, 0);
    static FATFS fs;
    f_mount(0, &fs);
    DIR dir;
    FILINFO fi;
    char lfn[64];
    fi.lfname = lfn;
    fi.lfsize = sizeof lfn;
    static u8 buf[1500];
    char first[20] = "";
    if (f_opendir(&dir, "/") == FR_OK) {
        for (int i = 0; i < 600 && f_readdir(&dir, &fi) == FR_OK && fi.fname[0]; i++) {
            char path[20] = "/";
            strcat(path, fi.fname);
            if (fi.fattrib & AM_DIR) {
                DIR sub;
                FILINFO si;
                si.lfname = nullptr;
                si.lfsize = 0;
                if (f_opendir(&sub, path) == FR_OK)
                    for (int j = 0; j < 600 && f_readdir(&sub, &si) == FR_OK && si.fname[0]; j++) {
                    }
                continue;
            }
            if (!first[0]) strcpy(first, path);
            FIL f;
            if (f_open(&f, path, FA_READ) != FR_OK) continue;
            u32 br;
            for (int k = 0; k < 200 && f_read(&f, buf, sizeof buf, &br) == FR_OK && br; k++) {
            }
            f_close(&f);
        }
    }
    FIL f;
    u32 bw;
    memset(buf, 'w', sizeof buf);
    if (f_open(&f, "/A new file with a long name.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        f_write(&f, buf, sizeof buf, &bw);
        f_lseek(&f, 100);
        f_write(&f, buf, 600, &bw);
        f_close(&f);
    }
    if (first[0] && f_open(&f, first, FA_WRITE | FA_READ | FA_OPEN_ALWAYS) == FR_OK) {
        f_lseek(&f, f.fsize + 700);
        f_write(&f, buf, 900, &bw);
        f_close(&f);
    }
    // Names changed on whatever the card holds: folders made, files moved
    // into them and removed, a UTF-8 name.
    f_mkdir("/Fuzz folder");
    if (first[0]) {
        f_rename(first, "/Fuzz folder/moved \xc3\xa4.txt");
        f_unlink("/Fuzz folder/moved \xc3\xa4.txt");
    }
    f_unlink("/A new file with a long name.txt");
    f_unlink("/Fuzz folder");
    f_mount(0, nullptr);
    return 0;
}

}  // extern "C"
