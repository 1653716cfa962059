// Circular buffers: overwrite of the oldest element, underflow, element
// sizes, and the sizes a descriptor can be given.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>
#include "buf.h"
#include "mem_exhaust.h"
#include "platform.h"

namespace {

struct BufDrain {
    std::vector<unsigned> values;
    int last_result;
};

// Reads until underflow, decoding elements of esize bytes (little end first).
BufDrain drain(unsigned resid, unsigned resnum, unsigned esize) {
    BufDrain d{{}, PLATFORM_OK};
    t_buf_data elem[4];
    while ((d.last_result = buf_read(resid, resnum, elem)) == PLATFORM_OK) {
        unsigned v = 0;
        for (unsigned i = esize; i-- > 0;) v = (v << 8) | elem[i];
        d.values.push_back(v);
        if (d.values.size() > 70000) break;  // a broken count must not loop for ever
    }
    return d;
}

void write_value(unsigned resid, unsigned resnum, unsigned v, unsigned esize) {
    t_buf_data elem[4];
    for (unsigned i = 0; i < esize; i++) elem[i] = t_buf_data(v >> (8 * i));
    ASSERT_EQ(buf_write(resid, resnum, elem), PLATFORM_OK);
}

TEST(Buf, ConsoleBufferKeepsTheNewest128Of130Bytes) {
    ASSERT_EQ(buf_set(BUF_ID_UART, 1, BUF_SIZE_128, BUF_DSIZE_U8), PLATFORM_OK);
    ASSERT_EQ(buf_is_enabled(BUF_ID_UART, 1), 1);
    ASSERT_EQ(buf_get_size(BUF_ID_UART, 1), 128u);
    for (unsigned b = 1; b <= 130; b++) write_value(BUF_ID_UART, 1, b, 1);
    EXPECT_EQ(buf_get_count(BUF_ID_UART, 1), 128u);

    BufDrain d = drain(BUF_ID_UART, 1, 1);
    std::vector<unsigned> expected;
    for (unsigned b = 3; b <= 130; b++) expected.push_back(b);
    EXPECT_EQ(d.values, expected);
    EXPECT_EQ(d.last_result, PLATFORM_UNDERFLOW);
    EXPECT_EQ(buf_get_count(BUF_ID_UART, 1), 0u);
}

// Each element size, with writes that wrap the storage and overwrite.
TEST(Buf, ElementSizesWrapAndOverwriteWholeElements) {
    struct Case {
        u8 dsize;
        unsigned esize;
        unsigned base, step;  // values base + i * step use every byte of the element
    };
    const Case cases[] = {{BUF_DSIZE_U8, 1, 0x10, 0x01},
                          {BUF_DSIZE_U16, 2, 0xA000, 0x0101},
                          {BUF_DSIZE_U32, 4, 0xC0DE0000, 0x01010101}};
    unsigned chan = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.esize);
        ASSERT_EQ(buf_set(BUF_ID_ADC, chan, BUF_SIZE_4, c.dsize), PLATFORM_OK);
        EXPECT_EQ(buf_get_size(BUF_ID_ADC, chan), 4u);
        for (unsigned i = 0; i < 6; i++) write_value(BUF_ID_ADC, chan, c.base + i * c.step, c.esize);
        // The first two were overwritten; the next writes land after a wrap.
        BufDrain d = drain(BUF_ID_ADC, chan, c.esize);
        EXPECT_EQ(d.values,
                  (std::vector<unsigned>{c.base + 2 * c.step,
                                         c.base + 3 * c.step,
                                         c.base + 4 * c.step,
                                         c.base + 5 * c.step}));
        write_value(BUF_ID_ADC, chan, c.base, c.esize);
        EXPECT_EQ(drain(BUF_ID_ADC, chan, c.esize).values, std::vector<unsigned>{c.base});
        chan++;
    }
}

TEST(Buf, UnderflowChangesNothing) {
    ASSERT_EQ(buf_set(BUF_ID_UART, 1, BUF_SIZE_8, BUF_DSIZE_U8), PLATFORM_OK);
    write_value(BUF_ID_UART, 1, 'a', 1);
    t_buf_data b = 0;
    ASSERT_EQ(buf_read(BUF_ID_UART, 1, &b), PLATFORM_OK);
    const buf_desc before = buf_desc_uart[1];
    b = 0x5A;
    EXPECT_EQ(buf_read(BUF_ID_UART, 1, &b), PLATFORM_UNDERFLOW);
    EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(buf_desc_uart[1].rptr, before.rptr);
    EXPECT_EQ(buf_desc_uart[1].wptr, before.wptr);
    EXPECT_EQ(buf_desc_uart[1].count, 0);
    write_value(BUF_ID_UART, 1, 'b', 1);
    EXPECT_EQ(drain(BUF_ID_UART, 1, 1).values, std::vector<unsigned>{'b'});
}

TEST(Buf, FlushEmptiesAndResizeGrowsCapacity) {
    ASSERT_EQ(buf_set(BUF_ID_ADC, 5, BUF_SIZE_2, BUF_DSIZE_U16), PLATFORM_OK);
    write_value(BUF_ID_ADC, 5, 0x1234, 2);
    buf_flush(BUF_ID_ADC, 5);
    EXPECT_EQ(buf_get_count(BUF_ID_ADC, 5), 0u);
    t_buf_data elem[2];
    EXPECT_EQ(buf_read(BUF_ID_ADC, 5, elem), PLATFORM_UNDERFLOW);
    ASSERT_EQ(buf_set(BUF_ID_ADC, 5, BUF_SIZE_64, BUF_DSIZE_U16), PLATFORM_OK);
    EXPECT_EQ(buf_get_size(BUF_ID_ADC, 5), 64u);
    for (unsigned i = 0; i < 64; i++) write_value(BUF_ID_ADC, 5, i, 2);
    EXPECT_EQ(drain(BUF_ID_ADC, 5, 2).values.size(), 64u);
}

