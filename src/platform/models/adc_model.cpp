// ADC model: input values and the timing of conversion sequences; the
// sequence itself (which channel at which position) is the engine's.
#include <stdlib.h>
#include "adc_model.h"
#include "model_trace.h"
#include "kivo_adc.h"
#include "../chip_rates.h"

namespace {

struct Input {
    u16 value;
    u16 len;  // 0: constant value
    u16 pos;
    u16* seq;  // len values on the heap
    u32 conversions;
};

Input inputs[ADC_MODEL_CHANNELS];

u32 rate;         // triggers per second, 0 when software-started
u64 period_ns;    // between triggers
u64 next_ns;      // end of the sequence in progress
bool converting;  // a sequence is in progress

// Sequences completed in one call at most: a caller that was away longer
// finds the buffers holding the newest samples, as after overruns.
constexpr unsigned MAX_PER_RUN = 1024;

// One channel: 1.5 sample cycles + 12.5 conversion cycles at the ADC clock.
u64 sequence_ns(unsigned len) {
    if (len == 0) len = 1;
    return u64(CHIP_ADC_SAMPLE_HALF_CYCLES + CHIP_ADC_CONVERT_HALF_CYCLES) * len * 1000000000ull / (2ull * CHIP_ADC_HZ);
}

u16 convert(unsigned ch) {
    Input& in = inputs[ch];
    in.conversions++;
    u16 v = in.value;
    if (in.len) {
        v = in.seq[in.pos];
        in.pos = u16((in.pos + 1) % in.len);
    }
    if (model_trace) model_trace->adc(ch, v);
    return v;
}

}  // namespace

extern "C" {

void adc_model_reset(void) {
    for (Input& in : inputs) {
        free(in.seq);
        in = Input{};
    }
    rate = 0;
    period_ns = 0;
    next_ns = 0;
    converting = false;
}

int adc_model_check_timer_id(unsigned timer_id) { return chip_adc_timer_ok(timer_id); }

u32 adc_model_setclock(u32 frequency, u64 now_ns) {
    kivo_adc_dev_state* d = adc_get_dev_state(0);
    if (frequency == 0) {
        d->clocked = 0;
        rate = 0;
        return 0;
    }
    const chip_adc_clock c = chip_adc_clock_for(CHIP_TIMER_HZ, frequency);
    d->clocked = 1;
    rate = c.rate;
    period_ns = rate ? 1000000000ull / rate : 0;
    next_ns = now_ns + period_ns;
    return c.rate;
}

int adc_model_start_sequence(u64 now_ns) {
    kivo_adc_dev_state* d = adc_get_dev_state(0);
    if (d->running) return PLATFORM_OK;
    adc_update_dev_sequence(0);
    d->running = 1;
    converting = true;
    next_ns = now_ns + (d->clocked ? period_ns : sequence_ns(d->seq_len));
    return PLATFORM_OK;
}

int adc_model_update_sequence(void) { return PLATFORM_OK; }

void adc_model_stop(unsigned id) {
    kivo_adc_dev_state* d = adc_get_dev_state(0);
    kivo_adc_ch_state* s = adc_get_ch_state(id);
    const int prev = platform_cpu_set_global_interrupts(0);
    if (s) s->op_pending = 0;  // no records: no channel was ever set up
    d->ch_active = d->ch_active & ~(1u << id);
    if (d->ch_active == 0) {
        d->running = 0;
        converting = false;
    }
    platform_cpu_set_global_interrupts(prev);
}

int adc_model_due(u64 now_ns) {
    const kivo_adc_dev_state* d = adc_get_dev_state(0);
    return converting && d->running && now_ns >= next_ns ? 1 : 0;
}

u64 adc_model_wait_ns(u64 now_ns) {
    if (!converting || !adc_get_dev_state(0)->running) return ~0ull;
    return now_ns >= next_ns ? 0 : next_ns - now_ns;
}

void adc_model_run(u64 now_ns) {
    kivo_adc_dev_state* d = adc_get_dev_state(0);
    for (unsigned n = 0; n < MAX_PER_RUN && adc_model_due(now_ns); n++) {
        const bool clocked = d->clocked;
        for (unsigned p = 0; p < d->seq_len; p++) {
            const kivo_adc_ch_state* s = d->ch_state[p];
            if (s) d->sample_buf[p] = convert(s->id);
        }
        const int restart = adc_end_of_sequence();
        if (!d->running) {
            converting = false;
            return;
        }
        // The next sequence starts on the next trigger, or at once by
        // software; the engine tells which (and starts none itself).
        if (clocked && d->clocked)
            next_ns += period_ns;
        else if (restart)
            next_ns += sequence_ns(d->seq_len);
        else
            converting = false;
    }
    if (adc_model_due(now_ns)) next_ns = now_ns;  // overrun: resume from now
}

int adc_model_set_value(unsigned ch, u16 value) {
    if (ch >= ADC_MODEL_CHANNELS) return -1;
    const int prev = platform_cpu_set_global_interrupts(0);
    inputs[ch].value = u16(value & 0xFFF);
    inputs[ch].len = 0;
    platform_cpu_set_global_interrupts(prev);
    return 0;
}

int adc_model_set_sequence(unsigned ch, const u16* values, unsigned n) {
    if (ch >= ADC_MODEL_CHANNELS || n == 0 || n > ADC_MODEL_SEQUENCE_MAX || !values) return -1;
    u16* seq = static_cast<u16*>(malloc(n * sizeof(u16)));
    if (!seq) return -1;
    for (unsigned i = 0; i < n; i++) seq[i] = u16(values[i] & 0xFFF);
    Input& in = inputs[ch];
    // The conversion interrupt reads the sequence: swap it with interrupts off.
    const int prev = platform_cpu_set_global_interrupts(0);
    u16* old = in.seq;
    in.seq = seq;
    in.len = u16(n);
    in.pos = 0;
    platform_cpu_set_global_interrupts(prev);
    free(old);
    return 0;
}

u32 adc_model_conversions(unsigned ch) { return ch < ADC_MODEL_CHANNELS ? inputs[ch].conversions : 0; }

u32 adc_model_rate(void) { return rate; }

}  // extern "C"
