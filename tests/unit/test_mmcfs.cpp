// "/mmc" and its FAT layer on card images made by the real tools: volumes
// from mkfs.fat (FAT12, FAT16, FAT32, one behind a partition table), files
// put in and read back with mtools, fsck.fat -n after every write workload,
// and the failures of the device (full card, card pulled out, card swapped,
// corrupted images).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fat.h"
#include "fsdevs.h"
#include "libc_bind.h"
#include "platform.h"
#include "sim/control.h"

namespace {

struct Shell {
    int status;
    std::string out;
};

Shell sh(const std::string& cmd) {
    Shell r{-1, ""};
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    u32 x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>('a' + (x >> 16) % 26);
    }
    return s;
}

// One kind of volume: the mkfs.fat options and the image size.
struct Volume {
    const char* label;
    const char* mkfs;  // options for mkfs.fat
    unsigned kb;
    bool partitioned;
};

const Volume VOLUMES[] = {
    {"fat12", "-F 12", 1024, false},
    {"fat16", "-F 16 -s 2", 16384, false},
    {"fat32", "-F 32 -s 1", 40960, false},
    {"fat32-partition", "-F 32 -s 1", 40960, true},
};

constexpr unsigned PART_START = 2048;  // sectors: the partition starts at 1 MB

struct Mmcfs : ::testing::Test {
    struct _reent re {};
    const DM_DEVICE* dev = nullptr;
    std::string dir, image;
    Volume vol{};

    void SetUp() override {
        char tmpl[] = "/tmp/kivo-mmcfs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        if (dev)
            for (int fd = 0; fd < 4; fd++) dev->p_close_r(&re, fd);
        sim_sd_eject();
        sh("rm -rf '" + dir + "'");
    }

    // The mtools image argument: the partition's offset when there is one.
    std::string mimg() const { return "'" + image + (vol.partitioned ? "@@1M'" : "'"); }

