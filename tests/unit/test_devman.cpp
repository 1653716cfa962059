// Device table: registration results, directory opening by longest
// case-insensitive prefix, and the directory handle's life.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <gtest/gtest.h>
#include "devman.h"
#include "genstd.h"
#include "mem_exhaust.h"

namespace {

// A directory device that records what it was asked for. Its cursor is the
// address of a per-device counter of the entries it has handed out.
struct DirLog {
    std::string path;
    int opens = 0;
    int closes = 0;
    // The cursor closedir was handed, to compare with the one opendir returned.
    void* closed_cursor = nullptr;
};
// Slot N belongs to the devices built by dir_device(name, N). Only the prefix test clears the
// slots, so the absolute counts expected in the other tests need a process where nothing was
// logged before.
DirLog logs[2];
int cursors[2];

// The callbacks get no pointer to their device, so the template argument picks the log slot at
// compile time.
template <int N>
void* log_opendir(struct _reent*, const char* path) {
    logs[N].path = path;
    logs[N].opens++;
    return &cursors[N];
}

template <int N>
dm_dirent* log_readdir(struct _reent*, void* cursor) {
    int* count = static_cast<int*>(cursor);
    // One entry per directory: the first call raises the count from 0 to 1, the second finds 1 and
    // reports the end. Opening does not reset the count.
    if (*count == 1) return nullptr;
    (*count)++;
    strcpy(dm_shared_fname, N == 0 ? "a.lua" : "b.lua");
    // Name and entry live in shared storage, so a result is good only until the next read.
    dm_shared_dirent = {17u, dm_shared_fname, 0u};
    return &dm_shared_dirent;
}

template <int N>
int log_closedir(struct _reent*, void* cursor) {
    logs[N].closes++;
    logs[N].closed_cursor = cursor;
    // Neither 0 nor -1, so a test can tell the device's own result from one made up by
    // dm_closedir.
    return 7;
}

// Any n other than 0 selects slot 1. The operations not set here stay null.
DM_DEVICE dir_device(const char* name, int n) {
    DM_DEVICE d{};
    snprintf(d.name, sizeof d.name, "%s", name);
    d.p_opendir_r = n == 0 ? log_opendir<0> : log_opendir<1>;
    d.p_readdir_r = n == 0 ? log_readdir<0> : log_readdir<1>;
    d.p_closedir_r = n == 0 ? log_closedir<0> : log_closedir<1>;
    return d;
}

// A name with no operations, which is enough for the registration checks.
DM_DEVICE plain_device(const char* name) {
    DM_DEVICE d{};
    snprintf(d.name, sizeof d.name, "%s", name);
    return d;
}

// Returns a reference, so tests can clear the error before a call and read it afterwards.
int& err() { return _REENT->_errno; }

}  // namespace

// Counts on an empty table: dm_init is not called, so "/rom" is expected at index 0.
TEST(DevMan, RegistrationResultsInOrderOfTheirChecks) {
    // The devices are static because the table keeps the pointers it is given, as the check
    // against &twelve shows.
    static DM_DEVICE no_slash = plain_device("rom");
    static DM_DEVICE thirteen = plain_device("");
    memcpy(thirteen.name, "/abcdefghijkl", 13);  // fills the array, no terminator
    static DM_DEVICE rom = plain_device("/rom");
    static DM_DEVICE rom_upper = plain_device("/ROM");
    // Twelve characters and the terminator just fill the 13-byte array, so this is the longest
    // name accepted.
    static DM_DEVICE twelve = plain_device("/abcdefghijk");

    EXPECT_EQ(dm_register(nullptr), DM_ERR_INVALID_NAME);
    EXPECT_EQ(dm_register(&no_slash), DM_ERR_INVALID_NAME);
    EXPECT_EQ(dm_register(&thirteen), DM_ERR_INVALID_NAME);
    EXPECT_EQ(dm_register(&rom), 0);
    EXPECT_EQ(dm_register(&rom_upper), DM_ERR_ALREADY_REGISTERED);
    // Index 1 also shows that the refused registrations took no slot.
    EXPECT_EQ(dm_register(&twelve), 1);

    static DM_DEVICE more[DM_MAX_DEVICES];
    // Slots 0 and 1 are taken, so starting at 2 makes i the index each registration must return.
    for (int i = 2; i < DM_MAX_DEVICES; i++) {
        more[i] = plain_device(("/d" + std::to_string(i)).c_str());
        ASSERT_EQ(dm_register(&more[i]), i);
    }
    static DM_DEVICE seventeenth = plain_device("/last");
    EXPECT_EQ(dm_register(&seventeenth), DM_ERR_TOO_MANY);
    // A full table still reports the earlier faults first.
    EXPECT_EQ(dm_register(&rom_upper), DM_ERR_ALREADY_REGISTERED);
    EXPECT_EQ(dm_register(&no_slash), DM_ERR_INVALID_NAME);

    EXPECT_EQ(dm_get_num_devices(), DM_MAX_DEVICES);
    EXPECT_EQ(dm_get_device_at(1), &twelve);
    EXPECT_EQ(dm_get_device_at(-1), nullptr);
    EXPECT_EQ(dm_get_device_at(DM_MAX_DEVICES), nullptr);
}

