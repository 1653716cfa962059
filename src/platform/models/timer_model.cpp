// Hardware timers as counters derived from a time base.
#include "timer_model.h"

extern "C" {

u32 timer_model_nearest_divisor(u32 base_hz, u32 rate) {
    if (rate == 0) return TIMER_MODEL_MAX_DIVISOR;
    if (rate >= base_hz) return 1;
    const u32 d = base_hz / rate;  // base/d >= rate > base/(d+1)
    // From here d is at least 1, and this cap keeps d + 1 within the 16-bit prescaler's range.
    if (d >= TIMER_MODEL_MAX_DIVISOR) return TIMER_MODEL_MAX_DIVISOR;
    // base/d - rate <= rate - base/(d+1), scaled by d(d+1) to stay exact.
    const u64 twice_rate = 2ull * rate * d * (d + 1);
    // With base_hz 10 and rate 4, d is 2 and the test compares 48 with 50, so 3 wins: 3.33 lies
    // nearer to 4 than 5 does.
    return twice_rate >= static_cast<u64>(base_hz) * (2 * d + 1) ? d : d + 1;
}

void timer_model_init(timer_model* t, u32 base_hz, u32 rate, u64 now) {
    t->divisor = timer_model_nearest_divisor(base_hz, rate);
    t->base = now;
}

// Needs a non-zero divisor, so timer_model_init must have run on t first.
timer_data_type timer_model_op(timer_model* t, unsigned id, u32 base_hz, u64 now, int op, u32 data) {
    switch (op) {
    case PLATFORM_TIMER_OP_START: t->base = now; return 0;
    // Reading leaves base alone; the mask makes the wrap, so 70000 elapsed counts read as 4464.
    case PLATFORM_TIMER_OP_READ: return static_cast<timer_data_type>(((now - t->base) / t->divisor) & 0xFFFF);
    case PLATFORM_TIMER_OP_SET_CLOCK: timer_model_init(t, base_hz, data, now); return base_hz / t->divisor;
    case PLATFORM_TIMER_OP_GET_CLOCK: return base_hz / t->divisor;
    case PLATFORM_TIMER_OP_GET_MAX_DELAY: return platform_timer_get_diff_us(id, 0, 0xFFFF);
    case PLATFORM_TIMER_OP_GET_MIN_DELAY: return platform_timer_get_diff_us(id, 0, 1);
    default: return 0;
    }
}

u64 timer_model_start_delay(timer_model* t, u32 base_hz, u64 now, u32 delay_us) {
    // Widened before multiplying: 5000000 us at 1 MHz gives 5000000000000, beyond 32 bits.
    const u64 counts = static_cast<u64>(delay_us) * (base_hz / t->divisor) / 1000000ull;
    t->base = now;
    return now + counts * t->divisor;
}
}
