// The common layer: this board's resource counts, heap region bounds, the
// interrupt switch, the timed serial receive and the console wiring.
#include <gtest/gtest.h>
#include <stdint.h>
#include "buf.h"
#include "platform.h"
#include "sim/control.h"
#include "term.h"

namespace {

TEST(Common, ResourceCountsOfThisBoard) {
    const struct {
        const char* what;
        int (*check)(unsigned);
        unsigned first_missing;
    } kinds[] = {{"pio port", platform_pio_has_port, 7},
                 {"uart", platform_uart_exists, 5},
                 {"spi", platform_spi_exists, 2},
                 {"pwm", platform_pwm_exists, 4},
                 {"adc", platform_adc_exists, 16},
                 {"can", platform_can_exists, 1}};
    for (const auto& k : kinds) {
        EXPECT_EQ(k.check(k.first_missing - 1), 1) << k.what;
        EXPECT_EQ(k.check(k.first_missing), 0) << k.what;
        EXPECT_EQ(k.check(0xFFFFFFFF), 0) << k.what;
    }
    EXPECT_EQ(platform_pio_has_pin(6, 15), 1);
    EXPECT_EQ(platform_pio_has_pin(7, 0), 0);
    EXPECT_EQ(platform_pio_has_pin(0, 16), 0);
}

void* addr(uintptr_t a) { return reinterpret_cast<void*>(a); }

// Start rounds up to 8; a last address off the 8-byte grid rounds down to it
// and drops 8 more. The addresses are only compared, never touched.
TEST(Common, HeapRegionBoundsAreRounded) {
    const struct {
        uintptr_t start, end, first, last;
    } cases[] = {{0x20001234, 0x2000DFFF, 0x20001238, 0x2000DFF0},
                 {0x68000000, 0x6807FFFF, 0x68000000, 0x6807FFF0},
                 {0x20001231, 0x2000DFF8, 0x20001238, 0x2000DFF8}};
    for (const auto& c : cases) {
        sim_set_ram_region(1, addr(c.start), addr(c.end));
        EXPECT_EQ(platform_get_first_free_ram(1), addr(c.first)) << std::hex << c.start;
        EXPECT_EQ(platform_get_last_free_ram(1), addr(c.last)) << std::hex << c.end;
    }
    sim_set_ram_region(1, nullptr, nullptr);
    EXPECT_EQ(platform_get_first_free_ram(2), nullptr);
    EXPECT_EQ(platform_get_last_free_ram(2), nullptr);
}

TEST(Common, BoardRegionsAreInOrderAndSized) {
    const uintptr_t s0 = reinterpret_cast<uintptr_t>(platform_get_first_free_ram(0));
    const uintptr_t e0 = reinterpret_cast<uintptr_t>(platform_get_last_free_ram(0));
    const uintptr_t s1 = reinterpret_cast<uintptr_t>(platform_get_first_free_ram(1));
    const uintptr_t e1 = reinterpret_cast<uintptr_t>(platform_get_last_free_ram(1));
    ASSERT_NE(s0, 0u);
    ASSERT_NE(s1, 0u);
    EXPECT_EQ(s0 % 8, 0u);
    EXPECT_EQ(s1 % 8, 0u);
    EXPECT_GT(e0, s0);
    EXPECT_GE(e1 - s1, 512u * 1024 - 16);
}

// A critical section hands the switch's result back when it ends, so nested
// sections restore whatever state was there before.
TEST(Common, InterruptSwitchNests) {
    for (int initially : {1, 0}) {
        SCOPED_TRACE(initially);
        platform_cpu_set_global_interrupts(initially);
        ASSERT_EQ(platform_cpu_get_global_interrupts(), initially);
        const int outer = platform_cpu_set_global_interrupts(0);
        EXPECT_EQ(outer, initially);
        const int inner = platform_cpu_set_global_interrupts(0);
        EXPECT_EQ(inner, 0);
        EXPECT_EQ(platform_cpu_get_global_interrupts(), 0);
        platform_cpu_set_global_interrupts(inner);
        EXPECT_EQ(platform_cpu_get_global_interrupts(), 0);
        platform_cpu_set_global_interrupts(outer);
        EXPECT_EQ(platform_cpu_get_global_interrupts(), initially);
        // Any status other than 1 disables.
        EXPECT_EQ(platform_cpu_set_global_interrupts(2), initially);
        EXPECT_EQ(platform_cpu_get_global_interrupts(), 0);
    }
}

TEST(Common, BufferReadRestoresTheInterruptState) {
    ASSERT_EQ(buf_set(BUF_ID_UART, 3, BUF_SIZE_4, BUF_DSIZE_U8), PLATFORM_OK);
    for (int initially : {0, 1}) {
        const t_buf_data b = 'q';
        buf_write(BUF_ID_UART, 3, &b);
        platform_cpu_set_global_interrupts(initially);
        t_buf_data out;
        ASSERT_EQ(buf_read(BUF_ID_UART, 3, &out), PLATFORM_OK);
        EXPECT_EQ(platform_cpu_get_global_interrupts(), initially);
    }
}

class Recv : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(platform_init(), PLATFORM_OK);
        sim_clock_virtual(1000);
    }
    static u64 timed(int* result, unsigned uart, s32 timeout) {
        const u64 t0 = sim_clock_now_us();
        *result = platform_uart_recv(uart, CON_TIMER_ID, timeout);
        return sim_clock_now_us() - t0;
    }
};

