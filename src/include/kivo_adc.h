// The ADC sampling engine: one state record per analog channel and one per
// converter, the conversion sequence built from the channels with requests,
// per-channel sample buffers (BUF_ID_ADC) with optional moving-average
// smoothing, and the end-of-sequence step that the back end's
// conversion-complete interrupt runs. Hardware-independent: a back end
// (the chip's, or a device model) implements the platform_adc_* operations
// of platform.h that start, update and stop sequences.
#pragma once
#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    // Written from both the interrupt and the main thread.
    volatile u8 op_pending : 1;    // a request is in progress (with its bit in ch_active)
    volatile u8 blocking : 1;      // reads wait while the request is in progress
    volatile u8 freerunning : 1;   // keeps sampling after the request is satisfied
    volatile u8 smooth_ready : 1;  // the window was filled once since the last flush
    volatile u8 value_fresh : 1;   // the slot at value_ptr holds an unread sample
    unsigned id;                   // channel number = hardware input
    u8 logsmoothlen;               // log2 of the window length, 0 = no smoothing
    volatile u16 smoothidx;        // next write position in the window
    volatile u32 smoothsum;        // sum of the window's entries
    u16* smoothbuf;                // 2^logsmoothlen entries, on the heap
    volatile u16 reqsamples;       // samples still requested
    volatile u16* value_ptr;       // the channel's slot in sample_buf
} kivo_adc_ch_state;

typedef struct {
    kivo_adc_ch_state* ch_state[NUM_ADC];  // the sequence; null from seq_len on
    volatile u16 sample_buf[NUM_ADC];      // one sequence's results, by position
    volatile u8 clocked : 1;               // sequences triggered by timer_id
    volatile u8 force_reseq : 1;           // rebuild at the next update even if unchanged
    volatile u8 skip_cycle : 1;            // unused by these back ends
    volatile u8 running : 1;               // the converter is converting sequences
    volatile u32 ch_active;                // channels with sampling active (bit n = channel n)
    volatile u32 last_ch_active;           // ch_active at the last sequence update
    unsigned timer_id;
    unsigned seq_id;      // converter unit (0: the first ADC)
    volatile u8 seq_ctr;  // position being processed
    volatile u8 seq_len;  // channels in the sequence
} kivo_adc_dev_state;

// Largest request count and smoothing window: the buffer's positions are
// 16 bits wide (65536 bytes = 32768 samples) and so are reqsamples and
// smoothidx.
enum { ADC_MAX_SAMPLES = 32768, ADC_MAX_SMOOTHING = 32768, ADC_MAX_VALUE = 4095 };

// Null until a channel was first set up (every channel is idle until then).
kivo_adc_ch_state* adc_get_ch_state(unsigned id);
kivo_adc_dev_state* adc_get_dev_state(unsigned dev_id);
void adc_init_dev_state(unsigned dev_id);
void adc_init_ch_state(unsigned id);
int adc_setup_channel(unsigned id, u8 logcount);
void adc_update_dev_sequence(unsigned dev_id);
int adc_update_smoothing(unsigned id, u8 loglen);
void adc_flush_smoothing(unsigned id);
void adc_smooth_data(unsigned id);
u16 adc_get_processed_sample(unsigned id);
u16 adc_samples_requested(unsigned id);
u16 adc_samples_available(unsigned id);
u16 adc_wait_samples(unsigned id, unsigned samples);

// The end-of-sequence step, run by the back end in interrupt context once
// the converter has written one result per position into sample_buf.
// Returns 1 when the back end must start the next sequence by software
// (running and not clocked): the engine itself never starts one, so each
// sequence is started exactly once.
int adc_end_of_sequence(void);

// How often v can be halved while above 1 (floor of log2; 0 for 0 and 1).
unsigned adc_intlog2(u32 v);

#ifdef __cplusplus
}
#endif
