// A chip-less model of the interface's hardware timers: 16-bit up-counters
// clocked from a free-running time base through a divisor of 1 to 65536
// (a 16-bit prescaler). Ports without such timers of their own (the host,
// QEMU) keep one record per timer and feed the model their time base.
#pragma once
#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    u32 divisor;  // time-base ticks per count, 1 to 65536
    u64 base;     // time-base instant of the counter's last clear
} timer_model;

enum { TIMER_MODEL_MAX_DIVISOR = 65536 };

// The divisor whose rate base_hz / divisor lies nearest to rate (ties go
// to the faster rate); a rate of 0 asks for the slowest.
u32 timer_model_nearest_divisor(u32 base_hz, u32 rate);

// Sets the timer to rate (as near as the divisor allows) and clears it.
void timer_model_init(timer_model* t, u32 base_hz, u32 rate, u64 now);

// One timer operation of the platform interface on timer id, at time-base
// instant now. A new clock restarts the counter, as reprogramming the
// prescaler of a real timer does.
timer_data_type timer_model_op(timer_model* t, unsigned id, u32 base_hz, u64 now, int op, u32 data);

// Clears the counter at now and returns the time-base instant at which it
// reaches delay_us worth of counts. Followed on the full time base, past the
// 16-bit wrap, so a delay longer than the counter's range still ends.
u64 timer_model_start_delay(timer_model* t, u32 base_hz, u64 now, u32 delay_us);

#ifdef __cplusplus
}
#endif
