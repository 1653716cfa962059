// System-call hooks: path resolution, descriptor packing and forwarding,
// heap growth over the two RAM regions, and the host's C library reaching
// the device table through them.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <algorithm>
#include <string>
#include <gtest/gtest.h>
#include "devman.h"
#include "genstd.h"
#include "libc_bind.h"
#include "platform.h"
#include "sim/control.h"

namespace {

// A file device that records each call. Opening "missing" fails with
// ENOENT; every other name opens local descriptor 5 (or, for "huge", one
// past what fits in a descriptor's device-local bits).
struct Calls {
    std::string path;
    int flags = -1;
    int fd = -1;  // the local descriptor of the last read/write/seek/close
    std::string op;
    int count = 0;
};
Calls calls;
const char file_text[] = "line one\nline two\n";
size_t file_pos;

int rec_open(struct _reent* r, const char* path, int flags, int) {
    calls.path = path;
    calls.flags = flags;
    calls.count++;
    if (strcmp(path, "missing") == 0) {
        r->_errno = ENOENT;
        return -1;
    }
    file_pos = 0;
    return strcmp(path, "huge") == 0 ? DM_MAX_LOCAL_FD + 1 : 5;
}

void record(const char* op, int fd) {
    calls.op = op;
    calls.fd = fd;
    calls.count++;
}

int rec_close(struct _reent*, int fd) {
    record("close", fd);
    return 0;
}

_ssize_t rec_write(struct _reent*, int fd, const void*, size_t len) {
    record("write", fd);
    return static_cast<_ssize_t>(len);
}

_ssize_t rec_read(struct _reent*, int fd, void* ptr, size_t len) {
    record("read", fd);
    const size_t n = std::min(len, sizeof file_text - 1 - file_pos);
    memcpy(ptr, file_text + file_pos, n);
    file_pos += n;
    return static_cast<_ssize_t>(n);
}

off_t rec_lseek(struct _reent*, int fd, off_t off, int) {
    record("lseek", fd);
    return off;
}

DM_DEVICE file_device(const char* name) {
    DM_DEVICE d{};
    snprintf(d.name, sizeof d.name, "%s", name);
    d.p_open_r = rec_open;
    d.p_close_r = rec_close;
    d.p_write_r = rec_write;
    d.p_read_r = rec_read;
    d.p_lseek_r = rec_lseek;
    return d;
}

int& err() { return _REENT->_errno; }

// The board's devices as the boot leaves them: "/std" 0, "/rom" 1, plus a
// device whose name uses all 12 characters, and one that opens nothing.
void boot_devices() {
    static DM_DEVICE rom = file_device("/rom");
    static DM_DEVICE twelve = file_device("/abcdefghijk");
    static DM_DEVICE closed{"/none", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    dm_init();
    ASSERT_EQ(dm_register(&rom), 1);
    ASSERT_EQ(dm_register(&twelve), 2);
    ASSERT_EQ(dm_register(&closed), 3);
}

}  // namespace

TEST(Stubs, OpenResolvesTheDeviceAndPacksItsIndex) {
    boot_devices();
    struct Case {
        const char* path;
        int result;  // the packed descriptor, or -1
        int err;
        const char* device_path;  // what the device was given, if called
    } cases[] = {
        {"/rom/hello.lua", 2048 | 5, 0, "hello.lua"},
        {"/ROM/Hello.lua", 2048 | 5, 0, "Hello.lua"},
        {"/rom/sub/x.lua", 2048 | 5, 0, "sub/x.lua"},
        {"/abcdefghijk/x", 4096 | 5, 0, "x"},      // 12-character device part
        {"/rom/missing", -1, ENOENT, "missing"},   // the device's own failure
        {"/abcdefghijkl/x", -1, ENODEV, nullptr},  // 13 characters
        {"/rom", -1, ENODEV, nullptr},
        {"/rom/", -1, ENODEV, nullptr},
        {"//x", -1, ENODEV, nullptr},
        {"/autorun.lua", -1, ENODEV, nullptr},  // asks for a device "/"
        {"/mmc/autorun.lua", -1, ENODEV, nullptr},
        {"rom/hello.lua", -1, ENODEV, nullptr},
        {"", -1, ENODEV, nullptr},
        {nullptr, -1, ENODEV, nullptr},
        {"/none/x", -1, ENOSYS, nullptr},
        {"/std/x", -1, ENOSYS, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        calls = Calls{};
        err() = 0;
        EXPECT_EQ(_open_r(_REENT, c.path, O_RDONLY, 0), c.result);
        if (c.result < 0) {
            EXPECT_EQ(err(), c.err);
        }
        if (c.device_path) {
            EXPECT_EQ(calls.path, c.device_path);
        } else {
            EXPECT_EQ(calls.count, 0);
        }
    }
}

TEST(Stubs, OpenRefusesALocalDescriptorThatWouldSpillIntoTheIndex) {
    boot_devices();
    calls = Calls{};
    err() = 0;
    EXPECT_EQ(_open_r(_REENT, "/rom/huge", O_RDONLY, 0), -1);
    EXPECT_EQ(err(), ENFILE);
    EXPECT_EQ(calls.op, "close");
    EXPECT_EQ(calls.fd, DM_MAX_LOCAL_FD + 1);
}

TEST(Stubs, OperationsReachTheDeviceWithItsLocalDescriptor) {
    boot_devices();
    const int fd = _open_r(_REENT, "/rom/hello.lua", O_RDONLY, 0);
    char buf[4];
    EXPECT_EQ(_read_r(_REENT, fd, buf, 4), 4);
    EXPECT_EQ(calls.op, "read");
    EXPECT_EQ(calls.fd, 5);
    EXPECT_EQ(_write_r(_REENT, fd, buf, 3), 3);
    EXPECT_EQ(calls.op, "write");
    EXPECT_EQ(_lseek_r(_REENT, fd, 9, SEEK_SET), 9);
    EXPECT_EQ(calls.op, "lseek");
    EXPECT_EQ(_close_r(_REENT, fd), 0);
    EXPECT_EQ(calls.op, "close");
    EXPECT_EQ(calls.fd, 5);
}

TEST(Stubs, DescriptorsOfNoDeviceAreRefused) {
    boot_devices();
    char buf[4];
    // Index 4 is the first unregistered one; 15 is the top of the table.
    for (int fd : {-1, -2048, 4 << DM_FD_SHIFT, (15 << DM_FD_SHIFT) | 5, INT32_MAX}) {
        SCOPED_TRACE(fd);
        calls = Calls{};
        err() = 0;
        EXPECT_EQ(_read_r(_REENT, fd, buf, 4), -1);
        EXPECT_EQ(_write_r(_REENT, fd, buf, 4), -1);
        EXPECT_EQ(_lseek_r(_REENT, fd, 0, SEEK_SET), -1);
        EXPECT_EQ(_close_r(_REENT, fd), -1);
        EXPECT_EQ(err(), EBADF);
        EXPECT_EQ(calls.count, 0);
    }
    // A device without the operation.
    err() = 0;
    EXPECT_EQ(_lseek_r(_REENT, 1, 0, SEEK_SET), -1);
    EXPECT_EQ(err(), ENOSYS);
    err() = 0;
    EXPECT_EQ(_close_r(_REENT, 3 << DM_FD_SHIFT), -1);
    EXPECT_EQ(err(), ENOSYS);
}

TEST(Stubs, FstatKnowsOnlyTheConsoleStreams) {
    struct stat st;
    memset(&st, 0xA5, sizeof st);
    const struct stat before = st;
    EXPECT_EQ(_fstat_r(_REENT, 1, &st), 0);
    EXPECT_EQ(st.st_mode, static_cast<mode_t>(0x2000));
    EXPECT_EQ(st.st_size, before.st_size);  // other fields untouched
    err() = 0;
    EXPECT_EQ(_fstat_r(_REENT, 2048 | 5, &st), -1);
    EXPECT_EQ(err(), ENOSYS);
}

// Heap growth on two small test regions.
alignas(8) char region0[1024];
alignas(8) char region1[1024];

class Heap : public ::testing::Test {
protected:
    void SetUp() override {
        sim_set_ram_region(0, region0, region0 + sizeof region0 - 1);
        sim_set_ram_region(1, region1, region1 + sizeof region1 - 1);
        first0 = static_cast<char*>(platform_get_first_free_ram(0));
        last0 = static_cast<char*>(platform_get_last_free_ram(0));
        first1 = static_cast<char*>(platform_get_first_free_ram(1));
        last1 = static_cast<char*>(platform_get_last_free_ram(1));
    }
    void TearDown() override {
        sim_set_ram_region(0, nullptr, nullptr);
        sim_set_ram_region(1, nullptr, nullptr);
    }
    static void* sbrk(ptrdiff_t n) { return _sbrk_r(_REENT, n); }
    char* first0 = nullptr;
    char* last0 = nullptr;
    char* first1 = nullptr;
    char* last1 = nullptr;
    void* const fail = reinterpret_cast<void*>(-1);
};

TEST_F(Heap, ARequestThatDoesNotFitMovesToTheExternalRegion) {
    EXPECT_EQ(sbrk(last0 - first0 - 100), first0);  // 100 bytes left
    EXPECT_EQ(sbrk(200), first1);
    EXPECT_EQ(sbrk(50), first1 + 200);  // region 0's tail is given up
    EXPECT_EQ(sbrk(0), first1 + 250);
}

TEST_F(Heap, RequestsFillARegionUpToItsLastAddress) {
    EXPECT_EQ(sbrk(last0 - first0 - 100), first0);
    EXPECT_EQ(sbrk(100), last0 - 100);  // ends exactly at the last address
    EXPECT_EQ(sbrk(1), first1);
}

TEST_F(Heap, ExhaustedRegionsRefuseEverySize) {
    EXPECT_EQ(sbrk(-8), fail);
    EXPECT_EQ(sbrk(last1 - first1 + 1), fail);  // fits neither region
    EXPECT_EQ(sbrk(8), fail);                   // both are given up now
    EXPECT_EQ(sbrk(PTRDIFF_MAX), fail);
}

// The host's C library over the hooks.
namespace {
std::string console_out;
void console_send(int, char c) { console_out += c; }
const char* console_in = "";
int console_get(s32) { return *console_in ? static_cast<unsigned char>(*console_in++) : -1; }
}  // namespace

TEST(HostLibc, StandardStreamsReachTheConsoleDevice) {
    kivo_host_bind_stdio();
    dm_init();
    std_set_send_func(console_send);
    std_set_get_func(console_get);
    console_in = "hi\r";

    printf("x=%d\n", 42);
    fputs("err\n", stderr);
    char line[16] = "";
    char* got = fgets(line, sizeof line, stdin);

    kivo_host_unbind_stdio();
    EXPECT_EQ(got, line);
    EXPECT_STREQ(line, "hi\n");
    EXPECT_EQ(console_out, "x=42\r\nerr\r\nhi\r\n");
}

TEST(HostLibc, FopenGoesThroughTheDeviceTable) {
    // Before any device is registered the process's own files are reached.
    FILE* host = fopen("/dev/null", "r");
    ASSERT_NE(host, nullptr);
    fclose(host);

    boot_devices();
    calls = Calls{};
    FILE* f = fopen("/rom/notes.txt", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(calls.path, "notes.txt");
    EXPECT_EQ(calls.flags, O_RDONLY);
    char line[32];
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "line one\n");
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "line two\n");
    EXPECT_EQ(fgets(line, sizeof line, f), nullptr);
    EXPECT_TRUE(feof(f));
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(calls.op, "close");
    EXPECT_EQ(calls.fd, 5);

    f = fopen("/ROM/out.txt", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(calls.flags, O_WRONLY | O_CREAT | O_TRUNC);
    fclose(f);

    struct Case {
        const char* path;
        const char* mode;
        int err;
    } failures[] = {
        {"/dev/null", "r", ENODEV},  // no such device on the board
        {"/rom/missing", "r", ENOENT},
        {"/rom/x", "q", EINVAL},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.path);
        errno = 0;
        EXPECT_EQ(fopen(c.path, c.mode), nullptr);
        EXPECT_EQ(errno, c.err);
    }
    errno = 0;
    EXPECT_NE(remove("/rom/notes.txt"), 0);
    EXPECT_EQ(errno, ENOSYS);
}

TEST(HostLibc, FreopenClosesTheOldFileForTheNewOne) {
    boot_devices();
    FILE* f = fopen("/rom/a.txt", "r");
    ASSERT_NE(f, nullptr);
    calls = Calls{};
    f = freopen("/rom/b.txt", "r", f);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(calls.path, "b.txt");
    EXPECT_EQ(calls.op, "close");
    char line[32];
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "line one\n");

    calls = Calls{};
    errno = 0;
    EXPECT_EQ(freopen("/rom/missing", "r", f), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(calls.op, "close");  // a failed reopen still closes the old file
}
