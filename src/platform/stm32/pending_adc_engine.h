// PENDING MERGE: the records and operations of the ADC sampling engine
// (src/kivo_adc, written on another branch), as far as this port's ADC back
// end uses them. When the engine lands, adc.cpp includes its header instead
// and this file goes, together with pending_hooks.cpp.
#pragma once
#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    volatile u8 op_pending : 1;
    volatile u8 blocking : 1;
    volatile u8 freerunning : 1;
    volatile u8 smooth_ready : 1;
    volatile u8 value_fresh : 1;
    unsigned id;
    u8 logsmoothlen;
    volatile u16 smoothidx;
    volatile u32 smoothsum;
    u16* smoothbuf;
    volatile u16 reqsamples;
    volatile u16* value_ptr;
} kivo_adc_ch_state;

typedef struct {
    kivo_adc_ch_state* ch_state[NUM_ADC];
    volatile u16 sample_buf[NUM_ADC];
    volatile u8 clocked : 1;
    volatile u8 force_reseq : 1;
    volatile u8 skip_cycle : 1;
    volatile u8 running : 1;
    volatile u32 ch_active;
    volatile u32 last_ch_active;
    unsigned timer_id;
    unsigned seq_id;
    volatile u8 seq_ctr;
    volatile u8 seq_len;
} kivo_adc_dev_state;

kivo_adc_ch_state* adc_get_ch_state(unsigned id);
kivo_adc_dev_state* adc_get_dev_state(unsigned dev_id);
void adc_init_ch_state(unsigned id);
void adc_update_dev_sequence(unsigned dev_id);
// The end-of-sequence step, in interrupt context, once the converter has
// written one result per position into sample_buf. Returns 1 when the back
// end must start the next sequence by software (running and not clocked);
// the engine never starts one itself, so each sequence starts once.
int adc_end_of_sequence(void);

#ifdef __cplusplus
}
#endif