    void make(const Volume& v, const char* name = "card.img") {
        vol = v;
        image = dir + "/" + name;
        unlink(image.c_str());
        if (v.partitioned) {
            // An MBR with one FAT32 (LBA) partition from sector 2048 to the end.
            const u32 total = v.kb * 2 + PART_START;
            std::vector<u8> mbr(512, 0);
            u8* e = mbr.data() + 446;
            e[4] = 0x0C;
            for (int i = 0; i < 4; i++) e[8 + i] = static_cast<u8>(PART_START >> (8 * i));
            for (int i = 0; i < 4; i++) e[12 + i] = static_cast<u8>((total - PART_START) >> (8 * i));
            mbr[510] = 0x55;
            mbr[511] = 0xAA;
            std::ofstream(image, std::ios::binary).write(reinterpret_cast<char*>(mbr.data()), 512);
            ASSERT_EQ(truncate(image.c_str(), static_cast<off_t>(total) * 512), 0);
            const Shell r = sh("mkfs.fat " + std::string(v.mkfs) + " --offset=" + std::to_string(PART_START) + " '" +
                               image + "' " + std::to_string(v.kb));
            ASSERT_EQ(r.status, 0) << r.out;
        } else {
            const Shell r =
                sh("mkfs.fat -C " + std::string(v.mkfs) + " -n KIVOCARD '" + image + "' " + std::to_string(v.kb));
            ASSERT_EQ(r.status, 0) << r.out;
        }
    }
    void boot(int flavour = SIM_SD_SDHC) {
        ASSERT_EQ(sim_sd_insert(image.c_str(), flavour), 0);
        ASSERT_EQ(platform_init(), PLATFORM_OK);
        kivo_host_unbind_stdio();
        dev = mmcfs_init();
        ASSERT_NE(dev, nullptr);
    }
    void put(const std::string& name, const std::string& content) {
        const std::string src = dir + "/src.bin";
        std::ofstream(src, std::ios::binary) << content;
        const Shell r = sh("mcopy -o -i " + mimg() + " '" + src + "' '::" + name + "'");
        ASSERT_EQ(r.status, 0) << r.out;
    }
    std::string mtype(const std::string& name) {
        const std::string dst = dir + "/dst.bin";
        unlink(dst.c_str());
        const Shell r = sh("mcopy -n -i " + mimg() + " '::" + name + "' '" + dst + "'");
        if (r.status != 0) return "<" + r.out + ">";
        std::ifstream in(dst, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // fsck.fat -n on the volume (cut out of the image when partitioned).
    Shell fsck() {
        std::string target = image;
        if (vol.partitioned) {
            target = dir + "/part.img";
            sh("dd if='" + image + "' of='" + target + "' bs=512 skip=" + std::to_string(PART_START) + " status=none");
        }
        return sh("fsck.fat -n '" + target + "'");
    }
    void expect_clean() {
        const Shell r = fsck();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("Free cluster summary"), std::string::npos) << r.out;
    }

    int open(const std::string& path, int flags) { return dev->p_open_r(&re, path.c_str(), flags, 0666); }
    _ssize_t write(int fd, const std::string& s) { return dev->p_write_r(&re, fd, s.data(), s.size()); }
    std::string read(int fd, size_t n = 1 << 20) {
        std::string s(n, '\0');
        const _ssize_t got = dev->p_read_r(&re, fd, s.data(), n);
        s.resize(got < 0 ? 0 : static_cast<size_t>(got));
        return s;
    }
    int close(int fd) { return dev->p_close_r(&re, fd); }
    std::string slurp(const std::string& path) {
        const int fd = open(path, O_RDONLY);
        if (fd < 0) return "<missing>";
        std::string s = read(fd);
        close(fd);
        return s;
    }
    void spit(const std::string& path, const std::string& s, int flags = O_WRONLY | O_CREAT | O_TRUNC) {
        const int fd = open(path, flags);
        ASSERT_GE(fd, 0) << path << " errno " << re._errno;
        ASSERT_EQ(write(fd, s), static_cast<_ssize_t>(s.size()));
        ASSERT_EQ(close(fd), 0);
    }
    std::vector<std::pair<std::string, u32>> list(const char* path = "") {
        std::vector<std::pair<std::string, u32>> out;
        void* d = dev->p_opendir_r(&re, path);
        if (!d) return out;
        while (dm_dirent* e = dev->p_readdir_r(&re, d)) out.emplace_back(e->fname, e->fsize);
        dev->p_closedir_r(&re, d);
        return out;
    }
};

TEST_F(Mmcfs, ReadsWhatMtoolsWrote) {
    const std::string big = pattern(150000, 1);
    for (const Volume& v : VOLUMES) {
        SCOPED_TRACE(v.label);
        make(v);
        put("hello.lua", "print('hi')\n");
        put("README.TXT", "upper case 8.3\n");
        put("A rather long name.data", big);
        put("exactly-thirty-one-characters.x", "31\n");
        ASSERT_EQ(sh("mmd -i " + mimg() + " ::sub").status, 0);
        put("sub/inner file.txt", "inside\n");
        boot();
        EXPECT_EQ(slurp("hello.lua"), "print('hi')\n");
        EXPECT_EQ(slurp("HELLO.LUA"), "print('hi')\n");  // names ignore case
        EXPECT_EQ(slurp("readme.txt"), "upper case 8.3\n");
        EXPECT_EQ(slurp("A rather long name.data"), big);
        EXPECT_EQ(slurp("sub/inner file.txt"), "inside\n");
        // Directories end in "/"; long names up to 30 characters.
        const auto names = list();
        std::set<std::string> got;
        for (const auto& [n, size] : names) got.insert(n);
        EXPECT_EQ(got,
                  (std::set<std::string>{"hello.lua", "README.TXT", "A rather long name.data", "EXACTL~1.X", "sub/"}));
        for (const auto& [n, size] : names)
            if (n == "A rather long name.data") {
                EXPECT_EQ(size, big.size());
            }
        EXPECT_EQ(list("/sub"), (std::vector<std::pair<std::string, u32>>{{"inner file.txt", 7}}));
        EXPECT_EQ(dev->p_opendir_r(&re, "/nosuch"), nullptr);
        EXPECT_EQ(re._errno, ENOENT);
        EXPECT_EQ(dev->p_opendir_r(&re, "/hello.lua"), nullptr);
        EXPECT_NE(dev->p_opendir_r(&re, "/"), nullptr);
        sim_sd_eject();
    }
}

TEST_F(Mmcfs, WriteWorkloadsAreReadByMtoolsAndLeaveTheVolumeClean) {
    for (const Volume& v : VOLUMES) {
        SCOPED_TRACE(v.label);
        make(v);
        put("keep.txt", "untouched\n");
        boot();
        // Create, append, truncate.
        spit("new.txt", "first\n");
        spit("new.txt", "second\n", O_WRONLY | O_CREAT | O_APPEND);
        spit("Truncated File.txt", pattern(9000, 2));
        spit("Truncated File.txt", "short\n");
        // A file across many clusters, written in odd pieces.
        const std::string big = pattern(300000, 3);
        int fd = open("big.bin", O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_GE(fd, 0);
        for (size_t at = 0; at < big.size(); at += 7777)
            ASSERT_EQ(write(fd, big.substr(at, 7777)), static_cast<_ssize_t>(big.substr(at, 7777).size()));
        ASSERT_EQ(close(fd), 0);
        // Many small files with long names sharing a prefix.
        for (int i = 0; i < 40; i++) spit("small file " + std::to_string(i) + ".txt", "n" + std::to_string(i));
        // A seek past the end, then a write: the gap reads as zeros.
        fd = open("sparse.bin", O_RDWR | O_CREAT | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "ab"), 2);
        EXPECT_EQ(dev->p_lseek_r(&re, fd, 5000, SEEK_SET), 5000);
        ASSERT_EQ(write(fd, "cd"), 2);
        ASSERT_EQ(close(fd), 0);
        sim_sd_eject();

        EXPECT_EQ(mtype("new.txt"), "first\nsecond\n");
        EXPECT_EQ(mtype("Truncated File.txt"), "short\n");
        EXPECT_EQ(mtype("big.bin"), big);
        EXPECT_EQ(mtype("small file 39.txt"), "n39");
        EXPECT_EQ(mtype("keep.txt"), "untouched\n");
        EXPECT_EQ(mtype("sparse.bin"), "ab" + std::string(4998, '\0') + "cd");
        const Shell mdir = sh("mdir -i " + mimg() + " ::");
        EXPECT_NE(mdir.out.find("small file 7.txt"), std::string::npos) << mdir.out;
        expect_clean();
    }
}

// Every write of a file opened for appending goes to its end, whatever a
// seek did in between.
TEST_F(Mmcfs, AppendWritesAtTheEndAfterASeek) {
    make(VOLUMES[1]);
    put("log.txt", "one\n");
    boot();
    const int fd = open("log.txt", O_RDWR | O_CREAT | O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dev->p_lseek_r(&re, fd, 0, SEEK_SET), 0);
    EXPECT_EQ(read(fd, 3), "one");
    EXPECT_EQ(dev->p_lseek_r(&re, fd, 0, SEEK_SET), 0);
    ASSERT_EQ(write(fd, "two\n"), 4);
    EXPECT_EQ(dev->p_lseek_r(&re, fd, 0, SEEK_CUR), 8);
    ASSERT_EQ(close(fd), 0);
    EXPECT_EQ(slurp("log.txt"), "one\ntwo\n");
}

TEST_F(Mmcfs, SeeksReportThePositionTakenAndRefuseNegativeOnes) {
    make(VOLUMES[0]);
    put("data.bin", "0123456789");
    boot();
    const int fd = open("data.bin", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dev->p_lseek_r(&re, fd, -2, SEEK_END), 8);
    EXPECT_EQ(read(fd), "89");
    EXPECT_EQ(read(fd), "");  // at the end
    re._errno = 0;
    EXPECT_EQ(dev->p_lseek_r(&re, fd, -11, SEEK_END), -1);
    EXPECT_EQ(re._errno, EINVAL);
    EXPECT_EQ(dev->p_lseek_r(&re, fd, 0, SEEK_CUR), 10);  // unchanged
    // Read-only: a seek past the end stops there.
    EXPECT_EQ(dev->p_lseek_r(&re, fd, 100, SEEK_SET), 10);
    EXPECT_EQ(dev->p_lseek_r(&re, fd, 0, 7), -1);
    EXPECT_EQ(close(fd), 0);
}

TEST_F(Mmcfs, DescriptorsFlagsAndPaths) {
    make(VOLUMES[1]);
    put("a.txt", "a");
    boot();
    int fds[4];
    for (int& fd : fds) {
        fd = open("a.txt", O_RDONLY);
        ASSERT_GE(fd, 0);
    }
    EXPECT_EQ((std::vector<int>{fds[0], fds[1], fds[2], fds[3]}), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(open("a.txt", O_RDONLY), -1);
    EXPECT_EQ(re._errno, ENFILE);
    EXPECT_EQ(close(2), 0);
    EXPECT_EQ(close(2), -1);  // a double close does not free a slot twice
    EXPECT_EQ(re._errno, EBADF);
    EXPECT_EQ(close(4), -1);
    EXPECT_EQ(close(-1), -1);
    EXPECT_EQ(open("a.txt", O_RDONLY), 2);  // the lowest free slot
    EXPECT_EQ(open("a.txt", O_RDONLY), -1);
    EXPECT_EQ(re._errno, ENFILE);
    for (int fd = 0; fd < 4; fd++) close(fd);

    const struct {
        const char* path;
        int flags;
        int err;
    } refused[] = {
        {"missing.txt", O_RDONLY, ENOENT},
        {"nodir/x.txt", O_WRONLY | O_CREAT | O_TRUNC, ENOENT},
        {"a.txt", O_WRONLY | O_TRUNC, EINVAL},   // truncate without create
        {"a.txt", O_WRONLY | O_APPEND, EINVAL},  // append without create
        {"a.txt", 3, EINVAL},                    // access mode 3
        {"bad*name.txt", O_WRONLY | O_CREAT | O_TRUNC, EINVAL},
    };
    for (const auto& c : refused) {
        re._errno = 0;
        EXPECT_EQ(open(c.path, c.flags), -1) << c.path;
        EXPECT_EQ(re._errno, c.err) << c.path;
    }
    // 38 characters fit with the "/" put in front, 39 do not.
    spit(std::string(34, 'n') + ".txt", "fits");
    EXPECT_EQ(slurp(std::string(34, 'n') + ".txt"), "fits");
    EXPECT_EQ(open(std::string(35, 'n') + ".txt", O_RDONLY), -1);
    EXPECT_EQ(re._errno, ENAMETOOLONG);
}

// Writing until the card is full: a short write, then an error; nothing
// else is damaged and the volume stays consistent.
TEST_F(Mmcfs, FullCard) {
    make({"fat12-small", "-F 12", 200, false});
    put("keep.txt", "untouched\n");
    boot();
    const int fd = open("fill.bin", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0);
    const std::string chunk = pattern(10000, 4);
    size_t total = 0;
    _ssize_t n;
    while ((n = write(fd, chunk)) == static_cast<_ssize_t>(chunk.size())) total += chunk.size();
    ASSERT_GT(n, 0);  // the short write
    total += static_cast<size_t>(n);
    re._errno = 0;
    EXPECT_EQ(write(fd, chunk), -1);
    EXPECT_EQ(re._errno, ENOSPC);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(open("more.txt", O_WRONLY | O_CREAT | O_TRUNC) >= 0, true);  // an empty file still fits
    for (int i = 0; i < 4; i++) close(i);
    sim_sd_eject();
    EXPECT_EQ(mtype("keep.txt"), "untouched\n");
    const std::string got = mtype("fill.bin");
    EXPECT_EQ(got.size(), total);
    EXPECT_EQ(got,
              (chunk + chunk + chunk + chunk + chunk + chunk + chunk + chunk + chunk + chunk + chunk + chunk + chunk +
               chunk + chunk + chunk + chunk + chunk + chunk + chunk)
                  .substr(0, total));
    expect_clean();
}

// The card is pulled out in the middle of a write: the write or the close
// fails, the card (pushed back) mounts again, and only that file's chain
// may be affected.
TEST_F(Mmcfs, CardPulledOutMidWrite) {
    for (int after : {0, 3, 40}) {
        SCOPED_TRACE(after);
        make(VOLUMES[1]);
        put("keep.txt", "untouched\n");
        boot();
        EXPECT_EQ(slurp("keep.txt"), "untouched\n");
        const int fd = open("victim.bin", O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_GE(fd, 0);
        sim_sd_remove_after_writes(after);
        bool failed = false;
        for (int i = 0; i < 20 && !failed; i++) failed = write(fd, pattern(5000, 5)) < 0;
        failed = (close(fd) != 0) || failed;
        EXPECT_TRUE(failed);
        EXPECT_EQ(re._errno, EIO);
        sim_sd_remove_after_writes(-1);
        sim_sd_set_present(1);
        EXPECT_EQ(slurp("keep.txt"), "untouched\n");  // mounted again
        spit("after.txt", "fine\n");
        sim_sd_eject();
        EXPECT_EQ(mtype("keep.txt"), "untouched\n");
        EXPECT_EQ(mtype("after.txt"), "fine\n");
        const Shell r = fsck();
        // Whatever fsck finds concerns the interrupted file only.
        if (r.status != 0) {
            EXPECT_EQ(r.out.find("keep.txt"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("after.txt"), std::string::npos) << r.out;
        }
    }
}

// After a swap the old card's cached structures are not written to the new
// one: files opened on the old card fail, the new card is read afresh.
TEST_F(Mmcfs, SwappedCardIsMountedAfresh) {
    make(VOLUMES[1], "one.img");
    const std::string one = image;
    put("card.txt", "one\n");
    make(VOLUMES[1], "two.img");
    const std::string two = image;
    put("card.txt", "two\n");
    image = one;
    boot();
    EXPECT_EQ(slurp("card.txt"), "one\n");
    const int fd = open("pending.txt", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "x"), 1);
    ASSERT_EQ(sim_sd_insert(two.c_str(), SIM_SD_SDHC), 0);
    EXPECT_EQ(write(fd, pattern(2000, 6)), -1);
    EXPECT_EQ(close(fd), -1);
    EXPECT_EQ(slurp("card.txt"), "two\n");
    sim_sd_eject();
    image = two;
    expect_clean();
    EXPECT_EQ(mtype("pending.txt").substr(0, 1), "<");  // never written to this card
}

TEST_F(Mmcfs, NoCard) {
    ASSERT_EQ(platform_init(), PLATFORM_OK);
    kivo_host_unbind_stdio();
    dev = mmcfs_init();
    ASSERT_NE(dev, nullptr);  // registered: mounting touches no card
    EXPECT_EQ(open("autorun.lua", O_RDONLY), -1);
    EXPECT_EQ(re._errno, ENODEV);
    EXPECT_EQ(open("x.txt", O_WRONLY | O_CREAT | O_TRUNC), -1);
    EXPECT_EQ(dev->p_opendir_r(&re, ""), nullptr);
}

// Every card flavour carries the file system alike.
TEST_F(Mmcfs, EveryFlavourCarriesTheVolume) {
    for (int flavour : {SIM_SD_SDHC, SIM_SD_SDSC_V2, SIM_SD_SDSC_V1, SIM_SD_MMC}) {
        SCOPED_TRACE(flavour);
        make(VOLUMES[1]);
        boot(flavour);
        spit("f.txt", pattern(3000, 7));
        EXPECT_EQ(slurp("f.txt"), pattern(3000, 7));
        sim_sd_set_present(0);  // the driver forgets this card
        slurp("f.txt");
        sim_sd_eject();
        EXPECT_EQ(mtype("f.txt"), pattern(3000, 7));
    }
}

// Damaged volumes give errors: no crash, no endless loop, no write outside
// the volume.
TEST_F(Mmcfs, CorruptedImages) {
    struct Patch {
        const char* what;
        u32 offset;  // in the image (volume at 0)
        std::vector<u8> bytes;
    };
    // FAT16, 2 sectors per cluster, 1 reserved sector, FATs at sector 1.
    make(VOLUMES[1]);
    put("a.txt", pattern(3000, 8));
    put("b.txt", pattern(3000, 9));
    const std::string clean = dir + "/clean.img";
    sh("cp '" + image + "' '" + clean + "'");
    std::vector<u8> boot_sector(512);
    {
        std::ifstream in(image, std::ios::binary);
        in.read(reinterpret_cast<char*>(boot_sector.data()), 512);
    }
    const u32 fat = 512u * (boot_sector[14] | (boot_sector[15] << 8));
    const u32 fatsz = boot_sector[22] | (boot_sector[23] << 8);
    const u32 root = fat + 2 * fatsz * 512;
    // a.txt's first cluster is 2 (clusters 2..3), b.txt's 4..5.
    const Patch patches[] = {
        {"zero sectors per cluster", 13, {0}},
        {"zero reserved sectors", 14, {0, 0}},
        {"huge reserved sectors", 14, {0xFF, 0xFF}},
        {"zero FAT size", 22, {0, 0}},
        {"sector size 4096", 11, {0, 0x10}},
        {"huge total sectors", 32, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"looping chain", fat + 2 * 3, {3, 0}},  // cluster 3 points to itself
        {"cross-linked", fat + 2 * 5, {2, 0}},   // b.txt runs on into a.txt
        {"free cluster inside a chain", fat + 2 * 2, {0, 0}},
        {"entry outside the volume", root + 32 + 26, {0xF0, 0xFF}},
        {"size larger than the chain", root + 32 + 28, {0, 0, 0x10, 0}},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.what);
        sim_sd_eject();
        sh("cp '" + clean + "' '" + image + "'");
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        u32 off = p.offset;
        if (off >= root) {
            // Root patches name a field of a.txt's entry, wherever it is.
            std::vector<u8> r(512);
            f.seekg(root);
            f.read(reinterpret_cast<char*>(r.data()), 512);
            for (u32 i = 0; i < 512; i += 32)
                if (!memcmp(r.data() + i, "A       TXT", 11)) off = root + i + (p.offset - root - 32);
        }
        f.seekp(off);
        f.write(reinterpret_cast<const char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
        f.close();
        boot();
        // Walk everything; errors are fine, and writes must stay inside.
        list();
        slurp("a.txt");
        slurp("b.txt");
        const int fd = open("a.txt", O_WRONLY | O_CREAT | O_APPEND);
        if (fd >= 0) {
            write(fd, pattern(6000, 10));
            close(fd);
        }
        const int nfd = open("new.txt", O_WRONLY | O_CREAT | O_TRUNC);
        if (nfd >= 0) {
            write(nfd, pattern(6000, 11));
            close(nfd);
        }
        struct stat st;
        ASSERT_EQ(stat(image.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 16384 * 1024);
    }
}

}  // namespace

namespace {

// Random workloads on four files checked against a model; at random points
// the card is copied as it stands with files still open (a reset), and the
// copy must hold every byte a write acknowledged, on a volume fsck.fat
// finds clean.
TEST_F(Mmcfs, AcknowledgedWritesSurviveAReset) {
    const Volume vols[] = {VOLUMES[0], VOLUMES[1], VOLUMES[2]};
    for (const Volume& v : vols) {
        SCOPED_TRACE(v.label);
        make(v);
        boot();
        const std::string names[4] = {"log.txt", "A longer name.dat", "third.bin", "sub-less 4.txt"};
        std::string model[4];
        bool exists[4] = {};
        struct Open {
            int fd = -1;
            size_t pos = 0;
            bool append = false;
        } open_files[4];
        u32 x = 12345;
        auto rnd = [&x](u32 n) {
            x = x * 1103515245u + 12345u;
            return (x >> 8) % n;
        };
        const std::string real_image = image;
        for (int step = 0; step < 400; step++) {
            const unsigned i = rnd(4);
            Open& o = open_files[i];
            const unsigned op = rnd(10);
            if (o.fd < 0) {
                const bool append = op < 4;
                const bool trunc = op >= 8 || !exists[i];
                const int flags = O_RDWR | O_CREAT | (append ? O_APPEND : trunc ? O_TRUNC : 0);
                o.fd = open(names[i], flags);
                ASSERT_GE(o.fd, 0) << names[i] << " errno " << re._errno;
                if (trunc && !append) model[i].clear();
                exists[i] = true;
                o.append = append;
                o.pos = append ? model[i].size() : 0;
                // The open file cannot be opened again, for writing or
                // reading (while a slot is free to try).
                if (std::count_if(std::begin(open_files), std::end(open_files), [](const Open& f) {
                        return f.fd >= 0;
                    }) < 4) {
                    EXPECT_EQ(open(names[i], O_RDONLY), -1);
                    EXPECT_EQ(re._errno, EBUSY);
                }
            } else if (op < 6) {
                const std::string data = pattern(1 + rnd(op < 3 ? 40 : 3000), step);
                if (o.append) o.pos = model[i].size();
                ASSERT_EQ(write(o.fd, data), static_cast<_ssize_t>(data.size()));
                if (model[i].size() < o.pos) model[i].resize(o.pos, '\0');
                model[i].replace(o.pos, data.size(), data);
                o.pos += data.size();
            } else if (op < 8) {
                const size_t to = rnd(static_cast<u32>(model[i].size() + 600));
                ASSERT_EQ(dev->p_lseek_r(&re, o.fd, static_cast<off_t>(to), SEEK_SET), static_cast<off_t>(to));
                o.pos = to;
            } else {
                ASSERT_EQ(close(o.fd), 0);
                o.fd = -1;
            }
            if (rnd(40) == 0 || step == 399) {
                // The reset: the card as it is now.
                const std::string copy = dir + "/reset.img";
                sh("cp '" + real_image + "' '" + copy + "'");
                image = copy;
                for (unsigned k = 0; k < 4; k++)
                    if (exists[k]) {
                        EXPECT_EQ(mtype(names[k]), model[k]) << names[k] << " at step " << step;
                    }
                expect_clean();
                image = real_image;
            }
        }
        for (Open& o : open_files)
            if (o.fd >= 0) close(o.fd);
        sim_sd_eject();
    }
}

// Names the FAT layer must refuse or keep apart.
TEST_F(Mmcfs, NamesAndTheirErrors) {
    make(VOLUMES[1]);
    ASSERT_EQ(sh("mmd -i " + mimg() + " ::sub").status, 0);
    put("ro.txt", "r");
    ASSERT_EQ(sh("mattrib -i " + mimg() + " +r ::ro.txt").status, 0);
    boot();
    const struct {
        const char* path;
        int flags;
        int err;
    } refused[] = {
        {"..", O_WRONLY | O_CREAT | O_TRUNC, EINVAL},
        {".", O_WRONLY | O_CREAT | O_TRUNC, EINVAL},
        {"sub/..", O_WRONLY | O_CREAT | O_TRUNC, EINVAL},
        {"sub", O_RDONLY, EISDIR},
        {"sub", O_WRONLY | O_CREAT | O_TRUNC, EISDIR},
        {"ro.txt", O_WRONLY | O_CREAT | O_APPEND, EACCES},
        {"ro.txt", O_RDWR, EACCES},
        {"bad\xff.txt", O_WRONLY | O_CREAT | O_TRUNC, EINVAL},  // not UTF-8
        {"none/x.txt", O_RDONLY, ENOENT},
    };
    for (const auto& c : refused) {
        re._errno = 0;
        EXPECT_EQ(open(c.path, c.flags), -1) << c.path;
        EXPECT_EQ(re._errno, c.err) << c.path;
    }
    EXPECT_EQ(slurp("ro.txt"), "r");
    sim_sd_eject();
    const Shell mdir = sh("mdir -a -i " + mimg() + " ::");
    EXPECT_EQ(mdir.out.find(" .. "), std::string::npos) << mdir.out;
    expect_clean();
}

// A full root directory (FAT12/16: a fixed area) is ENOSPC, not ENOENT.
TEST_F(Mmcfs, FullRootDirectory) {
    make({"fat12-root16", "-F 12 -r 16", 1024, false});
    boot();
    int made = 0;
    for (; made < 40; made++) {
        const int fd = open("f" + std::to_string(made) + ".txt", O_WRONLY | O_CREAT | O_TRUNC);
        if (fd < 0) break;
        close(fd);
    }
    EXPECT_EQ(made, 15);  // and the volume label
    EXPECT_EQ(re._errno, ENOSPC);
    sim_sd_eject();
    expect_clean();
}

// Many long names with one prefix get distinct short aliases, past the
// numbers one pass over the directory looks at.
TEST_F(Mmcfs, SharedPrefixNamesGetDistinctAliases) {
    make(VOLUMES[2]);
    boot();
    for (int i = 1; i <= 300; i++) {
        char name[32];
        snprintf(name, sizeof name, "data_%04d.csv", i);
        spit(name, std::to_string(i));
    }
    EXPECT_EQ(slurp("data_0257.csv"), "257");
    sim_sd_eject();
    const Shell mdir = sh("mdir -i " + mimg() + " ::");
    std::set<std::string> aliases;
    size_t lines = 0, at = 0;
    while ((at = mdir.out.find(" CSV ", at)) != std::string::npos) {
        const size_t start = mdir.out.rfind('\n', at) + 1;
        aliases.insert(mdir.out.substr(start, at - start));
        lines++;
        at++;
    }
    EXPECT_EQ(lines, 300u);
    EXPECT_EQ(aliases.size(), 300u);
    EXPECT_EQ(mtype("data_0300.csv"), "300");
    expect_clean();
}

}  // namespace

namespace {

// Folders made, files moved and removed on the board are what mtools and
// fsck.fat find on the card.
TEST_F(Mmcfs, ManagingNames) {
    for (const Volume& v : {VOLUMES[0], VOLUMES[2]}) {
        SCOPED_TRACE(v.label);
        make(v);
        put("old.txt", "old\n");
        boot();
        EXPECT_EQ(mmcfs_mkdir("logs"), 0);
        EXPECT_EQ(mmcfs_mkdir("logs/2027"), 0);
        spit("logs/2027/run.csv", pattern(5000, 12));
        EXPECT_EQ(mmcfs_rename("old.txt", "logs/Renamed old file.txt"), 0);
        EXPECT_EQ(mmcfs_rename("logs/2027", "archive"), 0);  // a folder moves with its files
        const struct {
            int res;
            int err;
        } refused[] = {
            {mmcfs_mkdir("logs"), EEXIST},
            {mmcfs_mkdir("none/sub"), ENOENT},
            {mmcfs_mkdir(".."), EINVAL},
            {mmcfs_rmdir("logs"), ENOTEMPTY},
            {mmcfs_rmdir("archive/run.csv"), ENOTDIR},
            {mmcfs_remove("missing.txt"), ENOENT},
            {mmcfs_rename("archive", "archive/inside"), EINVAL},
            {mmcfs_rename("archive/run.csv", "logs/Renamed old file.txt"), EEXIST},
        };
        for (const auto& c : refused) EXPECT_EQ(c.res, c.err);
        const int fd = open("archive/run.csv", O_RDONLY);
        EXPECT_EQ(mmcfs_remove("archive/run.csv"), EBUSY);
        EXPECT_EQ(mmcfs_rename("archive/run.csv", "x.csv"), EBUSY);
        close(fd);
        EXPECT_EQ(slurp("archive/run.csv"), pattern(5000, 12));
        EXPECT_EQ(mmcfs_mkdir("empty"), 0);
        EXPECT_EQ(mmcfs_rmdir("empty"), 0);
        std::vector<std::string> names;
        EXPECT_EQ(
            mmcfs_list(
                "/logs",
                [](void* ctx, const char* n, u32, int) { static_cast<std::vector<std::string>*>(ctx)->push_back(n); },
                &names),
            0);
        EXPECT_EQ(names, (std::vector<std::string>{"Renamed old file.txt"}));
        sim_sd_eject();
        EXPECT_EQ(mtype("logs/Renamed old file.txt"), "old\n");
        EXPECT_EQ(mtype("archive/run.csv"), pattern(5000, 12));
        EXPECT_EQ(mtype("old.txt").substr(0, 1), "<");
        EXPECT_EQ(sh("mdir -i " + mimg() + " ::empty").status == 0, false);
        // fsck checks the links of each folder, ".." of the moved one too.
        expect_clean();
    }
}

}  // namespace
