// The ROM file system: the device operations over the image built from
// romfs/, and the image scan over small images of the test's own.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "romfs.h"

namespace {

// Checks a read-only file system at two levels. The fixture tests go through the device's function
// table, passing their own reent structure so that errno can be checked, and depend on a
// descriptor table that outlives each test, which is why teardown empties it. The scan tests skip
// the device and call romfs_open_file with a reader function, first romfs_read for the built image
// and later read_image, which serves a hand-built byte vector and logs the offsets asked for.
// Those tests share the vector and the log, so each one resets them before use.
const char kHello[] = "print(\"Hello, World!\")\n";

struct RomfsTest : ::testing::Test {
    struct _reent re {};
    const DM_DEVICE* dev = romfs_init();
    // The table is static: leave it empty for whatever runs next.
    void TearDown() override {
        // Closes every slot, open or not. A slot that is not open just returns -1, which is
        // ignored here, so a test may stop at a failed assertion with files still open.
        for (int fd = 0; fd < ROMFS_MAX_FDS; fd++) dev->p_close_r(&re, fd);
    }

    int open(const char* name, int flags = O_RDONLY) { return dev->p_open_r(&re, name, flags, 0); }
    int close(int fd) { return dev->p_close_r(&re, fd); }
    _ssize_t read(int fd, void* p, size_t n) { return dev->p_read_r(&re, fd, p, n); }
    off_t seek(int fd, off_t off, int whence) { return dev->p_lseek_r(&re, fd, off, whence); }
    std::string read_all(int fd) {
        std::string s;
        // Smaller than the files on purpose: the 23 bytes of hello.lua take reads of 7, 7, 7 and
        // 2, so the position must carry over between calls. The loop also ends on -1, so a failed
        // read shows up as missing text.
        char buf[7];
        _ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }
};

TEST_F(RomfsTest, DeviceIsRomWithAllOperations) {
    EXPECT_STREQ(dev->name, "/rom");
    EXPECT_TRUE(dev->p_open_r && dev->p_close_r && dev->p_write_r && dev->p_read_r && dev->p_lseek_r &&
                dev->p_opendir_r && dev->p_readdir_r && dev->p_closedir_r);
}

TEST_F(RomfsTest, ImageLayoutOfTheBuild) {
    // An entry is the name, a zero byte, two size bytes and the data. So bisect.lua's data starts
    // at 10 + 3 = 13 and ends at 659, hello.lua's starts at 659 + 9 + 3 = 671, and info.lua's at
    // 694 + 8 + 3 = 705. Changing a file in romfs/ shifts the bases of those after it.
    const struct {
        const char* name;
        u32 base;
        u16 size;
    } files[] = {{"bisect.lua", 13, 646}, {"hello.lua", 671, 23}, {"info.lua", 705, 134}};
    for (const auto& f : files) {
        FS fs{};
        ASSERT_EQ(romfs_open_file(f.name, romfs_read, &fs), FS_FILE_OK) << f.name;
        EXPECT_EQ(fs.baseaddr, f.base) << f.name;
        EXPECT_EQ(fs.size, f.size) << f.name;
        EXPECT_EQ(fs.offset, 0u);
        EXPECT_EQ(fs.p_read_func, romfs_read);
    }
    EXPECT_EQ(romfs_read(705 + 134), 0) << "end marker";
}

TEST_F(RomfsTest, OpensNamesIgnoringCaseAndReadsToTheEnd) {
    for (const char* name : {"hello.lua", "HELLO.LUA", "Hello.Lua"}) {
        const int fd = open(name);
        ASSERT_EQ(fd, 0) << name;
        char buf[100];
        ASSERT_EQ(read(fd, buf, sizeof buf), 23);
        EXPECT_EQ(std::string(buf, 23), kHello);
        EXPECT_EQ(read(fd, buf, sizeof buf), 0);
        EXPECT_EQ(close(fd), 0);
    }
}

TEST_F(RomfsTest, NamesNotInTheImageAreENOENT) {
    // Covers a name cut short, a name with an extra character, the empty name, and paths: a slash
    // is not stripped, even a leading one.
    for (const char* name : {"nothere.lua", "hello.lu", "hello.luax", "", "sub/hello.lua", "/hello.lua"}) {
        re._errno = 0;
        EXPECT_EQ(open(name), -1) << name;
        EXPECT_EQ(re._errno, ENOENT) << name;
    }
}

TEST_F(RomfsTest, FourOpenFilesAndTheLowestFreeSlotIsReused) {
    for (int i = 0; i < 4; i++) ASSERT_EQ(open("info.lua"), i);
    EXPECT_EQ(open("hello.lua"), -1);
    EXPECT_EQ(re._errno, ENFILE);
    ASSERT_EQ(close(2), 0);
    // Slot 2 was released first, so getting 1 next shows that the slot number decides and not the
    // order of release.
    ASSERT_EQ(close(1), 0);
    EXPECT_EQ(open("hello.lua"), 1);
    // The reused slot held info.lua before; it must now read the new file from its start.
    EXPECT_EQ(read_all(1), kHello);
    EXPECT_EQ(open("hello.lua"), 2);
    EXPECT_EQ(open("hello.lua"), -1);
    EXPECT_EQ(re._errno, ENFILE);
}

// Descriptors the device never handed out (made up by a caller, or closed
// already) must neither index past the table nor free a record twice.
TEST_F(RomfsTest, DescriptorsNotOpenAreEBADF) {
    char c;
    ASSERT_EQ(open("hello.lua"), 0);
    ASSERT_EQ(close(0), 0);
    // Below the table, just closed, in range but not open, one past the last slot, and far beyond
    // it.
    for (int fd : {-1, 0, 3, 4, 2047}) {
        re._errno = 0;
        EXPECT_EQ(close(fd), -1) << fd;
        EXPECT_EQ(re._errno, EBADF) << fd;
        EXPECT_EQ(read(fd, &c, 1), -1) << fd;
        EXPECT_EQ(seek(fd, 0, SEEK_SET), -1) << fd;
    }
    // Had a repeated close upset the table, the four slots would not come out in order with the
    // fifth open refused.
    for (int i = 0; i < 4; i++) ASSERT_EQ(open("hello.lua"), i);
    EXPECT_EQ(open("hello.lua"), -1);
}

TEST_F(RomfsTest, SeekRules) {
    const struct {
        off_t off;
        int whence;
        off_t result;  // -1: refused, position stays at 5
    } cases[] = {
        {0, SEEK_SET, 0},
        {23, SEEK_SET, 23},
        {24, SEEK_SET, -1},
        {-1, SEEK_SET, -1},
        {3, SEEK_CUR, 8},
        {-5, SEEK_CUR, 0},
        {-6, SEEK_CUR, -1},
        {18, SEEK_CUR, 23},
        {19, SEEK_CUR, -1},
        {0, SEEK_END, 23},
        {-23, SEEK_END, 0},
        {1, SEEK_END, -1},
        {-24, SEEK_END, -1},
        {0, 3, -1},
        {0, -1, -1},
        // Would land on 0 or 5 if the sum were taken in 32 bits.
        {off_t(1) << 32, SEEK_SET, -1},
        {off_t(1) << 32, SEEK_CUR, -1},
    };
    for (const auto& c : cases) {
        const int fd = open("hello.lua");
        ASSERT_EQ(fd, 0);
        char buf[23];
        ASSERT_EQ(read(fd, buf, 5), 5);
        re._errno = 1234;
        EXPECT_EQ(seek(fd, c.off, c.whence), c.result) << c.off << " whence " << c.whence;
        // A refused seek says why; a good one leaves errno alone.
        EXPECT_EQ(re._errno, c.result < 0 ? EINVAL : 1234) << c.off << " whence " << c.whence;
        const off_t at = c.result < 0 ? 5 : c.result;
        EXPECT_EQ(read_all(fd), std::string(kHello).substr(static_cast<size_t>(at))) << c.off << " whence " << c.whence;
        ASSERT_EQ(close(fd), 0);
    }
}

TEST_F(RomfsTest, OpensForWritingButRefusesWrites) {
    // The write flags are accepted at open, and O_TRUNC leaves the contents intact, as the read
    // below shows.
    const int fd = open("hello.lua", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_EQ(fd, 0);
    EXPECT_EQ(dev->p_write_r(&re, fd, "x", 1), -1);
    EXPECT_EQ(re._errno, EINVAL);
    EXPECT_EQ(read_all(fd), kHello);
}

TEST_F(RomfsTest, ListsTheRootInImageOrder) {
    void* cur = dev->p_opendir_r(&re, "");
    ASSERT_NE(cur, nullptr);
    const struct {
        const char* name;
        u32 size;
    } want[] = {{"bisect.lua", 646}, {"hello.lua", 23}, {"info.lua", 134}};
    for (const auto& w : want) {
        dm_dirent* e = dev->p_readdir_r(&re, cur);
        ASSERT_NE(e, nullptr) << w.name;
        EXPECT_STREQ(e->fname, w.name);
        // Every entry's name lives in the one shared buffer, so a caller that needs it after the
        // next readdir must copy it.
        EXPECT_EQ(e->fname, dm_shared_fname);
        EXPECT_EQ(e->fsize, w.size);
        EXPECT_EQ(e->ftime, 0u);
    }
    EXPECT_EQ(dev->p_readdir_r(&re, cur), nullptr);
    EXPECT_EQ(dev->p_closedir_r(&re, cur), 0);
}

TEST_F(RomfsTest, OnlyTheRootOpensAsADirectory) {
    // The cast gives all the list's elements one type; a bare nullptr would stop the loop's type
    // from being deduced.
    for (const char* path : {static_cast<const char*>(nullptr), "", "/"}) {
        void* cur = dev->p_opendir_r(&re, path);
        ASSERT_NE(cur, nullptr) << (path ? path : "(null)");
        dm_dirent* e = dev->p_readdir_r(&re, cur);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->fname, "bisect.lua") << "a new listing starts at the first entry";
        EXPECT_EQ(dev->p_closedir_r(&re, cur), 0);
    }
    for (const char* path : {"/sub", "sub", "//", "/hello.lua"})
        EXPECT_EQ(dev->p_opendir_r(&re, path), nullptr) << path;
}

// ---- The scan over images of the test's own, read through its own reader.

std::vector<u8> image;
std::vector<u32> reads;

u8 read_image(u32 offset) {
    reads.push_back(offset);
    // Past the end the reader returns a nonzero byte, so a scan that overruns cannot mistake it
    // for a terminator or the end marker.
    return offset < image.size() ? image[offset] : 0xEE;
}

// The size goes low byte first, 258 as 02 01, and has only 16 bits, so data must stay below 65536
// bytes. The caller appends the closing zero itself.
void add_entry(const std::string& name, const std::string& data) {
    image.insert(image.end(), name.begin(), name.end());
    image.push_back(0);
    image.push_back(static_cast<u8>(data.size() & 0xFF));
    image.push_back(static_cast<u8>(data.size() >> 8));
    image.insert(image.end(), data.begin(), data.end());
}

TEST(RomfsScan, AnImageOfOnlyTheEndMarkerHoldsNothing) {
    image = {0};
    reads.clear();
    FS fs{};
    EXPECT_EQ(romfs_open_file("hello.lua", read_image, &fs), FS_FILE_NOT_FOUND);
    EXPECT_EQ(romfs_open_file("", read_image, &fs), FS_FILE_NOT_FOUND);
    // One read of offset 0 per lookup: the scan stops at the marker, and the empty name does not
    // match it.
    EXPECT_EQ(reads, (std::vector<u32>{0, 0}));
}

TEST(RomfsScan, WalksEntriesBySizeAndMatchesThirtyCharacters) {
    const std::string name30(30, 'n');
    image.clear();
    add_entry("a", std::string(258, 'x'));  // size 0x0102: both size bytes count
    add_entry(name30, "thirty");
    add_entry("last", "");
    image.push_back(0);
    // The second entry starts at 262. Its data is at 262 + 30 + 3 = 295, and the data of "last" at
    // 295 + 6 + 4 + 3 = 308. The first file is all 'x', so asking for "x" must fail unless the
    // scan strays into data.
    const u32 entry2 = 1 + 3 + 258;

    const struct {
        std::string ask;
        int result;
        u32 base;
        u16 size;
    } cases[] = {
        {"A", FS_FILE_OK, 4, 258},
        {name30, FS_FILE_OK, entry2 + 33, 6},
        {name30 + "and more", FS_FILE_OK, entry2 + 33, 6},  // only 30 characters compare
        {std::string(29, 'n'), FS_FILE_NOT_FOUND, 0, 0},
        {"LAST", FS_FILE_OK, entry2 + 33 + 6 + 7, 0},
        {"x", FS_FILE_NOT_FOUND, 0, 0},
    };
    for (const auto& c : cases) {
        FS fs{};
        reads.clear();
        ASSERT_EQ(romfs_open_file(c.ask.c_str(), read_image, &fs), c.result) << c.ask;
        // For a name that is not found, the base and size in the table are only fillers.
        if (c.result != FS_FILE_OK) continue;
        EXPECT_EQ(fs.baseaddr, c.base) << c.ask;
        EXPECT_EQ(fs.size, c.size) << c.ask;
        EXPECT_EQ(fs.offset, 0u);
        EXPECT_EQ(fs.p_read_func, read_image);
    }
    // A 30-byte name ends without its terminator being read.
    reads.clear();
    FS fs{};
    ASSERT_EQ(romfs_open_file(name30.c_str(), read_image, &fs), FS_FILE_OK);
    // The terminator sits at 262 + 30 = 292; the scan must step over it to reach the size bytes at
    // 293 and 294.
    for (u32 at : reads) EXPECT_NE(at, entry2 + 30);
}

}  // namespace
