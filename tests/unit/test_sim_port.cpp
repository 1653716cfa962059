// The simulated board's own half of the platform interface: timer rates and
// counters, GPIO on the pin model, UART lines on host descriptors, the
// interrupt mask over the signals that carry interrupts, the tick, the heap
// regions and the host files behind "/semi".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <string>
#include "buf.h"
#include "libc_bind.h"
#include "platform.h"
#include "semifs_port.h"
#include "sim/control.h"

namespace {

// Start-up binds the standard streams to the console; the test's own
// output goes back to the real ones.
void init() {
    ASSERT_EQ(platform_init(), PLATFORM_OK);
    kivo_host_unbind_stdio();
}

u64 real_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000 + static_cast<u64>(ts.tv_nsec) / 1000000;
}

// SET_CLOCK picks the prescaler whose rate 72 MHz / (prescaler + 1) is
// nearest to the request, within the 16-bit prescaler's range.
TEST(SimTimer, SetClockGivesTheNearestRate) {
    init();
    const struct {
        u32 asked, got;
    } cases[] = {
        {50000, 50000},  // prescaler 1439
        {1000000, 1000000},
        {1000, 1098},  // below the slowest rate (prescaler 65535)
        {0, 1098},
        {11138, 11138},  // 72 MHz / 6464
        {7000, 6999},    // 72 MHz / 10286 = 6999.8 is nearer than 7000.5
        {72000000, 72000000},
        {100000000, 72000000},  // above the bus clock: no prescaling
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform_timer_op(3, PLATFORM_TIMER_OP_SET_CLOCK, c.asked), c.got) << c.asked;
        EXPECT_EQ(platform_timer_op(3, PLATFORM_TIMER_OP_GET_CLOCK, 0), c.got) << c.asked;
    }
    for (unsigned id : {0u, 1u, 2u, 4u}) EXPECT_EQ(platform_timer_op(id, PLATFORM_TIMER_OP_GET_CLOCK, 0), 50000u) << id;
    EXPECT_EQ(platform_cpu_get_frequency(), 72000000u);
}

TEST(SimTimer, CounterWrapsAt16Bits) {
    init();
    sim_clock_virtual(1000);
    EXPECT_EQ(platform_timer_op(2, PLATFORM_TIMER_OP_START, 0), 0u);
    sim_clock_advance_us(1000);  // 50 counts at 50 kHz
    EXPECT_EQ(platform_timer_op(2, PLATFORM_TIMER_OP_READ, 0), 50u);
    sim_clock_advance_us(1310700 - 1000);  // 65535 counts
    EXPECT_EQ(platform_timer_op(2, PLATFORM_TIMER_OP_READ, 0), 65535u);
    sim_clock_advance_us(40);
    EXPECT_EQ(platform_timer_op(2, PLATFORM_TIMER_OP_READ, 0), 1u);
    platform_timer_op(2, PLATFORM_TIMER_OP_START, 0);
    EXPECT_EQ(platform_timer_op(2, PLATFORM_TIMER_OP_READ, 0), 0u);
}

// On the real clock: a timed receive with nothing coming ends after about
// its time-out (loose bounds; this is no benchmark), and sleeps meanwhile.
TEST(SimTimer, TimedReceiveGivesUpOnTheRealClock) {
    init();
    const clock_t cpu0 = clock();
    const u64 t0 = real_ms();
    EXPECT_EQ(platform_uart_recv(CON_UART_ID, CON_TIMER_ID, 100000), -1);
    const u64 ms = real_ms() - t0;
    EXPECT_GE(ms, 95u);
    EXPECT_LT(ms, 1000u);
    EXPECT_LT(clock() - cpu0, CLOCKS_PER_SEC / 20) << "the wait should idle, not spin";
}

