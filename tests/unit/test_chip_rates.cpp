// The chip's clock arithmetic: the rates every port reports for a request.
#include <gtest/gtest.h>
#include "chip_rates.h"

namespace {

TEST(ChipRates, TimerPrescalerGivesTheNearestReachableRate) {
    const struct {
        u32 asked, prescaler, rate;
    } cases[] = {
        {50000, 1439, 50000},  // the start-up rate
        {1000000, 71, 1000000},
        {11138, 6463, 11138},
        {7000, 10285, 6999},  // 72 MHz / 10286 = 6999.8 is nearer than / 10285 = 7000.5
        {1098, 65535, 1098},  // the slowest rate
        {1000, 65535, 1098},  // below it: clamped, not wrapped to 11138
        {1, 65535, 1098},
        {72000000, 0, 72000000},
        {100000000, 0, 72000000},  // above the timer clock: no prescaling
        {0xFFFFFFFF, 0, 72000000},
    };
    for (const auto& c : cases) {
        const chip_timer_clock t = chip_timer_clock_for(CHIP_TIMER_HZ, c.asked);
        EXPECT_EQ(t.prescaler, c.prescaler) << c.asked;
        EXPECT_EQ(t.rate, c.rate) << c.asked;
        EXPECT_EQ(chip_timer_rate(CHIP_TIMER_HZ, t.prescaler), c.rate) << c.asked;
    }
    EXPECT_EQ(chip_timer_clock_for(CHIP_TIMER_HZ, 0).rate, 0u);  // refused
}

TEST(ChipRates, SpiPrescalerStaysAtOrBelowTheRequest) {
    const struct {
        unsigned id;
        u32 asked, index, clock;
    } cases[] = {
        {0, 1000000, 6, 562500},
        {1, 1000000, 5, 562500},
        {0, 100, 7, 281250},  // slowest: 72 MHz / 256
        {0, 36000000, 1, 18000000},
        {0, 72000000, 1, 18000000},  // never above the chip's 18 MHz
        {0, 0x7FFFFFFF, 1, 18000000},
        {1, 0xFFFFFFFF, 0, 18000000},  // nor above half the bus clock
        {1, 18000000, 1, 9000000},     // strictly below the request, as the rule gives
        {1, 400000, 6, 281250},
    };
    for (const auto& c : cases) {
        const chip_spi_clock s = chip_spi_clock_for(chip_spi_bus_hz(c.id), c.asked);
        EXPECT_EQ(s.index, c.index) << c.id << " " << c.asked;
        EXPECT_EQ(s.clock, c.clock) << c.id << " " << c.asked;
    }
    EXPECT_EQ(chip_spi_clock_for(CHIP_APB2_HZ, 0).clock, 0u);
}

TEST(ChipRates, PwmPeriodAndPulseStayInSixteenBits) {
    const struct {
        u32 asked, period, rate;
    } cases[] = {
        {10000, 7199, 10000},
        {1099, 65513, 1099},
        {1000, 65535, 1098},  // would wrap to 11138 Hz
        {1, 65535, 1098},
        {36000000, 1, 36000000},
        {72000000, 1, 36000000},  // an auto-reload of 0 would stop the counter
    };
    for (const auto& c : cases) {
        const chip_pwm_clock p = chip_pwm_clock_for(CHIP_TIMER_HZ, c.asked);
        EXPECT_EQ(p.period, c.period) << c.asked;
        EXPECT_EQ(p.rate, c.rate) << c.asked;
        EXPECT_EQ(chip_pwm_rate(CHIP_TIMER_HZ, 0, p.period), c.rate) << c.asked;
    }
    EXPECT_EQ(chip_pwm_clock_for(CHIP_TIMER_HZ, 0).rate, 0u);

    EXPECT_EQ(chip_pwm_pulse(7199, 25), 1800u);
    EXPECT_EQ(chip_pwm_pulse(7199, 0), 0u);
    EXPECT_EQ(chip_pwm_pulse(7199, 100), 7200u);
    EXPECT_EQ(chip_pwm_pulse(7199, 250), 7200u);    // duty above 100 is 100
    EXPECT_EQ(chip_pwm_pulse(65535, 100), 65535u);  // 65536 held at 65535, not 0
    EXPECT_EQ(chip_pwm_pulse(65535, 50), 32768u);
}

TEST(ChipRates, CanBitRateTable) {
    const struct {
        u32 asked, rate;
    } cases[] = {
        {125000, 125000},
        {300000, 250000},
        {50000, 100000},
        {2000000, 1000000},
        {0, 100000},
        {124999, 100000},
        {499999, 250000},
        {500000, 500000},
        {999999, 500000},
        {1000000, 1000000},
    };
    for (const auto& c : cases) EXPECT_EQ(chip_can_timing_for(c.asked)->rate, c.rate) << c.asked;
    // Each row's quanta give its rate exactly from the 36 MHz CAN clock.
    for (const auto& t : chip_can_timings)
        EXPECT_EQ(u32(CHIP_CAN_HZ) / (t.prescaler * (1u + t.bs1_tq + t.bs2_tq)), t.rate);
}

TEST(ChipRates, AdcTriggerTimer) {
    const struct {
        u32 asked, prescaler, period, rate;
    } cases[] = {
        {1000, 1, 36000, 1000},
        {7, 156, 65514, 7},
        {1, 1098, 65514, 1},
        {100000, 0, 720, 100000},
        {642857, 0, 112, 642857},    // the converter's fastest
        {72000000, 0, 112, 642857},  // faster requests get it
        {0xFFFFFFFF, 0, 112, 642857},
    };
    for (const auto& c : cases) {
        const chip_adc_clock a = chip_adc_clock_for(CHIP_TIMER_HZ, c.asked);
        EXPECT_EQ(a.prescaler, c.prescaler) << c.asked;
        EXPECT_EQ(a.period, c.period) << c.asked;
        EXPECT_EQ(a.rate, c.rate) << c.asked;
    }
    EXPECT_EQ(chip_adc_clock_for(CHIP_TIMER_HZ, 0).rate, 0u);
    for (unsigned id = 0; id < 5; id++) EXPECT_EQ(chip_adc_timer_ok(id), id == 2 ? 1 : 0) << id;
    EXPECT_EQ(u32(CHIP_ADC_HZ), 9000000u);
    EXPECT_EQ(chip_adc_max_rate(CHIP_ADC_HZ, 1), 642857u);  // 14 cycles at 9 MHz
    EXPECT_EQ(chip_adc_max_rate(CHIP_ADC_HZ, 4), 160714u);
}

TEST(ChipRates, UartBaudDivisor) {
    const struct {
        unsigned id;
        u32 asked, brr, baud;
    } cases[] = {
        {1, 57600, 625, 57600},  // the console: 36 MHz / 57600 = 625
        {0, 115200, 625, 115200},
        {0, 9600, 7500, 9600},
        {1, 9600, 3750, 9600},
        {1, 500, 0xFFFF, 549},       // slower than the divisor reaches
        {1, 10000000, 16, 2250000},  // faster than 16x oversampling allows
    };
    for (const auto& c : cases) {
        const chip_uart_baud b = chip_uart_baud_for(chip_uart_bus_hz(c.id), c.asked);
        EXPECT_EQ(b.brr, c.brr) << c.id << " " << c.asked;
        EXPECT_EQ(b.baud, c.baud) << c.id << " " << c.asked;
    }
    EXPECT_EQ(chip_uart_baud_for(CHIP_APB1_HZ, 0).baud, 0u);
}

TEST(ChipRates, Intlog2) {
    const u32 in[] = {0, 1, 2, 3, 4, 5, 72, 0xFFFFFFFF};
    const unsigned out[] = {0, 0, 1, 1, 2, 2, 6, 31};
    for (unsigned i = 0; i < 8; i++) EXPECT_EQ(chip_intlog2(in[i]), out[i]) << in[i];
}

}  // namespace
