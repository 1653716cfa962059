// Timer identifiers, counter arithmetic, and delays on virtual and hardware
// timers, on the simulated board's clock.
#include <gtest/gtest.h>
#include "platform.h"
#include "sim/control.h"

namespace {

class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(platform_init(), PLATFORM_OK);
        sim_clock_virtual(1000);  // time moves 1 ms per idle turn
    }
};

TEST(TimerIds, ExistAsHardware0To4AndVirtual32To35) {
    const struct {
        unsigned id;
        int exists;
    } cases[] = {{0, 1}, {4, 1}, {5, 0}, {31, 0}, {32, 1}, {35, 1}, {36, 0}, {0xFFFFFFFF, 0}};
    for (const auto& c : cases) EXPECT_EQ(platform_timer_exists(c.id), c.exists) << c.id;
}

TEST_F(Timers, VirtualTimersRunAtTheFixedTickRate) {
    EXPECT_EQ(platform_timer_op(32, PLATFORM_TIMER_OP_GET_CLOCK, 0), 10u);
    EXPECT_EQ(platform_timer_op(33, PLATFORM_TIMER_OP_SET_CLOCK, 1000), 10u);
    EXPECT_EQ(platform_timer_op(33, PLATFORM_TIMER_OP_GET_CLOCK, 0), 10u);
    EXPECT_EQ(platform_timer_op(34, PLATFORM_TIMER_OP_GET_MIN_DELAY, 0), 100000u);
    // 2^32 - 1 ticks of 100 ms, cut to 32 bits.
    EXPECT_EQ(platform_timer_op(35, PLATFORM_TIMER_OP_GET_MAX_DELAY, 0), 4294867296u);
    EXPECT_EQ(platform_timer_op(32, 99, 0), 0u);
}

TEST_F(Timers, HardwareTimersCount16BitsAt50kHz) {
    for (unsigned id : {0u, 4u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(platform_timer_op(id, PLATFORM_TIMER_OP_GET_CLOCK, 0), 50000u);
        EXPECT_EQ(platform_timer_op(id, PLATFORM_TIMER_OP_GET_MAX_DELAY, 0), 1310700u);
        EXPECT_EQ(platform_timer_op(id, PLATFORM_TIMER_OP_GET_MIN_DELAY, 0), 20u);
    }
    const struct {
        timer_data_type end, start;
        u32 us;
    } diffs[] = {{100, 50, 1000}, {50, 100, 1000}, {7, 7, 0}, {10, 65530, 1310400}};
    for (const auto& d : diffs)
        EXPECT_EQ(platform_timer_get_diff_us(0, d.end, d.start), d.us) << d.end << " " << d.start;
}

TEST_F(Timers, NoTimerBehindOtherIds) {
    for (unsigned id : {5u, 31u, 36u}) {
        EXPECT_EQ(platform_timer_op(id, PLATFORM_TIMER_OP_GET_CLOCK, 0), 0u) << id;
        EXPECT_EQ(platform_timer_get_diff_us(id, 100, 50), 0u) << id;
        platform_timer_delay(id, 1000000);  // returns without a timer to wait on
    }
}

// Starting a virtual timer completes at the next tick; the delay then counts
// whole ticks, so below 100 ms it is the reset alone.
TEST_F(Timers, VirtualDelayIsTheResetPlusWholeTicks) {
    const struct {
        u32 delay_us;
        u32 ticks;
    } cases[] = {{50000, 1}, {250000, 3}, {100000, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay_us);
        const u32 t0 = sim_tick_count();
        platform_timer_delay(32, c.delay_us);
        EXPECT_EQ(sim_tick_count() - t0, c.ticks);
        EXPECT_EQ(platform_timer_op(32, PLATFORM_TIMER_OP_READ, 0), c.ticks - 1);
    }
}

TEST_F(Timers, StartingOneVirtualTimerLeavesTheOthersRunning) {
    platform_timer_delay(33, 300000);
    const u32 before = platform_timer_op(33, PLATFORM_TIMER_OP_READ, 0);
    EXPECT_EQ(platform_timer_op(32, PLATFORM_TIMER_OP_START, 0), 0u);
    EXPECT_EQ(platform_timer_op(32, PLATFORM_TIMER_OP_READ, 0), 0u);
    EXPECT_EQ(platform_timer_op(33, PLATFORM_TIMER_OP_READ, 0), before + 1);
}

// Beyond the 16-bit counter's reach (1310700 us at 50 kHz) the delay still
// ends, after at least the time asked for.
TEST_F(Timers, HardwareDelaysShortAndBeyondTheCounterRange) {
    for (u32 delay_us : {1000u, 1310700u, 3000000u, 20000000u}) {
        SCOPED_TRACE(delay_us);
        const u64 t0 = sim_clock_now_us();
        platform_timer_delay(1, delay_us);
        const u64 elapsed = sim_clock_now_us() - t0;
        EXPECT_GE(elapsed, delay_us);
        EXPECT_LT(elapsed, u64(delay_us) + delay_us / 50 + 5000);
    }
}

}  // namespace