TEST(SimTick, RunsTenTimesASecondUnlessStopped) {
    init();
    const u32 n0 = sim_tick_count();
    const u64 t0 = real_ms();
    while (real_ms() - t0 < 550) platform_idle();
    const u32 ticks = sim_tick_count() - n0;
    EXPECT_GE(ticks, 4u);
    EXPECT_LE(ticks, 7u);

    sim_tick_enable(0);
    const u32 n1 = sim_tick_count();
    const u64 t1 = real_ms();
    while (real_ms() - t1 < 250) platform_idle();
    EXPECT_EQ(sim_tick_count(), n1);
}

// A tick raised while interrupts are off runs when they come back on.
TEST(SimTick, HeldBackWhileInterruptsAreDisabled) {
    init();
    sim_clock_virtual(1000);
    const u32 n0 = sim_tick_count();
    const int prev = platform_cpu_set_global_interrupts(0);
    EXPECT_EQ(prev, 1);
    sim_tick_fire();
    sim_clock_advance_us(300000);  // three more due: one pending line
    EXPECT_EQ(sim_tick_count(), n0);
    platform_cpu_set_global_interrupts(prev);
    EXPECT_EQ(sim_tick_count(), n0 + 1);
}

// The model's answers to the operation table of the GPIO interface.
TEST(SimGpio, OperationTable) {
    init();
    const unsigned B = 1;
    // Start-up leaves port G pin 12 a high output.
    EXPECT_EQ(sim_gpio_output_level(6, 12), 1);

    struct Step {
        u32 mask;
        int op;
        u32 result;
    };
    const Step steps[] = {
        {0x0003, PLATFORM_IO_PIN_DIR_OUTPUT, 1},
        {0x0001, PLATFORM_IO_PIN_SET, 1},
        {0x0002, PLATFORM_IO_PIN_GET, 0},
        {0x0003, PLATFORM_IO_PIN_GET, 1},  // any pin of the mask high
        {0x0000, PLATFORM_IO_PORT_GET_VALUE, 0x0001},
        {0x0010, PLATFORM_IO_PIN_PULLUP, 1},
        {0x0020, PLATFORM_IO_PIN_PULLDOWN, 1},
        {0x0000, PLATFORM_IO_PORT_GET_VALUE, 0x0011},  // levels: pin 0 and the pull-up
        {0xA5A5, PLATFORM_IO_PORT_SET_VALUE, 1},
        {0x0001, PLATFORM_IO_PORT_GET_VALUE, 0xA5A5},  // mask not 0: the latch
        {0x0000, PLATFORM_IO_PORT_GET_VALUE, 0x0011},  // outputs 0 and 1: latch bits 1, 0
        {0x0001, PLATFORM_IO_PIN_CLEAR, 1},
        {0x0001, PLATFORM_IO_PIN_GET, 0},
        {0x0010, PLATFORM_IO_PIN_NOPULL, 1},
        {0x0010, PLATFORM_IO_PIN_GET, 0},          // floating reads low
        {0x0000, PLATFORM_IO_PORT_DIR_OUTPUT, 1},  // all 16 pins, whatever the mask
        {0x0000, PLATFORM_IO_PORT_GET_VALUE, 0xA5A4},
        {0x0000, 99, 0},
    };
    for (const Step& s : steps)
        EXPECT_EQ(platform_pio_op(B, s.mask, s.op), s.result) << "op " << s.op << " mask " << s.mask;
    for (unsigned pin = 0; pin < 16; pin++) EXPECT_EQ(sim_gpio_is_output(B, pin), 1) << pin;
    EXPECT_EQ(platform_pio_op(9, 1, PLATFORM_IO_PIN_SET), 0u);  // no such port: nothing happens
}

