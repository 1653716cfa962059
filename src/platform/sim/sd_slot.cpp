// The SD card of the simulated board: the card model on SPI 0, chip select
// PA8, its sectors in a host image file (kivo --sd IMAGE, or a test through
// control.h). Without an image the slot is empty and the data line
// reads high.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "sdcard.h"
#include "control.h"
#include "port.h"
#include "spi_bus.h"

namespace {

constexpr unsigned SD_SPI = 0, SD_CS_PORT = 0, SD_CS_PIN = 8;

sdcard_model card;
int image_fd = -1;
bool attached = false;

int image_read(void* ctx, u32 lba, u8* buf) {
    const int fd = *static_cast<int*>(ctx);
    return pread(fd, buf, 512, static_cast<off_t>(lba) * 512) == 512 ? 0 : -1;
}

int image_write(void* ctx, u32 lba, const u8* buf) {
    const int fd = *static_cast<int*>(ctx);
    return pwrite(fd, buf, 512, static_cast<off_t>(lba) * 512) == 512 ? 0 : -1;
}

void attach(void) {
    if (!attached && image_fd >= 0) attached = spi_bus_attach(SD_SPI, SD_CS_PORT, SD_CS_PIN, sdcard_device(&card)) == 0;
}

}  // namespace

namespace sim {

// The bus was reset (platform_init): the card goes back on it.
void sd_attach_configured(void) {
    attached = false;
    attach();
}

}  // namespace sim

extern "C" {

int sim_sd_insert(const char* image, int flavour) {
    sim_sd_eject();
    if (flavour < SDCARD_SDHC || flavour > SDCARD_MMC) return -1;
    // An image the user may not write is a write-protected card.
    int fd = open(image, O_RDWR | O_CLOEXEC);
    int read_only = 0;
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = open(image, O_RDONLY | O_CLOEXEC);
        read_only = 1;
    }
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 512 ||
        static_cast<unsigned long long>(st.st_size) / 512 > 0xFFFFFFFFull) {
        close(fd);
        errno = 0;  // not a card image
        return -1;
    }
    image_fd = fd;
    const sdcard_store store = {image_read, image_write, &image_fd, static_cast<u32>(st.st_size / 512), read_only};
    sdcard_init(&card, static_cast<sdcard_flavour>(flavour), &store);
    attach();
    return 0;
}

void sim_sd_eject(void) {
    if (attached) spi_bus_detach(SD_SPI, SD_CS_PORT, SD_CS_PIN);
    attached = false;
    if (image_fd >= 0) close(image_fd);
    image_fd = -1;
}

void sim_sd_set_present(int present) {
    if (image_fd >= 0) sdcard_set_present(&card, present);
}

void sim_sd_fault(int fault) { card.fault = fault; }

void sim_sd_remove_after_writes(int sectors) { card.writes_until_removed = sectors; }

unsigned sim_sd_command_log(u8* cmds, u32* args, unsigned max) {
    const u32 total = card.log_count;
    const u32 kept = total < SDCARD_LOG ? total : u32{SDCARD_LOG};
    unsigned n = 0;
    for (u32 i = total - kept; i < total && n < max; i++, n++) {
        if (cmds) cmds[n] = card.log_cmd[i % SDCARD_LOG];
        if (args) args[n] = card.log_arg[i % SDCARD_LOG];
    }
    return n;
}

void sim_sd_clear_log(void) { card.log_count = 0; }

u32 sim_spi_transfers(unsigned id) {
    const spi_bus_state* st = spi_bus_get_state(id);
    return st ? st->transfers : 0;
}

void sim_spi_clear_transfers(unsigned id) { spi_bus_clear_transfers(id); }

}  // extern "C"
