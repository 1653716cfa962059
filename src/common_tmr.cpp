// Timers of the platform interface: identifiers 0 to 4 are the port's
// hardware timers, 32 to 35 the virtual timers kept here on the 10 Hz
// system tick.
#include <stdio.h>
#include "platform.h"

extern "C" {

// Shared with the tick interrupt. Only the tick handler writes the counters;
// the main thread writes vtmr_reset_idx only while it is -1 and then waits
// for the handler to put -1 back. Each access is one aligned load or store.
volatile u32 vtmr_counters[NUM_VTIMER];
volatile s8 vtmr_reset_idx = -1;

}  // extern "C"

namespace {

constexpr u32 VTMR_FREQ_HZ = 10;
constexpr u32 US_PER_S = 1000000;

// Hardware counters are 16 bits wide as seen through the interface.
constexpr u32 HW_TIMER_MAX_COUNT = 0xFFFF;
constexpr u32 HW_DELAY_PIECE = 0x8000;

// Microseconds that cover at least `counts` counts at freq Hz.
inline u32 counts_to_us(u64 counts, u32 freq) { return u32((counts * US_PER_S + freq - 1) / freq); }

inline bool is_virtual(unsigned id) {
    return id >= VTMR_FIRST_ID && id - unsigned(VTMR_FIRST_ID) < unsigned(NUM_VTIMER);
}
inline bool is_hardware(unsigned id) { return id < NUM_TIMER; }

// Completes at the next tick, so the counter starts from 0 at a tick edge.
// With interrupts disabled this never returns (callers must not do that).
void vtmr_reset_timer(unsigned id) {
    vtmr_reset_idx = s8(id - VTMR_FIRST_ID);
    while (vtmr_reset_idx != -1) platform_idle();
}

timer_data_type vtmr_op(unsigned id, int op) {
    switch (op) {
    case PLATFORM_TIMER_OP_START: vtmr_reset_timer(id); return 0;
    case PLATFORM_TIMER_OP_READ: return vtmr_counters[id - VTMR_FIRST_ID];
    case PLATFORM_TIMER_OP_SET_CLOCK:  // the tick rate is fixed
    case PLATFORM_TIMER_OP_GET_CLOCK: return VTMR_FREQ_HZ;
    case PLATFORM_TIMER_OP_GET_MAX_DELAY: return platform_timer_get_diff_us(id, 0, 0xFFFFFFFF);
    case PLATFORM_TIMER_OP_GET_MIN_DELAY: return platform_timer_get_diff_us(id, 0, 1);
    default: return 0;
    }
}

}  // namespace

extern "C" {

int platform_timer_exists(unsigned id) { return is_hardware(id) || is_virtual(id) ? 1 : 0; }

// Tick hook, interrupt context, ten times a second.
void cmn_virtual_timer_cb(void) {
    for (unsigned i = 0; i < NUM_VTIMER; i++) vtmr_counters[i] = vtmr_counters[i] + 1;
    const s8 idx = vtmr_reset_idx;
    if (idx != -1) {
        vtmr_counters[unsigned(idx)] = 0;
        vtmr_reset_idx = -1;
    }
}

// Identifiers of no timer answer 0 rather than reach past the counters or
// hand the port an identifier it has no timer for.
timer_data_type platform_timer_op(unsigned id, int op, timer_data_type data) {
    if (is_virtual(id)) return vtmr_op(id, op);
    if (is_hardware(id)) return platform_s_timer_op(id, op, data);
    return 0;
}

// The distance between two counter values, whichever came first; a wrap
// between the two readings is not accounted for. The product is formed in
// 64 bits and the result cut to 32 (the virtual timers' maximum delay, 2^32 - 1
// ticks of 100 ms, comes out as 2^32 - 100000).
u32 platform_timer_get_diff_us(unsigned id, timer_data_type end, timer_data_type start) {
    const u32 freq = platform_timer_op(id, PLATFORM_TIMER_OP_GET_CLOCK, 0);
    if (freq == 0) return 0;
    if (start < end) {
        const timer_data_type t = start;
        start = end;
        end = t;
    }
    return u32(u64(start - end) * US_PER_S / freq);
}

// Busy-waits for at least delay_us.
//
// A hardware counter that has to reach a target beyond its 16-bit range
// would never get there. A longer delay is counted out in the port's delays
// of HW_DELAY_PIECE counts each, then the remainder: the total is the same
// number of counts a single delay would wait (delay_us x clock / 10^6,
// rounded down). Each piece is converted to microseconds rounding up, so the
// port's rounding down gives back at least the counts meant; keeping pieces
// at half the range leaves the port's "counter reaches final" wait a wide
// window and never depends on catching the one count before the wrap.
void platform_timer_delay(unsigned id, u32 delay_us) {
    if (is_virtual(id)) {
        // Delays below one tick need 0 ticks: the wait is then just the reset.
        const u64 ticks = u64(delay_us) * VTMR_FREQ_HZ / US_PER_S;
        vtmr_reset_timer(id);
        while (vtmr_counters[id - VTMR_FIRST_ID] < ticks) platform_idle();
        return;
    }
    if (!is_hardware(id)) return;
    const u32 freq = platform_s_timer_op(id, PLATFORM_TIMER_OP_GET_CLOCK, 0);
    u64 counts = freq ? u64(delay_us) * freq / US_PER_S : 0;
    if (counts <= HW_TIMER_MAX_COUNT) {
        platform_s_timer_delay(id, delay_us);
        return;
    }
    while (counts > HW_DELAY_PIECE) {
        platform_s_timer_delay(id, counts_to_us(HW_DELAY_PIECE, freq));
        counts -= HW_DELAY_PIECE;
    }
    platform_s_timer_delay(id, counts_to_us(counts, freq));
}

// Lua interrupt handlers are switched off in this build; the entry point
// stays for code written against it.
int platform_timer_set_match_int(unsigned id, u32 period_us, int type) {
    (void)id;
    (void)period_us;
    (void)type;
    fputs("Timer match interrupt not available when Kivo interrupt support is not enabled.\n", stderr);
    return 0;
}

}  // extern "C"
