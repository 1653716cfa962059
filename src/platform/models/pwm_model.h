// A chip-less model of the board's four PWM channels: one shared timer
// (prescaler 0, a 16-bit period register, so one frequency for all four),
// a compare value and an output enable per channel. The arithmetic is the
// chip's (chip_rates.h), so every port answers with the rates the firmware
// gets. Ports without PWM hardware carry out the platform's PWM operations
// on it; tests read the signal through the port's control interface.
#pragma once
#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PWM_MODEL_CHANNELS = 4 };

// The timer as it leaves reset: period register 65535, every compare 0,
// every output off.
void pwm_model_reset(void);

// platform_pwm_setup and platform_pwm_op. A frequency of 0 is refused: the
// timer keeps its period and the current frequency is returned.
u32 pwm_model_setup(unsigned id, u32 frequency, unsigned duty);
u32 pwm_model_op(unsigned id, int op, u32 data);

// The signal: frequency in Hz, counts per period, the compare value (high
// counts per period) and whether the channel's output is enabled.
u32 pwm_model_frequency(void);
u32 pwm_model_period_counts(void);
u32 pwm_model_pulse(unsigned id);
int pwm_model_enabled(unsigned id);

#ifdef __cplusplus
}
#endif