// Time-outs beyond the 16-bit counter's period (1.31 s at 50 kHz) still end.
TEST_F(Recv, TimedReceiveGivesUpAfterTheTimeout) {
    for (s32 timeout : {20, 100000, 1310700, 3000000}) {
        SCOPED_TRACE(timeout);
        int c = 0;
        const u64 elapsed = timed(&c, CON_UART_ID, timeout);
        EXPECT_EQ(c, -1);
        EXPECT_GE(elapsed, u64(timeout));
        EXPECT_LT(elapsed, u64(timeout) + 5000);
    }
    int c = 0;
    EXPECT_EQ(timed(&c, CON_UART_ID, 0), 0u);
    EXPECT_EQ(c, -1);
}

TEST_F(Recv, ByteArrivingDuringTheWaitEndsIt) {
    sim_uart_feed(CON_UART_ID, "\xFF", 1);
    int c = 0;
    EXPECT_EQ(timed(&c, CON_UART_ID, 0), 0u);
    EXPECT_EQ(c, 0xFF);  // a byte, not -1

    sim_uart_queue(CON_UART_ID, "ab", 2);
    EXPECT_LT(timed(&c, CON_UART_ID, 3000000), 100000u);
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(platform_uart_recv(CON_UART_ID, CON_TIMER_ID, -1), 'b');
}

// Without a receive buffer the hardware register is read: of two bytes that
// came before the read, only the second is still there.
TEST_F(Recv, UartWithoutBufferReadsTheRegister) {
    ASSERT_EQ(buf_is_enabled(BUF_ID_UART, 3), 0);
    sim_uart_feed(3, "xy", 2);
    EXPECT_EQ(platform_uart_recv(3, CON_TIMER_ID, 100000), 'y');
    int c = 0;
    timed(&c, 3, 100000);
    EXPECT_EQ(c, -1);
}

// The terminal and the console device reach the console UART.
TEST_F(Recv, ConsoleWiring) {
    sim_uart_capture(CON_UART_ID, 1);
    term_putch('K');
    term_gotoxy(3, 4);
    char out[16] = {};
    const size_t n = sim_uart_take(CON_UART_ID, out, sizeof out - 1);
    EXPECT_EQ(std::string(out, n), "K\x1B[4;3H");

    EXPECT_EQ(term_getch(TERM_INPUT_DONT_WAIT), -1);
    sim_uart_feed(CON_UART_ID, "z\r", 2);
    EXPECT_EQ(term_getch(TERM_INPUT_DONT_WAIT), 'z');
    EXPECT_EQ(term_getch(TERM_INPUT_WAIT), KC_ENTER);
}

}  // namespace
