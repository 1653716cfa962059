// PENDING MERGE: weak stand-ins for modules written on other branches, so
// that the firmware links until they land: the SD card driver's 100 ms tick
// (src/kivo_mmc) and the ADC sampling engine's records and steps
// (src/kivo_adc). Each real definition overrides its stand-in; once both
// modules are merged this file and pending_adc_engine.h are deleted.
#include "buf.h"
#include "pending_adc_engine.h"
#include "platform.h"

extern "C" {

[[gnu::weak]] void disk_timerproc(void) {}

namespace {
kivo_adc_ch_state pending_ch_state[NUM_ADC];
kivo_adc_dev_state pending_dev_state;
}  // namespace

[[gnu::weak]] kivo_adc_ch_state* adc_get_ch_state(unsigned id) { return &pending_ch_state[id % NUM_ADC]; }

[[gnu::weak]] kivo_adc_dev_state* adc_get_dev_state(unsigned dev_id) {
    (void)dev_id;
    return &pending_dev_state;
}

[[gnu::weak]] void adc_init_ch_state(unsigned id) {
    kivo_adc_ch_state* s = adc_get_ch_state(id);
    s->id = id;
    s->blocking = 1;
    buf_set(BUF_ID_ADC, id, BUF_SIZE_2, BUF_DSIZE_U16);
    platform_adc_setclock(id, 0);
}

// The active channels in ascending order.
[[gnu::weak]] void adc_update_dev_sequence(unsigned dev_id) {
    kivo_adc_dev_state* d = adc_get_dev_state(dev_id);
    if (d->ch_active == d->last_ch_active && !d->force_reseq) return;
    unsigned n = 0;
    for (unsigned ch = 0; ch < NUM_ADC; ch++) {
        if (!(d->ch_active & (1u << ch))) continue;
        d->ch_state[n] = adc_get_ch_state(ch);
        d->ch_state[n]->value_ptr = &d->sample_buf[n];
        n++;
    }
    for (unsigned p = n; p < NUM_ADC; p++) d->ch_state[p] = nullptr;
    d->seq_len = u8(n);
    d->seq_ctr = 0;
    platform_adc_update_sequence();
    d->last_ch_active = d->ch_active;
    d->force_reseq = 0;
}

[[gnu::weak]] int adc_end_of_sequence(void) {
    kivo_adc_dev_state* d = adc_get_dev_state(0);
    d->seq_ctr = 0;
    return d->running && !d->clocked;
}

}  // extern "C"