// BUF_SIZE_NONE of bytes is "no buffer": accepted, disabled, writes dropped.
// Sizes the 16-bit offsets cannot address, and ids of no resource, are
// refused.
TEST(Buf, SizesAndIdsThatGiveNoBuffer) {
    ASSERT_EQ(buf_set(BUF_ID_UART, 2, BUF_SIZE_NONE, BUF_DSIZE_U8), PLATFORM_OK);
    EXPECT_EQ(buf_is_enabled(BUF_ID_UART, 2), 0);
    EXPECT_EQ(buf_get_size(BUF_ID_UART, 2), 0u);
    write_value(BUF_ID_UART, 2, 7, 1);
    EXPECT_EQ(buf_get_count(BUF_ID_UART, 2), 0u);

    // 32768 four-byte elements would need 128 KB behind 16-bit offsets.
    ASSERT_EQ(buf_set(BUF_ID_ADC, 1, BUF_SIZE_16, BUF_DSIZE_U32), PLATFORM_OK);
    EXPECT_EQ(buf_set(BUF_ID_ADC, 1, BUF_SIZE_32768, BUF_DSIZE_U32), PLATFORM_ERR);
    EXPECT_EQ(buf_is_enabled(BUF_ID_ADC, 1), 0);
    // The largest that fits: 32768 two-byte elements, full count intact.
    ASSERT_EQ(buf_set(BUF_ID_ADC, 1, BUF_SIZE_32768, BUF_DSIZE_U16), PLATFORM_OK);
    for (unsigned i = 0; i < 32769; i++) write_value(BUF_ID_ADC, 1, i & 0xFFFF, 2);
    EXPECT_EQ(buf_get_count(BUF_ID_ADC, 1), 32768u);
    t_buf_data elem[2];
    ASSERT_EQ(buf_read(BUF_ID_ADC, 1, elem), PLATFORM_OK);
    EXPECT_EQ(elem[0] | (elem[1] << 8), 1);

    EXPECT_EQ(buf_set(BUF_ID_UART, 5, BUF_SIZE_8, BUF_DSIZE_U8), PLATFORM_ERR);
    EXPECT_EQ(buf_set(BUF_ID_ADC, 16, BUF_SIZE_8, BUF_DSIZE_U8), PLATFORM_ERR);
    EXPECT_EQ(buf_set(2, 0, BUF_SIZE_8, BUF_DSIZE_U8), PLATFORM_ERR);
    EXPECT_EQ(buf_is_enabled(2, 0), 0);
    EXPECT_EQ(buf_read(BUF_ID_UART, 5, elem), PLATFORM_UNDERFLOW);
}

// Out of memory: the buffer is left disabled and empty, which is a failure
// unless no buffer was asked for.
TEST(Buf, FailedAllocationDisablesTheBuffer) {
#ifdef KIVO_TEST_NO_EXHAUST
    GTEST_SKIP() << "the sanitizer's allocator aborts instead of failing";
#else
    ASSERT_EQ(buf_set(BUF_ID_UART, 1, BUF_SIZE_8, BUF_DSIZE_U8), PLATFORM_OK);
    write_value(BUF_ID_UART, 1, 'x', 1);
    // Where the data limit is not enforced, an address-space limit a little
    // above what the process uses now stops the exhaustion early.
    rlimit saved_as;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved_as), 0);
    // Read directly: the test binary's fopen goes to the device manager.
    char statm[64] = {};
    const int fd = open("/proc/self/statm", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_GT(read(fd, statm, sizeof statm - 1), 0);
    close(fd);
    const long vm_pages = strtol(statm, nullptr, 10);
    ASSERT_GT(vm_pages, 0);
    rlimit lim = saved_as;
    lim.rlim_cur = rlim_t(vm_pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (64u << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &lim), 0);
    MemExhaust mem;
    mem.exhaust();
    const int grow = buf_set(BUF_ID_UART, 1, BUF_SIZE_16384, BUF_DSIZE_U8);
    const int none = buf_set(BUF_ID_UART, 3, BUF_SIZE_NONE, BUF_DSIZE_U8);
    mem.release();
    setrlimit(RLIMIT_AS, &saved_as);
    EXPECT_EQ(grow, PLATFORM_ERR);
    EXPECT_EQ(buf_is_enabled(BUF_ID_UART, 1), 0);
    EXPECT_EQ(buf_get_count(BUF_ID_UART, 1), 0u);
    write_value(BUF_ID_UART, 1, 'y', 1);
    EXPECT_EQ(buf_get_count(BUF_ID_UART, 1), 0u);
    EXPECT_EQ(none, PLATFORM_OK);
    EXPECT_EQ(buf_is_enabled(BUF_ID_UART, 3), 0);
    // Memory back: the buffer can be set up again.
    ASSERT_EQ(buf_set(BUF_ID_UART, 1, BUF_SIZE_16384, BUF_DSIZE_U8), PLATFORM_OK);
    EXPECT_EQ(buf_get_size(BUF_ID_UART, 1), 16384u);
#endif
}

}  // namespace