TEST(SimGpio, ExternalDriveOverridesThePull) {
    init();
    platform_pio_op(2, 1u << 7, PLATFORM_IO_PIN_PULLUP);
    EXPECT_EQ(sim_gpio_pull(2, 7), SIM_PULL_UP);
    EXPECT_EQ(platform_pio_op(2, 1u << 7, PLATFORM_IO_PIN_GET), 1u);
    sim_gpio_drive(2, 7, 0);
    EXPECT_EQ(platform_pio_op(2, 1u << 7, PLATFORM_IO_PIN_GET), 0u);
    sim_gpio_drive(2, 7, SIM_DRIVE_RELEASE);
    EXPECT_EQ(platform_pio_op(2, 1u << 7, PLATFORM_IO_PIN_GET), 1u);
    // An output shows its own latch, not what is driven against it.
    platform_pio_op(2, 1u << 7, PLATFORM_IO_PIN_DIR_OUTPUT);
    EXPECT_EQ(sim_gpio_pull(2, 7), SIM_PULL_NONE);
    sim_gpio_drive(2, 7, 1);
    EXPECT_EQ(platform_pio_op(2, 1u << 7, PLATFORM_IO_PIN_GET), 0u);
    EXPECT_EQ(sim_gpio_output_level(2, 7), 0);
}

// The console on a socket, as the host program puts it on a pty or socket.
class SimConsole : public ::testing::Test {
protected:
    int peer = -1;
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        peer = sv[0];
        ASSERT_EQ(sim_uart_attach(CON_UART_ID, sv[1], sv[1]), 0);
        ASSERT_NO_FATAL_FAILURE(init());
    }
    void TearDown() override { close(peer); }
};

