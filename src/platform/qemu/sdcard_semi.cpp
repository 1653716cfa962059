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
#include "qemu_sd.h"
#include "semifs_port.h"

namespace {

constexpr unsigned SD_SPI = 0, SD_CS_PORT = 0, SD_CS_PIN = 8;
constexpr u32 SYS_OPEN = 0x01, SYS_GET_CMDLINE = 0x15;
constexpr u32 OPEN_RPLUSB = 3;

__attribute__((section(".model_ram"))) sdcard_model card;
__attribute__((section(".model_ram"))) char cmdline[256];
int image = -1;

s32 semihost(u32 op, const void* args) {
    register u32 r0 asm("r0") = op;
    register const void* r1 asm("r1") = args;
    asm volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return static_cast<s32>(r0);
}

int image_read(void*, u32 lba, u8* buf) {
    if (platform_semi_seek(image, lba * 512) != 0) return -1;
    return platform_semi_read(image, buf, 512) == 512 ? 0 : -1;
}

int image_write(void*, u32 lba, const u8* buf) {
    if (platform_semi_seek(image, lba * 512) != 0) return -1;
    return platform_semi_write(image, buf, 512) == 512 ? 0 : -1;
}

// The word after "--sd" on the command line, terminated in place; null
// when there is none.
char* image_path(void) {
    u32 args[2] = {reinterpret_cast<u32>(cmdline), sizeof cmdline};
    if (semihost(SYS_GET_CMDLINE, args) != 0) return nullptr;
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
        const u32 args[3] = {reinterpret_cast<u32>(path), OPEN_RPLUSB, len};
        image = semihost(SYS_OPEN, args);
        if (image < 0) return;
    }
    const s32 size = platform_semi_flen(image);
    if (size < 512) return;
    const sdcard_store store = {image_read, image_write, nullptr, static_cast<u32>(size) / 512};
    sdcard_init(&card, SDCARD_SDHC, &store);
    spi_bus_attach(SD_SPI, SD_CS_PORT, SD_CS_PIN, sdcard_device(&card));
}
