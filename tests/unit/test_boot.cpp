// The boot sequence: the order of the devices, and which boot script is
// chosen when several exist.
#include <gtest/gtest.h>
#include <errno.h>
#include <set>
#include <string>
#include "boot.h"
#include "devman.h"
#include "platform.h"

namespace {

TEST(Boot, DevicesComeUpInTheirFixedOrder) {
    ASSERT_EQ(kivo_boot_devices(), 0);
    ASSERT_GE(dm_get_num_devices(), 3);
    EXPECT_STREQ(dm_get_device_at(0)->name, "/std");
    EXPECT_STREQ(dm_get_device_at(1)->name, "/rom");
    // "/mmc" is registered whether or not a card is in the slot: mounting
    // touches no card. Here the slot is empty and the ROM image has no
    // autorun file.
    EXPECT_STREQ(dm_get_device_at(2)->name, "/mmc");
    EXPECT_EQ(kivo_find_autorun(), nullptr);
    EXPECT_EQ(kivo_boot_autorun(), 0);
}

// Two small devices standing in for the card and the ROM: each opens the
// names in its set.
struct FakeFs {
    std::set<std::string> files;
    int opens = 0;
    int closes = 0;
};
FakeFs fake[2];

template <int N>
int fake_open(struct _reent* r, const char* path, int, int) {
    if (!fake[N].files.count(path)) {
        r->_errno = ENOENT;
        return -1;
    }
    fake[N].opens++;
    return 0;
}
template <int N>
int fake_close(struct _reent*, int) {
    fake[N].closes++;
    return 0;
}
template <int N>
_ssize_t fake_read(struct _reent*, int, void*, size_t) {
    return 0;
}

template <int N>
constexpr DM_DEVICE fake_device(const char (&name)[5]) {
    DM_DEVICE d{};
    for (int i = 0; i < 5; i++) d.name[i] = name[i];
    d.p_open_r = fake_open<N>;
    d.p_close_r = fake_close<N>;
    d.p_read_r = fake_read<N>;
    return d;
}
const DM_DEVICE fake_mmc = fake_device<0>("/mmc");
const DM_DEVICE fake_rom = fake_device<1>("/rom");

TEST(Boot, CardBeforeRomAndSourceBeforeChunk) {
    ASSERT_EQ(platform_init(), PLATFORM_OK);
    dm_init();
    ASSERT_GE(dm_register(&fake_mmc), 0);
    ASSERT_GE(dm_register(&fake_rom), 0);
    const struct {
        std::set<std::string> mmc, rom;
        const char* chosen;
    } cases[] = {
        {{}, {}, nullptr},
        {{"autorun.lua"}, {"autorun.lua"}, "/mmc/autorun.lua"},
        {{"autorun.lc"}, {}, "/mmc/autorun.lc"},
        {{"autorun.lua", "autorun.lc"}, {}, "/mmc/autorun.lua"},
        {{"autorun.lc"}, {"autorun.lua"}, "/mmc/autorun.lc"},
        {{}, {"autorun.lua", "autorun.lc"}, "/rom/autorun.lua"},
        {{}, {"autorun.lc"}, "/rom/autorun.lc"},
        {{"hello.lua"}, {"autorun.txt"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen ? c.chosen : "none");
        fake[0] = FakeFs{c.mmc};
        fake[1] = FakeFs{c.rom};
        const char* found = kivo_find_autorun();
        if (c.chosen)
            EXPECT_STREQ(found, c.chosen);
        else
            EXPECT_EQ(found, nullptr);
        // Only the one that exists is opened, and it is closed again.
        EXPECT_EQ(fake[0].opens + fake[1].opens, c.chosen ? 1 : 0);
        EXPECT_EQ(fake[0].closes, fake[0].opens);
        EXPECT_EQ(fake[1].closes, fake[1].opens);
        EXPECT_EQ(kivo_boot_autorun(), c.chosen ? 1 : 0);
    }
}

}  // namespace
