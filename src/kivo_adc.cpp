// ADC sampling engine, hardware-independent: channel and converter records,
// the conversion sequence (always the active channels in ascending order),
// per-channel circular buffers of u16 samples, moving-average smoothing over
// a power-of-two window, and platform_adc_op on top of it all.
//
// Two contexts share the records: Lua code and the back end's
// conversion-complete interrupt (adc_end_of_sequence). The interrupt only
// writes buffers, flags and sums; everything that rebuilds the sequence or
// arms a channel runs with interrupts disabled and restores the previous
// state on every path.
//
// The channel records come into being with the first request that needs
// them (a sampling set-up, smoothing, blocking or free-running mode), all
// sixteen at once with their start-up settings and buffers; until then
// every channel reads as idle with nothing buffered, and a board that never
// samples keeps their RAM. The converter record stays static: its
// sample_buf is the DMA target from start-up on.
#include <stdlib.h>
#include "buf.h"
#include "kivo_adc.h"

namespace {

kivo_adc_ch_state* adc_ch_state;  // NUM_ADC records, or null before the first need
kivo_adc_dev_state adc_dev_state;

inline u32 ch_bit(unsigned id) { return 1u << id; }

// Interrupts off; returns the state to hand back to irq_restore.
inline int irq_off() { return platform_cpu_set_global_interrupts(0); }
inline void irq_restore(int prev) { platform_cpu_set_global_interrupts(prev); }

// The oldest buffered sample, 0 when the buffer is empty.
u16 buffered_sample(unsigned id) {
    u16 v = 0;
    buf_read(BUF_ID_ADC, id, reinterpret_cast<t_buf_data*>(&v));
    return v;
}

// The channel's next raw sample: the fresh converter result first, else the
// oldest buffered one.
u16 take_raw(kivo_adc_ch_state* s) {
    if (s->value_fresh) {
        const u16 v = *s->value_ptr;
        s->value_fresh = 0;
        return v;
    }
    return buffered_sample(s->id);
}

// The start-up settings of one channel's record and buffer.
void reset_channel(kivo_adc_ch_state* s, unsigned id) {
    s->logsmoothlen = 0;
    s->op_pending = 0;
    s->id = id;
    s->blocking = 1;
    s->smooth_ready = 0;
    s->reqsamples = 0;
    s->freerunning = 0;
    s->smoothidx = 0;
    s->smoothsum = 0;
    buf_set(BUF_ID_ADC, id, BUF_SIZE_2, BUF_DSIZE_U16);
}

// The records, made on first need; null when the heap has no room. They
// are published only once filled (no channel is active before, so the
// interrupt reaches none of them meanwhile).
kivo_adc_ch_state* channels() {
    if (!adc_ch_state) {
        void* p = calloc(NUM_ADC, sizeof(kivo_adc_ch_state));
        if (!p) return nullptr;
        kivo_adc_ch_state* all = static_cast<kivo_adc_ch_state*>(p);
        for (unsigned id = 0; id < NUM_ADC; id++) reset_channel(&all[id], id);
        adc_ch_state = all;
    }
    return adc_ch_state;
}

}  // namespace

