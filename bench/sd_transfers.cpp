// SPI transfers per 512-byte sector of the card driver, as the card model
// on the simulated board counts them: single-sector and multi-sector reads
// and writes. The protocol's floor for a multi-block transfer is about 515
// words per sector (token, 512 data bytes, 2 CRC bytes) plus the gaps.
//   sd_transfers IMAGE
#include <stdio.h>
#include <stdlib.h>
#include "kivo_mmc.h"
#include "libc_bind.h"
#include "platform.h"
#include "sim/control.h"

namespace {

constexpr unsigned RUN = 64;
BYTE buf[RUN * 512];

double per_sector(bool write, unsigned count, unsigned runs) {
    sim_spi_clear_transfers(0);
    for (unsigned r = 0; r < runs; r++) {
        const DRESULT res = write ? disk_write(0, buf, 100 + r * count, static_cast<BYTE>(count))
                                  : disk_read(0, buf, 100 + r * count, static_cast<BYTE>(count));
        if (res != RES_OK) {
            fprintf(stderr, "sd_transfers: transfer failed\n");
            exit(1);
        }
    }
    return static_cast<double>(sim_spi_transfers(0)) / (count * runs);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || sim_sd_insert(argv[1], SIM_SD_SDHC) != 0) {
        fprintf(stderr, "usage: sd_transfers IMAGE (at least 8 MB)\n");
        return 2;
    }
    platform_init();
    kivo_host_unbind_stdio();
    if (disk_initialize(0) & STA_NOINIT) {
        fprintf(stderr, "sd_transfers: the card does not initialise\n");
        return 1;
    }
    printf("%-28s %8s\n", "transfer", "SPI words per sector");
    printf("%-28s %8.1f\n", "read, 1 sector", per_sector(false, 1, RUN));
    printf("%-28s %8.1f\n", "read, 64 sectors (CMD18)", per_sector(false, RUN, 4));
    printf("%-28s %8.1f\n", "write, 1 sector", per_sector(true, 1, RUN));
    printf("%-28s %8.1f\n", "write, 64 sectors (CMD25)", per_sector(true, RUN, 4));
    return 0;
}
