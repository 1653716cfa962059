// A chip-less model of the converter behind the ADC sampling engine: 16
// analog inputs, each fed a settable value or a cycled sequence of values,
// converted a sequence at a time, either back to back by software start
// (each channel takes the chip's 14 converter cycles at 9 MHz) or on the
// trigger of the pacing timer at the rate the chip's arithmetic gives. The
// model implements the back-end half of the platform's ADC operations and
// keeps time on the port's clock: the port calls adc_model_run in
// interrupt context whenever adc_model_due says a sequence has finished,
// and that runs the engine's end-of-sequence step for each one.
#pragma once
#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { ADC_MODEL_CHANNELS = 16, ADC_MODEL_SEQUENCE_MAX = 256 };

// Every input 0, nothing converting.
void adc_model_reset(void);

// Back-end operations (platform.h), at time now_ns of the port's clock.
u32 adc_model_setclock(u32 frequency, u64 now_ns);
int adc_model_check_timer_id(unsigned timer_id);
int adc_model_start_sequence(u64 now_ns);
int adc_model_update_sequence(void);
void adc_model_stop(unsigned id);

// 1 when at least one sequence has finished by now_ns.
int adc_model_due(u64 now_ns);
// Nanoseconds from now_ns until the sequence in progress ends (0 when it
// has), or ~0 when nothing converts.
u64 adc_model_wait_ns(u64 now_ns);
// Completes the sequences finished by now_ns (at most a bounded number per
// call, the rest are dropped as overruns of the chip would be); interrupt
// context.
void adc_model_run(u64 now_ns);

// Inputs: a constant 12-bit value, or a sequence of up to
// ADC_MODEL_SEQUENCE_MAX values taken one per conversion and then repeated.
// Values above 4095 are cut to 12 bits. Returns 0, or -1 for a bad channel
// or sequence length.
int adc_model_set_value(unsigned ch, u16 value);
int adc_model_set_sequence(unsigned ch, const u16* values, unsigned n);
// Conversions made of the channel since the last reset.
u32 adc_model_conversions(unsigned ch);
// The triggers per second of the pacing timer, 0 when sampling on request.
u32 adc_model_rate(void);

#ifdef __cplusplus
}
#endif
