// The SD/MMC driver against the card model on SPI 0 of the simulated board:
// card types and addressing, the commands of single and multi-block
// transfers, the CSD arithmetic, every time-out, a card that goes away.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "kivo_mmc.h"
#include "libc_bind.h"
#include "platform.h"
#include "sim/control.h"

namespace {

std::string temp_image(u64 bytes) {
    char tmpl[] = "/tmp/kivo-sd-XXXXXX";
    const int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);  // sparse: a 32 GB card costs nothing
    close(fd);
    return tmpl;
}

struct SdDriver : ::testing::Test {
    std::string image;

    void boot(int flavour, u64 bytes = 1 << 20) {
        image = temp_image(bytes);
        ASSERT_EQ(sim_sd_insert(image.c_str(), flavour), 0);
        ASSERT_EQ(platform_init(), PLATFORM_OK);
        kivo_host_unbind_stdio();
        // Virtual time: SPI words take their bus time, ticks follow the clock.
        sim_clock_virtual(1000);
    }
    void TearDown() override {
        sim_sd_eject();
        if (!image.empty()) unlink(image.c_str());
    }
    std::vector<u8> commands() {
        u8 c[16];
        const unsigned n = sim_sd_command_log(c, nullptr, 16);
        return std::vector<u8>(c, c + n);
    }
    u32 last_arg() {
        u32 a[16];
        const unsigned n = sim_sd_command_log(nullptr, a, 16);
        return n ? a[n - 1] : 0;
    }
};

// CMD0 .. CMD58 of a command log, application commands as 0x80 | index.
constexpr u8 ACMD(u8 i) { return static_cast<u8>(0x80 | i); }

TEST_F(SdDriver, EachFlavourGetsItsTypeSizeAndAddressing) {
    const struct {
        int flavour;
        BYTE type;
        u32 sector3_arg;  // the address sent for sector 3
    } cases[] = {
        {SIM_SD_SDHC, CT_SD | CT_BLOCK, 3},
        {SIM_SD_SDSC_V2, CT_SD, 3 * 512},
        {SIM_SD_SDSC_V1, CT_SD, 3 * 512},
        {SIM_SD_MMC, CT_MMC, 3 * 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flavour);
        // Each case on a fresh card: the driver keeps its state across.
        sim_sd_eject();
        if (!image.empty()) unlink(image.c_str());
        boot(c.flavour, 4u << 20);
        EXPECT_EQ(disk_initialize(0) & STA_NOINIT, 0);
        EXPECT_EQ(disk_card_type(), c.type);
        DWORD n = 0;
        ASSERT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &n), RES_OK);
        EXPECT_EQ(n, (4u << 20) / 512);

        u8 out[512], in[512];
        for (int i = 0; i < 512; i++) out[i] = static_cast<u8>(i * 7 + c.flavour);
        ASSERT_EQ(disk_write(0, out, 3, 1), RES_OK);
        sim_sd_clear_log();
        ASSERT_EQ(disk_read(0, in, 3, 1), RES_OK);
        EXPECT_EQ(commands(), std::vector<u8>{17});
        EXPECT_EQ(last_arg(), c.sector3_arg);
        EXPECT_EQ(memcmp(in, out, 512), 0);
        // Forget the driver's state for the next card: it is swapped.
        sim_sd_set_present(0);
        disk_read(0, in, 0, 1);
        EXPECT_TRUE(disk_status(0) & STA_NOINIT);
    }
}

TEST_F(SdDriver, MultiBlockTransfersUseTheirCommands) {
    boot(SIM_SD_SDHC);
    ASSERT_EQ(disk_initialize(0), 0);
    std::vector<u8> out(3 * 512), in(3 * 512);
    for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<u8>(i ^ (i >> 9));
    sim_sd_clear_log();
    ASSERT_EQ(disk_write(0, out.data(), 10, 2), RES_OK);
    EXPECT_EQ(commands(), (std::vector<u8>{55, ACMD(23), 25}));
    sim_sd_clear_log();
    ASSERT_EQ(disk_write(0, out.data() + 1024, 12, 1), RES_OK);
    EXPECT_EQ(commands(), std::vector<u8>{24});
    sim_sd_clear_log();
    ASSERT_EQ(disk_read(0, in.data(), 10, 3), RES_OK);
    EXPECT_EQ(commands(), (std::vector<u8>{18, 12}));
    EXPECT_EQ(in, out);
}