// A peer writing faster than the 128-byte buffer drains loses nothing: the
// line holds what does not fit (an XMODEM block alone is 133 bytes).
TEST_F(SimConsole, BurstLargerThanTheBufferArrivesWhole) {
    std::string sent;
    for (int i = 0; i < 1000; i++) sent += static_cast<char>('!' + i % 90);
    ASSERT_EQ(write(peer, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    std::string got;
    for (size_t i = 0; i < sent.size(); i++) {
        const int c = platform_uart_recv(CON_UART_ID, CON_TIMER_ID, 1000000);
        if (c < 0) break;
        got += static_cast<char>(c);
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(platform_uart_recv(CON_UART_ID, CON_TIMER_ID, 0), -1);
}

// Input readiness raises the receive interrupt by itself (no idle turn
// needed); with interrupts disabled the byte waits until they are enabled.
TEST_F(SimConsole, ReceiveInterruptFollowsTheMask) {
    ASSERT_EQ(write(peer, "a", 1), 1);
    u64 t0 = real_ms();
    while (buf_get_count(BUF_ID_UART, CON_UART_ID) == 0 && real_ms() - t0 < 2000) {
    }
    EXPECT_EQ(buf_get_count(BUF_ID_UART, CON_UART_ID), 1u);

    const int prev = platform_cpu_set_global_interrupts(0);
    ASSERT_EQ(write(peer, "b", 1), 1);
    timespec pause = {0, 50000000};
    nanosleep(&pause, nullptr);
    EXPECT_EQ(buf_get_count(BUF_ID_UART, CON_UART_ID), 1u);
    platform_cpu_set_global_interrupts(prev);
    t0 = real_ms();
    while (buf_get_count(BUF_ID_UART, CON_UART_ID) < 2 && real_ms() - t0 < 2000) {
    }
    EXPECT_EQ(platform_uart_recv(CON_UART_ID, CON_TIMER_ID, 0), 'a');
    EXPECT_EQ(platform_uart_recv(CON_UART_ID, CON_TIMER_ID, 0), 'b');
}

TEST_F(SimConsole, SendsReachThePeerAndTheCapture) {
    sim_uart_capture(CON_UART_ID, 1);
    for (char c : std::string("ok\n")) platform_uart_send(CON_UART_ID, static_cast<u8>(c));
    char buf[8] = {};
    EXPECT_EQ(read(peer, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "ok\n");
    char cap[8] = {};
    EXPECT_EQ(sim_uart_take(CON_UART_ID, cap, sizeof cap), 3u);
    EXPECT_STREQ(cap, "ok\n");
    // A peer that hung up: sends are lost, the board goes on.
    close(peer);
    peer = -1;
    platform_uart_send(CON_UART_ID, 'x');
    EXPECT_EQ(platform_uart_recv(CON_UART_ID, CON_TIMER_ID, 20000), -1);
}

// A UART without a receive buffer on a descriptor: polled reads take the
// bytes in order (the host line keeps them), sends go out.
TEST(SimUart, UnbufferedUartOnADescriptor) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    init();
    ASSERT_EQ(sim_uart_attach(3, sv[1], sv[1]), 0);
    EXPECT_EQ(platform_uart_setup(3, 9600, 8, PLATFORM_UART_PARITY_NONE, PLATFORM_UART_STOPBITS_1), 1u);
    EXPECT_EQ(platform_s_uart_recv(3, 0), -1);
    ASSERT_EQ(write(sv[0], "pq", 2), 2);
    EXPECT_EQ(platform_s_uart_recv(3, 1), 'p');
    EXPECT_EQ(platform_uart_recv(3, CON_TIMER_ID, 100000), 'q');
    platform_uart_send(3, 'r');
    char c = 0;
    EXPECT_EQ(read(sv[0], &c, 1), 1);
    EXPECT_EQ(c, 'r');
    // Unattached UARTs drop sends and receive nothing.
    platform_uart_send(4, 'z');
    EXPECT_EQ(platform_s_uart_recv(4, 0), -1);
    close(sv[0]);
}

TEST(SimRam, BoardRegionsAndTestRegions) {
    init();
    const struct {
        unsigned id;
        uintptr_t size;
    } regions[] = {{0, 56 * 1024}, {1, 512 * 1024}};
    for (const auto& r : regions) {
        const auto first = reinterpret_cast<uintptr_t>(platform_get_first_free_ram(r.id));
        const auto last = reinterpret_cast<uintptr_t>(platform_get_last_free_ram(r.id));
        ASSERT_NE(first, 0u);
        EXPECT_EQ(first % 8, 0u);
        EXPECT_EQ(last - first, r.size - 16) << r.id;  // last address rounded down, less 8
    }
    alignas(8) static u8 small[256];
    sim_set_ram_region(1, small, small + 255);
    EXPECT_EQ(platform_get_first_free_ram(1), static_cast<void*>(small));
    sim_set_ram_region(1, nullptr, nullptr);
    EXPECT_NE(platform_get_first_free_ram(1), static_cast<void*>(small));
    EXPECT_EQ(platform_s_get_ram_start(2), nullptr);
}

// Host files: the mapped directory is the whole world of "/semi".
TEST(SimSemi, FilesBelowTheMappedDirectoryOnly) {
    char dir[] = "/tmp/kivo_semiXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string root = dir;
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/etc/passwd", (root + "/out").c_str()), 0);
    ASSERT_EQ(sim_semi_set_root((root + "/sub").c_str()), 0);

    int h = platform_semi_open("/a.txt", SEMI_MODE_WRITE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(platform_semi_write(h, "hello", 5), 5);
    EXPECT_EQ(platform_semi_close(h), 0);
    EXPECT_EQ(platform_semi_close(h), -1);
    h = platform_semi_open("a.txt", static_cast<int>(SEMI_MODE_APPEND) | SEMI_MODE_PLUS);
    ASSERT_GE(h, 0);
    EXPECT_EQ(platform_semi_write(h, "!", 1), 1);
    EXPECT_EQ(platform_semi_flen(h), 6);
    EXPECT_EQ(platform_semi_seek(h, 4), 0);
    char buf[8] = {};
    EXPECT_EQ(platform_semi_read(h, buf, sizeof buf, 4), 2);
    EXPECT_STREQ(buf, "o!");
    EXPECT_EQ(platform_semi_read(h, buf, sizeof buf, 6), 0);
    platform_semi_close(h);

    ASSERT_EQ(sim_semi_set_root(root.c_str()), 0);
    for (const char* bad : {"../x", "sub/../../x", "out", "sub", "", "missing.txt"})
        EXPECT_EQ(platform_semi_open(bad, SEMI_MODE_READ), -1) << bad;
    EXPECT_GE(platform_semi_open("sub/a.txt", SEMI_MODE_READ), 0);
    EXPECT_EQ(platform_semi_close(99), -1);
    EXPECT_EQ(sim_semi_set_root((root + "/sub/a.txt").c_str()), -1);
}

}  // namespace
