// "/semi" over the simulator's host directory: the device's open-file table,
// its mapping of open flags, the positions it keeps, and the paths it
// refuses so that no file outside the mapped directory can be reached.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fsdevs.h"
#include "sim/control.h"

namespace {

// Calls the device's function table directly, with its own reentrancy structure, so error codes
// are read from `re._errno` and not from the host's errno. Each test gets a fresh host directory,
// mapped before anything is opened and deleted afterwards. `put` and `get` reach the same files
// from the host side, which lets a test prepare content for the device or check what the device
// really stored.
struct SemifsTest : ::testing::Test {
    struct _reent re {};
    const DM_DEVICE* dev = semifs_init();
    std::string root;

    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/kivo-semifs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        ASSERT_EQ(sim_semi_set_root(root.c_str()), 0);
        ASSERT_NE(dev, nullptr);
    }
    void TearDown() override {
        // Some tests end with files open, while the next one expects descriptor 0 from its first
        // open. Closing a descriptor that is not open merely returns -1, which is ignored here.
        for (int fd = 0; fd < 4; fd++) dev->p_close_r(&re, fd);
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // Replaces any earlier content. The temporary stream closes at the end of the statement, so
    // the text is in the file before the device opens it.
    void put(const std::string& name, const std::string& text) {
        std::ofstream(root + "/" + name, std::ios::binary) << text;
    }
    // A missing file gives an empty string too.
    std::string get(const std::string& name) {
        std::ifstream in(root + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int open(const char* path, int flags) { return dev->p_open_r(&re, path, flags, 0666); }
    _ssize_t write(int fd, const std::string& s) { return dev->p_write_r(&re, fd, s.data(), s.size()); }
    // An error and the end of the file both come back as an empty string.
    std::string read(int fd, size_t n) {
        std::string s(n, '\0');
        const _ssize_t got = dev->p_read_r(&re, fd, s.data(), n);
        s.resize(got < 0 ? 0 : static_cast<size_t>(got));
        return s;
    }
    off_t seek(int fd, off_t off, int whence) { return dev->p_lseek_r(&re, fd, off, whence); }
};

TEST_F(SemifsTest, DeviceIsSemiWithoutListing) {
    EXPECT_STREQ(dev->name, "/semi");
    EXPECT_TRUE(dev->p_open_r && dev->p_close_r && dev->p_read_r && dev->p_write_r && dev->p_lseek_r);
    EXPECT_EQ(dev->p_opendir_r, nullptr);
    EXPECT_EQ(dev->p_readdir_r, nullptr);
    EXPECT_EQ(dev->p_closedir_r, nullptr);
}

// Each flag set writes "XY" to a file that holds "abc"; the modes are
// those fopen's "w", "a", "r+", "w+", "a+" and "r" produce.
TEST_F(SemifsTest, OpenFlagsMapToTheHostModes) {
    // Appending starts at the old length 3, so two bytes end at 5. Without truncation or append,
    // "XY" covers "ab", leaves "c" and ends at 2.
    const struct {
        const char* what;
        int flags;
        const char* after;
        off_t pos;  // after the write
    } cases[] = {
        {"w", O_WRONLY | O_CREAT | O_TRUNC, "XY", 2},
        {"a", O_WRONLY | O_CREAT | O_APPEND, "abcXY", 5},
        {"r+", O_RDWR, "XYc", 2},
        {"w+", O_RDWR | O_CREAT | O_TRUNC, "XY", 2},
        {"a+", O_RDWR | O_CREAT | O_APPEND, "abcXY", 5},
        {"write, no truncation", O_WRONLY, "XYc", 2},
    };
    for (const auto& c : cases) {
        put("f.txt", "abc");
        const int fd = open("f.txt", c.flags);
        ASSERT_EQ(fd, 0) << c.what;
        EXPECT_EQ(write(fd, "XY"), 2) << c.what;
        EXPECT_EQ(seek(fd, 0, SEEK_CUR), c.pos) << c.what;
        // Frees descriptor 0, which the next case expects again.
        ASSERT_EQ(dev->p_close_r(&re, fd), 0);
        EXPECT_EQ(get("f.txt"), c.after) << c.what;
    }
    put("f.txt", "abc");
    const int fd = open("f.txt", O_RDONLY);
    ASSERT_EQ(fd, 0);
    EXPECT_EQ(write(fd, "XY"), -1);
    EXPECT_EQ(re._errno, EBADF);
    // Reading all three bytes shows that the refused write did not move the position.
    EXPECT_EQ(read(fd, 10), "abc");
    EXPECT_EQ(get("f.txt"), "abc");
}

TEST_F(SemifsTest, CreatesFilesAndReadsThemBack) {
    int fd = open("new.lua", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_EQ(fd, 0);
    EXPECT_EQ(write(fd, "print(1)\n"), 9);
    ASSERT_EQ(dev->p_close_r(&re, fd), 0);
    EXPECT_EQ(get("new.lua"), "print(1)\n");
    fd = open("new.lua", O_RDONLY);
    ASSERT_EQ(fd, 0);
    EXPECT_EQ(read(fd, 100), "print(1)\n");
    EXPECT_EQ(read(fd, 100), "");
}

TEST_F(SemifsTest, SeeksFromEachOrigin) {
    // Each digit equals its own offset, so what is read shows where the position was.
    put("n.txt", "0123456789");
    const int fd = open("n.txt", O_RDONLY);
    ASSERT_EQ(fd, 0);
    EXPECT_EQ(read(fd, 4), "0123");
    EXPECT_EQ(seek(fd, 0, SEEK_CUR), 4);
    // 10 - 3 = 7. The next read asks for 5 bytes, gets 3 and stops at 10, from where -5 leads to
    // 5.
    EXPECT_EQ(seek(fd, -3, SEEK_END), 7);
    EXPECT_EQ(read(fd, 5), "789");
    EXPECT_EQ(seek(fd, -5, SEEK_CUR), 5);
    EXPECT_EQ(read(fd, 1), "5");
    EXPECT_EQ(seek(fd, 2, SEEK_SET), 2);
    // One byte before the start, from either end (10 - 11 = -1), and an origin that does not
    // exist.
    for (const auto& [off, whence] : {std::pair<off_t, int>{-1, SEEK_SET}, {-11, SEEK_END}, {0, 3}}) {
        re._errno = 0;
        EXPECT_EQ(seek(fd, off, whence), -1) << off << " whence " << whence;
        EXPECT_EQ(re._errno, EINVAL);
    }
    EXPECT_EQ(read(fd, 1), "2") << "a refused seek keeps the position";
}

TEST_F(SemifsTest, PathsLeavingTheDirectoryAreRefused) {
    put("..x", "dots in a name are fine");
    ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
    put("d/in.txt", "below");
    // Climbing out, naming the directory itself, an absolute path, an empty one and a missing file
    // all give the same error.
    for (const char* path : {"..", "../x", "d/../../x", "d/..", "/etc/passwd", "", "missing.txt"}) {
        re._errno = 0;
        EXPECT_EQ(open(path, O_RDONLY), -1) << path;
        EXPECT_EQ(re._errno, ENOENT) << path;
    }
    for (const char* path : {"..x", "d/in.txt"}) {
        const int fd = open(path, O_RDONLY);
        EXPECT_EQ(fd, 0) << path;
        dev->p_close_r(&re, fd);
    }
}

TEST_F(SemifsTest, FourOpenFilesAndBadDescriptors) {
    put("f.txt", "abc");
    for (int i = 0; i < 4; i++) ASSERT_EQ(open("f.txt", O_RDONLY), i);
    EXPECT_EQ(open("f.txt", O_RDONLY), -1);
    EXPECT_EQ(re._errno, ENFILE);
    ASSERT_EQ(dev->p_close_r(&re, 1), 0);
    // Just below and just above the valid range 0 to 3, and a descriptor within it that has been
    // closed.
    for (int fd : {-1, 1, 4}) {
        re._errno = 0;
        EXPECT_EQ(dev->p_close_r(&re, fd), -1) << fd;
        EXPECT_EQ(re._errno, EBADF) << fd;
        EXPECT_EQ(read(fd, 1), "") << fd;
        EXPECT_EQ(seek(fd, 0, SEEK_SET), -1) << fd;
    }
    // 0, 2 and 3 are still held, so the freed slot is the only one left to hand out.
    EXPECT_EQ(open("f.txt", O_RDONLY), 1);
}

}  // namespace
