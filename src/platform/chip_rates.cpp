// Clock arithmetic of the STM32F103ZE (see chip_rates.h).
#include "chip_rates.h"

namespace {

constexpr u32 DIVISOR_MAX = 65536;  // a 16-bit prescaler or period divides by 1 to 65536

// The divisor d in [1, 65536] whose rate base / d lies nearest to rate
// (rate > 0); ties go to the faster rate, the smaller divisor.
u32 nearest_divisor(u32 base, u32 rate) {
    if (rate >= base) return 1;
    const u32 d = base / rate;  // base / d >= rate > base / (d + 1)
    if (d >= DIVISOR_MAX) return DIVISOR_MAX;
    // base/d - rate <= rate - base/(d+1), multiplied by d(d+1) to stay exact:
    // 2 rate d (d+1) >= base (2d + 1).
    const u64 lhs = 2ull * rate * d * (d + 1);
    const u64 rhs = u64(base) * (2ull * d + 1);
    return lhs >= rhs ? d : d + 1;
}

template <typename T>
constexpr T clamp(T v, T lo, T hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

extern "C" {

unsigned chip_intlog2(u32 v) {
    unsigned n = 0;
    while (v > 1) {
        v >>= 1;
        n++;
    }
    return n;
}

// ---- Timers -----------------------------------------------------------------

chip_timer_clock chip_timer_clock_for(u32 timer_hz, u32 rate) {
    if (rate == 0 || timer_hz == 0) return {0, 0};
    const u32 d = nearest_divisor(timer_hz, rate);
    return {d - 1, timer_hz / d};
}

u32 chip_timer_rate(u32 timer_hz, u32 prescaler) { return timer_hz / ((prescaler & CHIP_TIMER_PRESCALER_MAX) + 1); }

// ---- SPI ----------------------------------------------------------------------

u32 chip_spi_bus_hz(unsigned id) { return id == 0 ? CHIP_APB2_HZ : CHIP_APB1_HZ; }

chip_spi_clock chip_spi_clock_for(u32 bus_hz, u32 clock) {
    if (clock == 0 || bus_hz == 0) return {0, 0};
    u32 index = clock > bus_hz ? 0 : chip_intlog2(bus_hz / clock);
    while (index < CHIP_SPI_PRESCALER_MAX_INDEX && (bus_hz >> (index + 1)) > CHIP_SPI_MAX_HZ) index++;
    if (index > CHIP_SPI_PRESCALER_MAX_INDEX) index = CHIP_SPI_PRESCALER_MAX_INDEX;
    return {index, bus_hz >> (index + 1)};
}

// ---- PWM ----------------------------------------------------------------------

chip_pwm_clock chip_pwm_clock_for(u32 timer_hz, u32 freq) {
    if (freq == 0 || timer_hz == 0) return {0, 0};
    const u32 counts = clamp<u32>(timer_hz / freq, 2, DIVISOR_MAX);
    return {counts - 1, timer_hz / counts};
}

u32 chip_pwm_rate(u32 timer_hz, u32 prescaler, u32 period) {
    return chip_timer_rate(timer_hz, prescaler) / ((period & 0xFFFF) + 1);
}

u32 chip_pwm_pulse(u32 period, unsigned duty) {
    if (duty > 100) duty = 100;
    const u64 pulse = u64(duty) * ((period & 0xFFFF) + 1) / 100;
    return pulse > 0xFFFF ? 0xFFFF : u32(pulse);
}

// ---- CAN ----------------------------------------------------------------------

// 36 MHz / (prescaler x (1 + bs1 + bs2)): 20 x 18, 16 x 18, 8 x 18, 6 x 12 and
// 4 x 9 quanta, sample points at 10/18, 10/18, 10/18, 8/12 and 6/9.
const chip_can_timing chip_can_timings[CHIP_CAN_RATES] = {
    {100000, 20, 9, 8, 1},
    {125000, 16, 9, 8, 1},
    {250000, 8, 9, 8, 1},
    {500000, 6, 7, 4, 1},
    {1000000, 4, 5, 3, 1},
};

const chip_can_timing* chip_can_timing_for(u32 bitrate) {
    unsigned i = CHIP_CAN_RATES - 1;
    while (i > 0 && chip_can_timings[i].rate > bitrate) i--;
    return &chip_can_timings[i];
}

// ---- ADC ----------------------------------------------------------------------

int chip_adc_timer_ok(unsigned timer_id) { return timer_id == 2 ? 1 : 0; }

chip_adc_clock chip_adc_clock_for(u32 timer_hz, u32 freq) {
    if (freq == 0 || timer_hz == 0) return {0, 0, 0};
    const u32 fastest = chip_adc_max_rate(CHIP_ADC_HZ, 1);
    if (freq > fastest) freq = fastest;
    const u32 ticks = timer_hz / freq;
    const u32 prescaler = ticks / DIVISOR_MAX;  // at most 72 MHz / 65536 = 1098
    u32 period = ticks / (prescaler + 1);
    if (period < 2) period = 2;
    return {prescaler, period, timer_hz / (prescaler + 1) / period};
}

u32 chip_adc_max_rate(u32 adc_hz, unsigned seq_len) {
    if (seq_len == 0) seq_len = 1;
    const u64 half_cycles = u64(CHIP_ADC_SAMPLE_HALF_CYCLES + CHIP_ADC_CONVERT_HALF_CYCLES) * seq_len;
    return u32(2ull * adc_hz / half_cycles);
}

// ---- UART ---------------------------------------------------------------------

u32 chip_uart_bus_hz(unsigned id) { return id == 0 ? CHIP_APB2_HZ : CHIP_APB1_HZ; }

chip_uart_baud chip_uart_baud_for(u32 bus_hz, u32 baud) {
    if (baud == 0 || bus_hz == 0) return {0, 0};
    const u64 brr = clamp<u64>((u64(bus_hz) + baud / 2) / baud, 16, 0xFFFF);
    return {u32(brr), u32(bus_hz / brr)};
}

}  // extern "C"
