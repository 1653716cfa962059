// The SD card of the emulated board: the card model on SPI 0 (chip select
// PA8), its sectors in a host image file read and written through
// semihosting. QEMU passes the image's path on the semihosting command line
// ("--sd IMAGE", from `make run SD=IMAGE`); without it the slot is empty.
//
// The model is hardware outside the chip: its state, a sector buffer above
// all, lives in the emulator's spare RAM (section .model_ram), not in the
// board's 64 KB.
#include "../models/sdcard.h"
#include "../models/spi_bus.h"
#include "sd_slot.h"
#include "semifs_port.h"
#include "semihosting.h"

using namespace semihosting;

namespace {

constexpr unsigned SD_SPI = 0, SD_CS_PORT = 0, SD_CS_PIN = 8;
constexpr u64 SEEK_LIMIT = u64{1} << 32;  // semihosting seeks take a 32-bit position

__attribute__((section(".model_ram"))) sdcard_model card;
__attribute__((section(".model_ram"))) char cmdline[256];
int image = -1;
int image_read_only;
u32 image_sectors;

// A sector the emulator's 32-bit seek cannot reach is a failed block, never
// another sector's (lba * 512 would wrap round to the start of the image).
bool reachable(u32 lba) { return static_cast<u64>(lba) * 512 + 512 <= SEEK_LIMIT; }

int image_read(void*, u32 lba, u8* buf) {
    if (!reachable(lba) || platform_semi_seek(image, lba * 512) != 0) return -1;
    return platform_semi_read(image, buf, 512, lba * 512) == 512 ? 0 : -1;
}

int image_write(void*, u32 lba, const u8* buf) {
    if (!reachable(lba) || platform_semi_seek(image, lba * 512) != 0) return -1;
    return platform_semi_write(image, buf, 512) == 512 ? 0 : -1;
}

void say(const char* a, const char* b, const char* c) {
    semihosting::call(SYS_WRITE0, a);
    semihosting::call(SYS_WRITE0, b);
    semihosting::call(SYS_WRITE0, c);
}

u32 le32(const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }

// The sectors the image's own layout claims (the end of its last
// partition, or the volume's total sectors), 0 when sector 0 says
// nothing. The emulator reports file lengths in 32 bits, so a card of
// 4 GB or more takes its size from its contents.
u32 claimed_sectors(void) {
    u8 b[512];
    if (image_read(nullptr, 0, b) != 0 || b[510] != 0x55 || b[511] != 0xAA) return 0;
    const bool boot_sector = (b[0] == 0xEB || b[0] == 0xE9) && b[11] == 0 && b[12] == 2;
    if (boot_sector) {
        const u32 tot16 = b[19] | (b[20] << 8);
        return tot16 ? tot16 : le32(b + 32);
    }
    u32 end = 0;
    for (unsigned i = 0; i < 4; i++) {
        const u8* e = b + 446 + 16 * i;
        if (!e[4]) continue;
        const u64 last = static_cast<u64>(le32(e + 8)) + le32(e + 12);
        if (last > end) end = last > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(last);
    }
    return end;
}

// The word after "--sd" on the command line, terminated in place; null
// when there is none.
char* image_path(void) {
    u32 args[2] = {reinterpret_cast<u32>(cmdline), sizeof cmdline};
    if (semihosting::call(SYS_GET_CMDLINE, args) != 0) return nullptr;
    cmdline[sizeof cmdline - 1] = '\0';
    char* p = cmdline;
    while (*p) {
        while (*p == ' ') p++;
        char* word = p;
        while (*p && *p != ' ') p++;
        const bool is_opt = p - word == 4 && word[0] == '-' && word[1] == '-' && word[2] == 's' && word[3] == 'd';
        if (!is_opt) continue;
        while (*p == ' ') p++;
        char* path = p;
        while (*p && *p != ' ') p++;
        *p = '\0';
        return *path ? path : nullptr;
    }
    return nullptr;
}

}  // namespace

extern "C" void qemu_sd_attach(void) {
    if (image < 0) {
        const char* path = image_path();
        if (!path) return;
        u32 len = 0;
        while (path[len]) len++;
        // An image the user may not write is a write-protected card.
        u32 args[3] = {reinterpret_cast<u32>(path), OPEN_RPLUSB, len};
        image = semihosting::call(SYS_OPEN, args);
        image_read_only = 0;
        if (image < 0) {
            args[1] = OPEN_RB;
            image = semihosting::call(SYS_OPEN, args);
            image_read_only = 1;
        }
        if (image < 0) {
            say("kivo: --sd ", path, ": cannot open the card image; the slot stays empty\n");
            return;
        }
        // The length as the emulator reports it: unsigned, modulo 4 GB.
        const u32 flen_args[1] = {static_cast<u32>(image)};
        u32 sectors = static_cast<u32>(semihosting::call(SYS_FLEN, flen_args)) / 512;
        const u32 claimed = claimed_sectors();
        if (claimed > sectors) sectors = claimed;
        if (sectors == 0) {
            say("kivo: --sd ", path, ": not a card image (shorter than one sector); the slot stays empty\n");
            image = -1;
            return;
        }
        image_sectors = sectors;
    }
    const sdcard_store store = {image_read, image_write, nullptr, image_sectors, image_read_only};
    sdcard_init(&card, SDCARD_SDHC, &store);
    spi_bus_attach(SD_SPI, SD_CS_PORT, SD_CS_PIN, sdcard_device(&card));
}
