// Clock arithmetic of the STM32F103ZE as this system programs it, shared by
// every port: the firmware writes the results into the chip's registers, the
// host and qemu ports give the same rates from their device models. Pure
// functions: no register is read or written here.
//
// Every function takes the clock that feeds the unit, so a caller states
// which bus it means. A request of 0 Hz (or 0 baud) is refused: the result's
// rate is 0 and the caller leaves the unit as it was. Any other request gets
// the nearest rate the unit can make, never a wrapped register value.
#pragma once
#include "type.h"

#ifdef __cplusplus
extern "C" {
#endif

// Clock tree after start-up: an 8 MHz crystal times 9 on the PLL; APB1 is
// divided by 2, and its timers then count at twice the bus rate, so every
// timer (TIM1 to TIM8) counts from 72 MHz.
enum {
    CHIP_HSE_HZ = 8000000,
    CHIP_SYSCLK_HZ = 72000000,
    CHIP_APB2_HZ = 72000000,
    CHIP_APB1_HZ = 36000000,
    CHIP_TIMER_HZ = 72000000,
    CHIP_CAN_HZ = CHIP_APB1_HZ,
    CHIP_ADC_PRESCALER = 8,
    CHIP_ADC_HZ = CHIP_APB2_HZ / CHIP_ADC_PRESCALER  // 9 MHz; the converter allows at most 14
};

// intlog2(v): how often v can be halved before it reaches 1 (0 for 0 and 1).
unsigned chip_intlog2(u32 v);

// ---- General-purpose timers (16-bit prescaler, 16-bit counter) -------------

enum { CHIP_TIMER_PRESCALER_MAX = 0xFFFF };

typedef struct {
    u32 prescaler;  // register value: the counter advances every prescaler + 1 input clocks
    u32 rate;       // counting rate in Hz that the prescaler gives; 0 = request refused
} chip_timer_clock;

// The prescaler whose rate timer_hz / (prescaler + 1) lies nearest to rate
// (ties go to the faster rate). Rates above timer_hz give prescaler 0, rates
// below the slowest one (1098 Hz at 72 MHz) give prescaler 65535.
chip_timer_clock chip_timer_clock_for(u32 timer_hz, u32 rate);

// The rate a prescaler register value gives.
u32 chip_timer_rate(u32 timer_hz, u32 prescaler);

// ---- SPI (bus clock divided by 2, 4, ... 256) ------------------------------

// The datasheet's fastest SPI clock (master or slave): 18 MHz.
enum { CHIP_SPI_PRESCALER_MAX_INDEX = 7, CHIP_SPI_MAX_HZ = 18000000 };

typedef struct {
    u32 index;  // prescaler index 0 to 7: the bus clock divided by 2^(index + 1)
    u32 clock;  // SPI clock in Hz; 0 = request refused
} chip_spi_clock;

// The bus clock of SPI interface 0 (APB2, 72 MHz) and 1 (APB1, 36 MHz).
u32 chip_spi_bus_hz(unsigned id);

// index = intlog2(bus_hz / clock), at most 7. The clock obtained is below
// the request and at least half of it, except that it is never above half
// the bus clock nor above CHIP_SPI_MAX_HZ (so SPI 0 on its 72 MHz bus
// divides by 4 at least), and never below 1/256 of the bus clock.
chip_spi_clock chip_spi_clock_for(u32 bus_hz, u32 clock);

// ---- PWM (one timer, prescaler 0, the period shared by all channels) -------

typedef struct {
    u32 period;  // auto-reload register: the PWM period is period + 1 counts
    u32 rate;    // PWM frequency in Hz; 0 = request refused
} chip_pwm_clock;

// period = timer_hz / freq - 1 (integer division), kept within the 16-bit
// register: below 1099 Hz (at 72 MHz) the slowest period, 65535; the
// fastest is 1 (a period of 2 counts, since an auto-reload of 0 stops the
// counter).
chip_pwm_clock chip_pwm_clock_for(u32 timer_hz, u32 freq);

// The PWM frequency of a prescaler and auto-reload register pair.
u32 chip_pwm_rate(u32 timer_hz, u32 prescaler, u32 period);

// Compare value for duty percent of a period register: duty x (period + 1)
// / 100, with duty above 100 taken as 100 and the result held at 65535 (100%
// of a 65536-count period cannot be written into 16 bits).
u32 chip_pwm_pulse(u32 period, unsigned duty);

// ---- CAN bit timing (36 MHz CAN clock) -------------------------------------

typedef struct {
    u32 rate;      // bit/s
    u8 prescaler;  // time quantum = prescaler / CAN clock
    u8 bs1_tq;     // time segment 1, in quanta (before the sample point, after sync)
    u8 bs2_tq;     // time segment 2, in quanta
    u8 sjw_tq;     // resynchronisation jump width, in quanta
} chip_can_timing;

enum { CHIP_CAN_RATES = 5 };

// 100, 125, 250, 500 and 1000 kbit/s; a bit is 1 + bs1 + bs2 quanta.
extern const chip_can_timing chip_can_timings[CHIP_CAN_RATES];

// The timing for a requested bit rate: 1 Mbit/s at or above 1000000, else
// the fastest rate of the table not above the request, and 100 kbit/s for
// anything below 125000 (0 included).
const chip_can_timing* chip_can_timing_for(u32 bitrate);

// ---- ADC -------------------------------------------------------------------

// Sample time and conversion time in half converter cycles: the shortest
// sample time, 1.5 cycles, plus the 12.5 cycles of a 12-bit conversion.
enum { CHIP_ADC_SAMPLE_HALF_CYCLES = 3, CHIP_ADC_CONVERT_HALF_CYCLES = 25 };

// The only timer whose trigger output can start the converter in this
// build's trigger table: timer 2 (TIM3).
int chip_adc_timer_ok(unsigned timer_id);

typedef struct {
    u32 prescaler;  // trigger timer's prescaler register
    u32 period;     // counts per trigger: the auto-reload register is period - 1
    u32 rate;       // triggers per second; 0 = no clock (freq 0 samples on request)
} chip_adc_clock;

// ticks = timer_hz / freq; prescaler = ticks / 65536; period = ticks /
// (prescaler + 1), at least 2 (an auto-reload of 0 stops the counter);
// rate = (timer_hz / (prescaler + 1)) / period. A freq above what the
// converter reaches (chip_adc_max_rate of one channel, 642857 Hz at 9 MHz)
// is taken as that rate: a faster trigger would be ignored by the chip.
chip_adc_clock chip_adc_clock_for(u32 timer_hz, u32 freq);

// Fastest sampling rate of a sequence of seq_len channels at adc_hz with the
// shortest sample time (a trigger that comes sooner is ignored by the chip).
u32 chip_adc_max_rate(u32 adc_hz, unsigned seq_len);

// ---- UART (16x oversampling, 12.4 fixed-point divisor) ---------------------

typedef struct {
    u32 brr;   // baud rate register: bus clock / baud, rounded, 16 to 0xFFFF
    u32 baud;  // the rate it gives; 0 = request refused
} chip_uart_baud;

// The bus clock of UART id: USART1 (UART 0) is on APB2, the others on APB1.
u32 chip_uart_bus_hz(unsigned id);

// Baud rates above bus_hz / 16 get the fastest divisor, rates below
// bus_hz / 65535 the slowest.
chip_uart_baud chip_uart_baud_for(u32 bus_hz, u32 baud);

#ifdef __cplusplus
}
#endif
