// The remote file system client against a small server of ours that
// serves a host directory over an in-process link: every operation end to
// end, the flag and origin tables, and answers that a broken or hostile
// link delivers (stale bytes, short or oversized answers).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "remotefs.h"
#include "rfs_client.h"

namespace {

// Fields travel low byte first and are read one byte at a time, so p needs no alignment. The top
// byte is widened to u32 before its shift because a u8 promotes to int, and 0x80 or more shifted
// by 24 would not fit one.
u32 le32(const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }
// Appends the low byte first, so 0x5CC0 goes out as C0 5C 00 00. Negative results are cast to u32
// by the callers: -1 becomes four FF bytes.
void put_le32(std::vector<u8>& v, u32 x) {
    for (int i = 0; i < 4; i++) v.push_back(static_cast<u8>(x >> (8 * i)));
}

// The server: answers each request packet, on the host's file system below
// root. Protocol flags and origins are turned back into the host's.
struct Server {
    std::string root;
    // A closed entry turns null and its index is not handed out again, so an old handle is refused
    // instead of reaching a newer directory.
    std::vector<DIR*> dirs{nullptr};  // handle = index, 0 never used

    // Byte 1 of a request is the operation and its arguments follow the header. An answer is four
    // header bytes (magic, operation with the answer bit, 16-bit total size) and a body that
    // begins with a 32-bit result. An unknown operation gets the header alone.
    std::vector<u8> answer(const u8* req, u32 size) {
        const u8 op = req[1];
        const u8* b = req + REMOTEFS_HEADER;
        std::vector<u8> body;
        switch (op) {
        case RFS_OP_OPEN: {
            const u32 f = le32(b), mode = le32(b + 4);
            const std::string path = root + "/" + reinterpret_cast<const char*>(b + 8);
            int flags = (f & RFS_OPEN_FLAG_RDWR) ? O_RDWR : (f & RFS_OPEN_FLAG_WRONLY) ? O_WRONLY : O_RDONLY;
            if (f & RFS_OPEN_FLAG_APPEND) flags |= O_APPEND;
            if (f & RFS_OPEN_FLAG_CREAT) flags |= O_CREAT;
            if (f & RFS_OPEN_FLAG_TRUNC) flags |= O_TRUNC;
            if (f & RFS_OPEN_FLAG_EXCL) flags |= O_EXCL;
            // The host's own descriptor is the file handle the client gets, so later requests need
            // no table. A failed open travels as 0xFFFFFFFF.
            put_le32(body, static_cast<u32>(::open(path.c_str(), flags, mode)));
            break;
        }
        case RFS_OP_CLOSE: put_le32(body, static_cast<u32>(::close(static_cast<int>(le32(b))))); break;
        case RFS_OP_READ: {
            std::vector<u8> data(le32(b + 4));
            const ssize_t n = ::read(static_cast<int>(le32(b)), data.data(), data.size());
            put_le32(body, static_cast<u32>(n));
            // At end of file (0) or on an error (-1) the result word goes out alone; the test also
            // keeps a negative n out of the iterator arithmetic.
            if (n > 0) body.insert(body.end(), data.begin(), data.begin() + n);
            break;
        }
        case RFS_OP_WRITE:
            put_le32(body, static_cast<u32>(::write(static_cast<int>(le32(b)), b + 8, le32(b + 4))));
            break;
        case RFS_OP_LSEEK: {
            // Indexed by the protocol's origin, 1 to 3; entry 0 only fills the gap.
            const int w[] = {-1, SEEK_SET, SEEK_CUR, SEEK_END};
            const u32 o = le32(b + 8);
            // The offset is taken as signed, so -1 from the end stays -1 and does not become
            // 4294967295. An origin outside the table is answered with -1 before w is indexed.
            put_le32(body,
                     o >= 1 && o <= 3
                         ? static_cast<u32>(::lseek(static_cast<int>(le32(b)), static_cast<s32>(le32(b + 4)), w[o]))
                         : 0xFFFFFFFF);
            break;
        }
        case RFS_OP_OPENDIR: {
            DIR* d = ::opendir((root + "/" + reinterpret_cast<const char*>(b)).c_str());
            if (d) dirs.push_back(d);
            // The first directory opened gets handle 1, which leaves 0 free to mean failure.
            put_le32(body, d ? static_cast<u32>(dirs.size() - 1) : 0);
            break;
        }
        case RFS_OP_READDIR: {
            const u32 h = le32(b);
            dirent* e = nullptr;
            // Skips every name that starts with a dot, "." and ".." included, so a directory
            // holding one plain file lists just that file. At the end, or for a bad handle, e is
            // null.
            if (h && h < dirs.size() && dirs[h])
                while ((e = ::readdir(dirs[h])) && e->d_name[0] == '.') {
                }
            // Zeroed so that the end-of-directory answer carries size 0.
            struct stat st {};
            if (e) ::stat((root + "/" + e->d_name).c_str(), &st);
            put_le32(body, e ? 0 : 0xFFFFFFFF);
            put_le32(body, static_cast<u32>(st.st_size));
            // The same value for every entry; no test checks it.
            put_le32(body, 0x5CC0);
            const char* n = e ? e->d_name : "";
            // The extra 1 sends the terminating NUL too, so the end of the directory still carries
            // a lone NUL as its name.
            body.insert(body.end(), n, n + strlen(n) + 1);
            break;
        }
        case RFS_OP_CLOSEDIR: {
            const u32 h = le32(b);
            int r = -1;
            if (h && h < dirs.size() && dirs[h]) {
                r = ::closedir(dirs[h]);
                // Makes a second close of the same handle answer -1 instead of closing the stream
                // twice.
                dirs[h] = nullptr;
            }
            put_le32(body, static_cast<u32>(r));
            break;
        }
        }
        (void)size;
        std::vector<u8> out = {REMOTEFS_MAGIC, static_cast<u8>(op | REMOTEFS_ANSWER), 0, 0};
        out.insert(out.end(), body.begin(), body.end());
        // The size counts the header as well: an open's answer is 4 + 4 = 8 bytes, sent as 8, 0.
        out[2] = static_cast<u8>(out.size());
        out[3] = static_cast<u8>(out.size() >> 8);
        return out;
    }
};

// The link: what the client sends goes to the server at once; its answer
// waits in a queue that the client's receive drains. A test may rewrite
// each answer (tamper) or put bytes on the line beforehand.
Server server;
std::deque<u8> line;
// Runs after the server has acted, so a spoiled answer does not undo the operation on the host.
std::function<void(std::vector<u8>&)> tamper;
u32 sends;

u32 link_send(const u8* p, u32 size) {
    sends++;
    std::vector<u8> a = server.answer(p, size);
    if (tamper) tamper(a);
    line.insert(line.end(), a.begin(), a.end());
    return size;
}

// Never waits, since link_send has already queued the whole answer; the third argument is
// therefore ignored. A count below size is how a time-out looks to the client.
u32 link_recv(u8* p, u32 size, u32) {
    u32 n = 0;
    while (n < size && !line.empty()) {
        p[n++] = line.front();
        line.pop_front();
    }
    return n;
}

struct RemoteFs : ::testing::Test {
    // Bounds one exchange: the tests use 700-byte requests and a 5000-byte read to go past it.
    u8 buffer[600];
    void SetUp() override {
        char tmpl[] = "/tmp/kivo-rfs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // mkdtemp has filled in the name in place by now. Assigning a new Server also resets the
        // directory handles.
        server = Server{tmpl};
        line.clear();
        tamper = nullptr;
        rfsc_setup(buffer, sizeof buffer, link_send, link_recv, 1000);
    }
    void TearDown() override {
        tamper = nullptr;
        system(("rm -rf '" + server.root + "'").c_str());
    }
    // Reads past the client, straight from the host, so a check of written data does not rest on
    // rfsc_read. A missing file gives "".
    std::string host_file(const std::string& name) {
        std::ifstream in(server.root + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(RemoteFs, FilesEndToEnd) {
    int fd = rfsc_open("a.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(rfsc_write(fd, "hello remote", 12), 12);
    EXPECT_EQ(rfsc_close(fd), 0);
    EXPECT_EQ(host_file("a.txt"), "hello remote");

    fd = rfsc_open("a.txt", O_RDWR | O_APPEND, 0);
    ASSERT_GE(fd, 0);
    // Appending makes the file 13 bytes long, which the seeks, reads and directory size below rely
    // on.
    EXPECT_EQ(rfsc_write(fd, "!", 1), 1);
    EXPECT_EQ(rfsc_lseek(fd, 6, SEEK_SET), 6);
    char buf[64] = {};
    // From offset 6 only 13 - 6 = 7 bytes are left, so the read is short. The zeroed buf supplies
    // the NUL for the string comparison.
    EXPECT_EQ(rfsc_read(fd, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "remote!");
    EXPECT_EQ(rfsc_lseek(fd, -1, SEEK_END), 12);
    EXPECT_EQ(rfsc_read(fd, buf, 10), 1);
    EXPECT_EQ(rfsc_read(fd, buf, 10), 0);
    EXPECT_EQ(rfsc_close(fd), 0);
    EXPECT_EQ(rfsc_open("missing.txt", O_RDONLY, 0), -1);

    // An empty path names the served root itself.
    const u32 d = rfsc_opendir("");
    ASSERT_NE(d, 0u);
    const char* name;
    u32 size = 0, t = 0;
    rfsc_readdir(d, &name, &size, &t);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "a.txt");
    EXPECT_EQ(size, 13u);
    rfsc_readdir(d, &name, &size, &t);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(rfsc_closedir(d), 0);
    EXPECT_EQ(rfsc_opendir("nodir"), 0u);
}

TEST(RemoteFsTables, FlagsAndOrigins) {
    const struct {
        int sys;
        u32 rfs;
    } flags[] = {
        {O_RDONLY, RFS_OPEN_FLAG_RDONLY},
        {O_WRONLY | O_CREAT | O_TRUNC, RFS_OPEN_FLAG_WRONLY | RFS_OPEN_FLAG_CREAT | RFS_OPEN_FLAG_TRUNC},
        {O_RDWR | O_APPEND | O_CREAT, RFS_OPEN_FLAG_RDWR | RFS_OPEN_FLAG_APPEND | RFS_OPEN_FLAG_CREAT},
        {O_WRONLY | O_CREAT | O_EXCL | O_SYNC,
         RFS_OPEN_FLAG_WRONLY | RFS_OPEN_FLAG_CREAT | RFS_OPEN_FLAG_EXCL | RFS_OPEN_FLAG_SYNC},
    };
    for (const auto& f : flags) EXPECT_EQ(os_open_sys_flags_to_rfs_flags(f.sys), f.rfs) << f.sys;
    EXPECT_EQ(os_lseek_sys_whence_to_rfs_whence(SEEK_SET), 1);
    EXPECT_EQ(os_lseek_sys_whence_to_rfs_whence(SEEK_CUR), 2);
    EXPECT_EQ(os_lseek_sys_whence_to_rfs_whence(SEEK_END), 3);
    // An unknown origin maps to 0, which the server above answers with -1.
    EXPECT_EQ(os_lseek_sys_whence_to_rfs_whence(9), 0);
}

TEST_F(RemoteFs, ReadsAreBoundedByTheBufferAndWhatArrived) {
    // The temporary stream closes at the end of this statement, so all 5000 bytes are in the file
    // before it is opened remotely.
    std::ofstream(server.root + "/big.bin", std::ios::binary) << std::string(5000, 'z');
    const int fd = rfsc_open("big.bin", O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    // The '-' filler shows any byte written beyond the count that a read returns.
    std::vector<char> out(5000, '-');
    // One answer holds at most the buffer: the read is short, not an overrun.
    const s32 n = rfsc_read(fd, out.data(), 5000);
    EXPECT_GT(n, 0);
    EXPECT_LE(n, static_cast<s32>(sizeof buffer));
    EXPECT_EQ(std::string(out.data(), static_cast<size_t>(n)), std::string(static_cast<size_t>(n), 'z'));
    EXPECT_EQ(out[static_cast<size_t>(n)], '-');
    // A server claiming more bytes than its answer carries: only what arrived.
    tamper = [](std::vector<u8>& a) {
        a[4] = 200;  // result 200, but 10 bytes follow
        // The true answer to a 100-byte read is 108 bytes; this leaves 18. The size field is set
        // to match, so only the result word still claims too much.
        a.resize(4 + 4 + 10);
        a[2] = static_cast<u8>(a.size());
    };
    std::fill(out.begin(), out.end(), '-');
    EXPECT_EQ(rfsc_read(fd, out.data(), 100), 10);
    EXPECT_EQ(out[10], '-');
    tamper = nullptr;
    EXPECT_EQ(rfsc_close(fd), 0);
}

TEST_F(RemoteFs, BrokenAnswersFail) {
    // An untouched answer to open is 8 bytes. The time-out case delivers 5 but still announces 8;
    // the last case announces the 6 it delivers, so only the result field, cut to two bytes, is
    // wrong.
    const struct {
        const char* what;
        std::function<void(std::vector<u8>&)> change;
    } cases[] = {
        {"size beyond the buffer", [](std::vector<u8>& a) { a[2] = 0xFF, a[3] = 0xFF; }},
        {"size below the header", [](std::vector<u8>& a) { a[2] = 2, a[3] = 0; }},
        {"bad magic", [](std::vector<u8>& a) { a[0] = 'X'; }},
        {"answer to another operation",
         [](std::vector<u8>& a) { a[1] = static_cast<u8>(+RFS_OP_CLOSE | +REMOTEFS_ANSWER); }},
        {"short answer (time-out)", [](std::vector<u8>& a) { a.resize(5); }},
        {"field past the end", [](std::vector<u8>& a) { a.resize(6), a[2] = 6; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tamper = c.change;
        EXPECT_EQ(rfsc_open("x.txt", O_WRONLY | O_CREAT, 0644), -1);
        tamper = nullptr;
        // The next exchange drops whatever the broken one left on the line.
        const int fd = rfsc_open("x.txt", O_WRONLY | O_CREAT, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(rfsc_close(fd), 0);
    }
    // A request that does not fit the buffer is not sent.
    sends = 0;
    std::string path(700, 'p');
    EXPECT_EQ(rfsc_open(path.c_str(), O_RDONLY, 0), -1);
    std::vector<char> data(700, 'd');
    // Descriptor 3 need not be open, as the request must fail before it reaches the link.
    EXPECT_EQ(rfsc_write(3, data.data(), 700), -1);
    EXPECT_EQ(sends, 0u);
    // Starts non-null so that the null check below proves the call set it.
    const char* name = "x";
    u32 size, t;
    tamper = [](std::vector<u8>& a) { a.back() = 'x'; };  // name without its NUL
    rfsc_readdir(1, &name, &size, &t);
    EXPECT_EQ(name, nullptr);
}

}  // namespace