TEST_F(SdDriver, MmcWritesWithoutTheEraseCount) {
    boot(SIM_SD_MMC);
    ASSERT_EQ(disk_initialize(0), 0);
    u8 buf[1024] = {1, 2, 3};
    sim_sd_clear_log();
    ASSERT_EQ(disk_write(0, buf, 0, 2), RES_OK);
    EXPECT_EQ(commands(), std::vector<u8>{25});
}

// The whole 22-bit size field counts: a 32 GB card has 2^26 sectors, which
// 16 bits of the field would have turned into 0.
TEST_F(SdDriver, CsdSectorCounts) {
    const struct {
        u64 bytes;
        int flavour;
        DWORD sectors;
    } cases[] = {
        {(0x1DFFull + 1) * 512 * 1024, SIM_SD_SDHC, 7864320},
        {32ull << 30, SIM_SD_SDHC, 1u << 26},
        {64ull << 30, SIM_SD_SDHC, 1u << 27},
        {1ull << 30, SIM_SD_SDSC_V2, 1u << 21},  // C_SIZE_MULT 7, C_SIZE 4095
        {2ull << 30, SIM_SD_SDSC_V1, 1u << 22},  // READ_BL_LEN 10
        {96ull << 10, SIM_SD_MMC, 192},
        // Images that are not whole capacity units are announced rounded up.
        {34000ull << 10, SIM_SD_SDHC, 68608},
        {1001ull * 512, SIM_SD_SDSC_V1, 1004},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        sim_sd_eject();
        if (!image.empty()) unlink(image.c_str());
        boot(c.flavour, c.bytes);
        ASSERT_EQ(disk_initialize(0) & STA_NOINIT, 0);
        DWORD n = 0;
        ASSERT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &n), RES_OK);
        EXPECT_EQ(n, c.sectors);
        sim_sd_set_present(0);
        disk_read(0, reinterpret_cast<BYTE*>(&n), 0, 1);
    }
}

TEST_F(SdDriver, ControlCodes) {
    boot(SIM_SD_SDHC);
    u8 buf[16];
    // Power works before initialisation; nothing else does.
    buf[0] = 2;
    EXPECT_EQ(disk_ioctl(0, CTRL_POWER, buf), RES_OK);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, buf), RES_NOTRDY);
    ASSERT_EQ(disk_initialize(0), 0);
    buf[0] = 2;
    EXPECT_EQ(disk_ioctl(0, CTRL_POWER, buf), RES_OK);
    EXPECT_EQ(buf[1], 1);
    buf[0] = 9;
    EXPECT_EQ(disk_ioctl(0, CTRL_POWER, buf), RES_PARERR);
    EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, buf), RES_OK);
    WORD size = 0;
    EXPECT_EQ(disk_ioctl(0, GET_SECTOR_SIZE, &size), RES_OK);
    EXPECT_EQ(size, 512);
    EXPECT_EQ(disk_ioctl(0, MMC_GET_CSD, buf), RES_OK);
    EXPECT_EQ(buf[0] >> 6, 1);  // version 2 structure
    EXPECT_EQ(disk_ioctl(0, MMC_GET_CID, buf), RES_OK);
    EXPECT_EQ(disk_ioctl(0, MMC_GET_OCR, buf), RES_OK);
    EXPECT_EQ(buf[0] & 0xC0, 0xC0);  // powered up, high capacity
    EXPECT_EQ(disk_ioctl(0, 3, buf), RES_PARERR);
}

TEST_F(SdDriver, OnlyDriveZeroExists) {
    boot(SIM_SD_SDHC);
    u8 buf[512];
    EXPECT_EQ(disk_initialize(1), STA_NOINIT);
    EXPECT_EQ(disk_status(1), STA_NOINIT);
    ASSERT_EQ(disk_initialize(0), 0);
    EXPECT_EQ(disk_read(1, buf, 0, 1), RES_PARERR);
    EXPECT_EQ(disk_write(1, buf, 0, 1), RES_PARERR);
    EXPECT_EQ(disk_ioctl(1, CTRL_SYNC, buf), RES_PARERR);
    EXPECT_EQ(disk_read(0, buf, 0, 0), RES_PARERR);
}