extern "C" {

unsigned adc_intlog2(u32 v) {
    unsigned r = 0;
    while (v > 1) {
        v >>= 1;
        r++;
    }
    return r;
}

kivo_adc_ch_state* adc_get_ch_state(unsigned id) { return adc_ch_state ? &adc_ch_state[id] : nullptr; }

kivo_adc_dev_state* adc_get_dev_state(unsigned) { return &adc_dev_state; }

void adc_init_dev_state(unsigned) {
    kivo_adc_dev_state& d = adc_dev_state;
    d.seq_id = 0;
    d.running = 0;
    d.ch_active = 0;
    d.last_ch_active = 0;
    d.force_reseq = 0;
    d.skip_cycle = 0;
}

void adc_init_ch_state(unsigned id) {
    adc_dev_state.ch_active = adc_dev_state.ch_active & ~ch_bit(id);
    if (adc_ch_state) reset_channel(&adc_ch_state[id], id);
    platform_adc_setclock(id, 0);
}

int adc_setup_channel(unsigned id, u8 logcount) {
    if (!channels()) return PLATFORM_ERR;
    kivo_adc_ch_state* s = &adc_ch_state[id];
    const int prev = irq_off();
    if (buf_get_size(BUF_ID_ADC, id) != (1u << logcount)) {
        const int r = buf_set(BUF_ID_ADC, id, logcount, BUF_DSIZE_U16);
        if (r != PLATFORM_OK || !buf_is_enabled(BUF_ID_ADC, id)) {
            irq_restore(prev);
            return r != PLATFORM_OK ? r : PLATFORM_ERR;
        }
        buf_flush(BUF_ID_ADC, id);
    }
    s->reqsamples = u16(1u << logcount);
    s->op_pending = 1;
    adc_dev_state.ch_active = adc_dev_state.ch_active | ch_bit(id);
    irq_restore(prev);
    return PLATFORM_OK;
}

// Rebuilds the sequence from ch_active. A fresh sample in a slot must not
// be lost when the slots are handed out again: a channel that keeps its
// place in the sequence gets its value moved to its new slot, and one that
// leaves the sequence (its request satisfied) has the value put into its
// own buffer, where the reader finds it.
void adc_update_dev_sequence(unsigned) {
    kivo_adc_dev_state& d = adc_dev_state;
    const kivo_adc_ch_state* current = d.seq_ctr < d.seq_len ? d.ch_state[d.seq_ctr] : nullptr;
    if (d.ch_active == d.last_ch_active && !d.force_reseq) return;

    const int prev = irq_off();
    u16 kept[NUM_ADC];
    u32 fresh = 0;
    for (unsigned p = 0; p < d.seq_len; p++) {
        kivo_adc_ch_state* s = d.ch_state[p];
        if (!s || !s->value_fresh) continue;
        kept[s->id] = *s->value_ptr;
        fresh |= ch_bit(s->id);
    }
    unsigned pos = 0, remembered = 0;
    const u32 active = d.ch_active;
    for (unsigned id = 0; id < NUM_ADC && adc_ch_state; id++) {
        kivo_adc_ch_state* s = &adc_ch_state[id];
        if (!(active & ch_bit(id))) {
            if (fresh & ch_bit(id)) {
                buf_write(BUF_ID_ADC, id, reinterpret_cast<const t_buf_data*>(&kept[id]));
                s->value_fresh = 0;
            }
            continue;
        }
        d.ch_state[pos] = s;
        s->value_ptr = &d.sample_buf[pos];
        if (fresh & ch_bit(id)) {
            d.sample_buf[pos] = kept[id];
            s->value_fresh = 1;
        } else {
            s->value_fresh = 0;
        }
        if (s == current) remembered = pos;
        pos++;
    }
    d.seq_len = u8(pos);
    for (unsigned p = pos; p < NUM_ADC; p++) d.ch_state[p] = nullptr;
    d.seq_ctr = 0;
    platform_adc_update_sequence();
    d.last_ch_active = active;
    d.seq_ctr = u8(remembered);
    d.force_reseq = 0;
    irq_restore(prev);
}

void adc_flush_smoothing(unsigned id) {
    if (!adc_ch_state) return;
    kivo_adc_ch_state* s = &adc_ch_state[id];
    s->smoothidx = 0;
    s->smoothsum = 0;
    s->smooth_ready = 0;
    if (s->logsmoothlen && s->smoothbuf)
        for (unsigned i = 0; i < (1u << s->logsmoothlen); i++) s->smoothbuf[i] = 0;
}

int adc_update_smoothing(unsigned id, u8 loglen) {
    if (!channels()) return PLATFORM_ERR;
    kivo_adc_ch_state* s = &adc_ch_state[id];
    if (s->op_pending) platform_adc_stop(id);
    if (loglen != s->logsmoothlen) {
        const int prev = irq_off();
        void* p = realloc(s->smoothbuf, sizeof(u16) << loglen);
        if (!p) {
            // Keep no half-made window: the channel goes on unsmoothed.
            free(s->smoothbuf);
            s->smoothbuf = nullptr;
            s->smoothsum = 0;
            s->logsmoothlen = 0;
            s->smooth_ready = 0;
            s->smoothidx = 0;
            irq_restore(prev);
            if (loglen != 0) return PLATFORM_ERR;
        } else {
            s->smoothbuf = static_cast<u16*>(p);
            s->logsmoothlen = loglen;
            irq_restore(prev);
        }
    }
    const int prev = irq_off();
    adc_flush_smoothing(id);
    buf_flush(BUF_ID_ADC, id);
    irq_restore(prev);
    return PLATFORM_OK;
}

// Moves one raw sample into the window. After a flush the window holds
// zeros; it becomes ready when the (N+1)-th sample wraps the index, so the
// first delivered mean already averages N real samples.
void adc_smooth_data(unsigned id) {
    kivo_adc_ch_state* s = &adc_ch_state[id];
    const unsigned n = 1u << s->logsmoothlen;
    if (s->smoothidx == n) {
        s->smoothidx = 0;
        s->smooth_ready = 1;
    }
    const unsigned i = s->smoothidx;
    s->smoothsum = s->smoothsum - s->smoothbuf[i];
    const u16 v = take_raw(s);
    s->smoothbuf[i] = v;
    s->smoothsum = s->smoothsum + v;
    s->smoothidx = u16(i + 1);
}

u16 adc_samples_requested(unsigned id) { return adc_ch_state ? adc_ch_state[id].reqsamples : 0; }

u16 adc_samples_available(unsigned id) {
    const unsigned n = buf_get_count(BUF_ID_ADC, id);
    if (n) return u16(n);
    return adc_ch_state && adc_ch_state[id].value_fresh ? 1 : 0;
}

u16 adc_wait_samples(unsigned id, unsigned samples) {
    if (!adc_ch_state) return 0;  // nothing was ever requested
    kivo_adc_ch_state* s = &adc_ch_state[id];
    if (adc_samples_available(id) < samples && s->blocking) {
        while (s->op_pending && adc_samples_available(id) < samples) platform_idle();
    }
    return adc_samples_available(id);
}

u16 adc_get_processed_sample(unsigned id) {
    if (!adc_samples_available(id)) return 0;
    kivo_adc_ch_state* s = &adc_ch_state[id];  // samples come only with the records
    if (!s->logsmoothlen) {
        const int prev = irq_off();
        const u16 v = take_raw(s);
        if (s->reqsamples > 0) s->reqsamples = u16(s->reqsamples - 1);
        irq_restore(prev);
        return v;
    }
    if (!s->smooth_ready) return 0;
    const int prev = irq_off();
    adc_smooth_data(id);
    if (s->reqsamples > 0) s->reqsamples = u16(s->reqsamples - 1);
    const u16 v = u16(s->smoothsum >> s->logsmoothlen);
    irq_restore(prev);
    return v;
}

int adc_end_of_sequence(void) {
    kivo_adc_dev_state& d = adc_dev_state;
    d.seq_ctr = 0;
    while (d.seq_ctr < d.seq_len) {
        kivo_adc_ch_state* s = d.ch_state[d.seq_ctr];
        d.seq_ctr = u8(d.seq_ctr + 1);
        if (!s) continue;
        s->value_fresh = 1;
        if (s->logsmoothlen && !s->smooth_ready) {
            adc_smooth_data(s->id);
        } else if (s->reqsamples > 1) {
            buf_write(BUF_ID_ADC, s->id, reinterpret_cast<const t_buf_data*>(const_cast<const u16*>(s->value_ptr)));
            s->value_fresh = 0;
        }
        if (adc_samples_available(s->id) >= s->reqsamples && !s->freerunning) platform_adc_stop(s->id);
    }
    d.seq_ctr = 0;
    if (d.running) adc_update_dev_sequence(0);
    return d.running && !d.clocked ? 1 : 0;
}

// ---- platform_adc_op over the engine ----------------------------------------

u32 platform_adc_op(unsigned id, int op, u32 data) {
    switch (op) {
    case PLATFORM_ADC_GET_MAXVAL: return ADC_MAX_VALUE;
    case PLATFORM_ADC_SET_SMOOTHING: return u32(adc_update_smoothing(id, u8(adc_intlog2(data))));
    case PLATFORM_ADC_SET_BLOCKING:
        if (channels()) adc_ch_state[id].blocking = data & 1;
        return 0;
    case PLATFORM_ADC_SET_FREERUNNING:
        if (channels()) adc_ch_state[id].freerunning = data & 1;
        return 0;
    case PLATFORM_ADC_IS_DONE: return adc_ch_state && adc_ch_state[id].op_pending ? 0 : 1;
    case PLATFORM_ADC_OP_SET_TIMER:
        if (data != adc_dev_state.timer_id) adc_dev_state.running = 0;
        platform_adc_stop(id);
        adc_dev_state.timer_id = data;
        return 0;
    case PLATFORM_ADC_OP_SET_CLOCK: return platform_adc_setclock(id, data);
    default: return 0;
    }
}

}  // extern "C"