TEST(DevMan, InitRegistersTheConsoleFirst) {
    EXPECT_EQ(dm_init(), 0);
    EXPECT_EQ(dm_get_num_devices(), 1);
    EXPECT_EQ(dm_get_device_at(0), std_get_desc());
    EXPECT_STREQ(std_get_desc()->name, "/std");
}

TEST(DevMan, OpendirTakesTheLongestPrefixAndPassesTheRest) {
    // "/mm" is a prefix of "/mmc" and is registered first, so a search that stopped at the first
    // match would send "/mmc/dir" to the wrong device.
    static DM_DEVICE mm = dir_device("/mm", 0);
    static DM_DEVICE mmc = dir_device("/mmc", 1);
    dm_init();
    dm_register(&mm);
    dm_register(&mmc);

    struct Case {
        const char* path;
        int device;  // -1: fails with ENOSYS
        const char* rest;
    } cases[] = {
        {"/MMC", 1, ""},
        {"/mmc/dir", 1, "/dir"},
        {"/mmcx", 1, "x"},  // no "/" needed after the name
        {"/Mm/x", 0, "/x"},
        {"/m", -1, nullptr},
        {"/st", -1, nullptr},   // the whole device name must match
        {"/std", -1, nullptr},  // the console lists no directories
        {"/semi", -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The checks below compare absolute counts, so each case starts from cleared logs.
        logs[0] = logs[1] = DirLog{};
        err() = 0;
        DM_DIR* d = dm_opendir(c.path);
        if (c.device < 0) {
            EXPECT_EQ(d, nullptr);
            EXPECT_EQ(err(), ENOSYS);
            // A failed lookup must not have opened either directory device on the way.
            EXPECT_EQ(logs[0].opens + logs[1].opens, 0);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(logs[c.device].opens, 1);
        EXPECT_EQ(logs[1 - c.device].opens, 0);
        EXPECT_EQ(logs[c.device].path, c.rest);
        // The console holds index 0, so "/mm" (device 0 here) has devid 1 and "/mmc" has devid 2.
        EXPECT_EQ(d->devid, c.device + 1);
        dm_closedir(d);
    }
}

TEST(DevMan, ReaddirAndClosedirReachTheDeviceThroughTheHandle) {
    static DM_DEVICE rom = dir_device("/rom", 0);
    dm_init();
    dm_register(&rom);
    DM_DIR* d = dm_opendir("/rom");
    ASSERT_NE(d, nullptr);
    dm_dirent* e = dm_readdir(d);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->fname, "a.lua");
    EXPECT_EQ(e->fsize, 17u);
    EXPECT_EQ(dm_readdir(d), nullptr);
    EXPECT_EQ(dm_closedir(d), 7);  // the device's result
    EXPECT_EQ(logs[0].closes, 1);
    // The cursor from log_opendir has travelled through the handle unchanged.
    EXPECT_EQ(logs[0].closed_cursor, &cursors[0]);
}

// Only the console is registered, at index 0, so devid 5 names no device.
TEST(DevMan, HandleOfAnUnknownDeviceIsRefusedAndKept) {
    dm_init();
    // On the stack: freeing it would be caught by the sanitizer build.
    DM_DIR bogus{5, nullptr};
    err() = 0;
    EXPECT_EQ(dm_readdir(&bogus), nullptr);
    EXPECT_EQ(err(), EBADF);
    err() = 0;
    EXPECT_EQ(dm_closedir(&bogus), -1);
    EXPECT_EQ(err(), EBADF);
    // The console has no directory operations at all.
    DM_DIR console{0, nullptr};
    err() = 0;
    EXPECT_EQ(dm_readdir(&console), nullptr);
    EXPECT_EQ(err(), EBADF);
}

// The device's opendir runs before the handle is allocated, so when that allocation fails the open
// cursor has to be closed again: one open, one close.
TEST(DevMan, OpendirWithoutMemoryGivesTheCursorBack) {
#ifdef KIVO_TEST_NO_EXHAUST
    GTEST_SKIP() << "the sanitizer's allocator aborts instead of failing";
#else
    static DM_DEVICE rom = dir_device("/rom", 0);
    dm_register(&rom);
    MemExhaust mem;
    mem.exhaust();
    err() = 0;
    DM_DIR* d = dm_opendir("/rom");
    // Copied before release() makes further library calls. The expectations wait until memory is
    // back, since reporting a failure needs some.
    const int e = err();
    mem.release();
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(e, ENOMEM);
    EXPECT_EQ(logs[0].opens, 1);
    EXPECT_EQ(logs[0].closes, 1);
#endif
}