TEST_F(SdDriver, NoCardFailsAtOnce) {
    image = temp_image(512);
    ASSERT_EQ(platform_init(), PLATFORM_OK);
    kivo_host_unbind_stdio();
    sim_clock_virtual(1000);
    const u64 t0 = sim_clock_now_us();
    EXPECT_EQ(disk_initialize(0), STA_NOINIT);
    EXPECT_EQ(disk_card_type(), 0);
    EXPECT_LT(sim_clock_now_us() - t0, 100000u);
    u8 buf[512];
    EXPECT_EQ(disk_read(0, buf, 0, 1), RES_NOTRDY);
    EXPECT_EQ(disk_write(0, buf, 0, 1), RES_NOTRDY);
}

// Waits last at least their stated time (and end): 100 ms for a data token,
// 500 ms for a busy card.
TEST_F(SdDriver, TimeOutsLastAtLeastTheirTime) {
    boot(SIM_SD_SDHC);
    ASSERT_EQ(disk_initialize(0), 0);
    u8 buf[512] = {};
    for (int round = 0; round < 5; round++) {
        // Start anywhere between two ticks.
        sim_clock_advance_us(17000u * static_cast<unsigned>(round));
        sim_sd_fault(SIM_SD_FAULT_NO_TOKEN);
        u64 t0 = sim_clock_now_us();
        EXPECT_EQ(disk_read(0, buf, 0, 1), RES_ERROR);
        u64 took = sim_clock_now_us() - t0;
        EXPECT_GE(took, 100000u);
        EXPECT_LT(took, 400000u);

        sim_sd_fault(SIM_SD_FAULT_BUSY);
        t0 = sim_clock_now_us();
        EXPECT_EQ(disk_write(0, buf, 0, 1), RES_ERROR);
        took = sim_clock_now_us() - t0;
        EXPECT_GE(took, 500000u);
        EXPECT_LT(took, 1500000u);
        sim_sd_fault(SIM_SD_FAULT_NONE);
        // A card that stopped answering must be initialised again.
        disk_initialize(0);
    }
    sim_sd_fault(SIM_SD_FAULT_REJECT);
    EXPECT_EQ(disk_write(0, buf, 0, 1), RES_ERROR);
    EXPECT_EQ(disk_write(0, buf, 0, 3), RES_ERROR);
}

TEST_F(SdDriver, RemovedCardMarksTheDriveUninitialised) {
    boot(SIM_SD_SDHC);
    ASSERT_EQ(disk_initialize(0), 0);
    u8 buf[512];
    sim_sd_set_present(0);
    EXPECT_EQ(disk_read(0, buf, 0, 1), RES_ERROR);
    EXPECT_TRUE(disk_status(0) & STA_NOINIT);
    EXPECT_EQ(disk_read(0, buf, 0, 1), RES_NOTRDY);
    sim_sd_set_present(1);
    EXPECT_EQ(disk_initialize(0), 0);
    EXPECT_EQ(disk_read(0, buf, 0, 1), RES_OK);
}

// SPI 0 is shared with Lua's spi module: whatever it set, the card's
// commands run at the card's own settings.
TEST_F(SdDriver, OwnBusSettingsAtEveryCommand) {
    boot(SIM_SD_SDHC);
    ASSERT_EQ(disk_initialize(0), 0);
    platform_spi_setup(0, 1, 100000, 1, 1, 16);
    u8 buf[512];
    EXPECT_EQ(disk_read(0, buf, 0, 1), RES_OK);
    // 72 MHz / 8: the fastest rate at or below 12.5 MHz.
    EXPECT_EQ(platform_spi_setup(0, 1, 12500000, 0, 0, 8), 9000000u);
}

TEST(SpiBus, PrescalerRule) {
    const struct {
        unsigned id;
        u32 asked, got;
    } cases[] = {
        {0, 1000000, 562500},
        {1, 1000000, 562500},
        {0, 100, 281250},
        {0, 36000000, 18000000},
        {0, 0, 0},
        {0, 400000, 281250},
    };
    for (const auto& c : cases) EXPECT_EQ(platform_spi_setup(c.id, 1, c.asked, 0, 0, 8), c.got) << c.asked;
}

TEST(SpiBus, NoDeviceSelectedLoopsBack) {
    ASSERT_EQ(platform_init(), PLATFORM_OK);
    kivo_host_unbind_stdio();
    platform_spi_setup(1, 1, 1000000, 0, 0, 8);
    EXPECT_EQ(platform_spi_send_recv(1, 0x1A5), 0xA5u);
    platform_spi_setup(1, 1, 1000000, 0, 0, 16);
    EXPECT_EQ(platform_spi_send_recv(1, 0x12345), 0x2345u);
}

}  // namespace
