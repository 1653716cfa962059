// CAN model: transmit mailboxes retried until acknowledged, a three-deep
// receive FIFO, and the bit-rate table of the chip.
#include "can_model.h"
#include "model_trace.h"
#include "../chip_rates.h"

namespace {

struct Can {
    u32 bitrate;  // 0: not set up
    can_model_frame mailbox[CAN_MODEL_MAILBOXES];
    u8 pending;                     // bit per mailbox
    u8 traced;                      // bit per mailbox: its frame was reported on the bus
    u8 order[CAN_MODEL_MAILBOXES];  // pending mailboxes, oldest first
    can_model_frame fifo[CAN_MODEL_FIFO];
    u8 head, count;
    can_model_stats stats;
    can_model_wire wire;
    void* wire_ctx;
};

Can can;

unsigned pending_count() {
    unsigned n = 0;
    for (unsigned i = 0; i < CAN_MODEL_MAILBOXES; i++) n += (can.pending >> i) & 1;
    return n;
}

// Offers the oldest pending frames to the bus in order; stops at the first
// that nobody acknowledges (the controller keeps retrying that one).
void transmit() {
    if (!can.bitrate || !can.wire) return;
    while (can.pending) {
        const unsigned box = can.order[0];
        const int acked = can.wire(&can.mailbox[box], can.bitrate, can.wire_ctx);
        // A frame shows on the bus at its first attempt (retries repeat it).
        if (model_trace && !(can.traced >> box & 1u)) model_trace->can(&can.mailbox[box], can.bitrate, acked);
        can.traced = u8(can.traced | (1u << box));
        if (!acked) return;
        can.pending = u8(can.pending & ~(1u << box));
        can.stats.sent++;
        for (unsigned i = 1; i < CAN_MODEL_MAILBOXES; i++) can.order[i - 1] = can.order[i];
    }
}

}  // namespace

extern "C" {

void can_model_reset(void) { can = Can{}; }

void can_model_set_wire(can_model_wire wire, void* ctx) {
    can.wire = wire;
    can.wire_ctx = ctx;
}

u32 can_model_setup(u32 bitrate) {
    const int prev = platform_cpu_set_global_interrupts(0);
    // Resetting the controller empties its mailboxes and FIFO.
    can.pending = 0;
    can.head = can.count = 0;
    can.bitrate = chip_can_timing_for(bitrate)->rate;
    platform_cpu_set_global_interrupts(prev);
    return can.bitrate;
}

u32 can_model_bitrate(void) { return can.bitrate; }

int can_model_send(const can_model_frame* f) {
    const int prev = platform_cpu_set_global_interrupts(0);
    transmit();  // frames acknowledged meanwhile free their mailboxes
    const unsigned n = pending_count();
    if (n == CAN_MODEL_MAILBOXES) {
        platform_cpu_set_global_interrupts(prev);
        return PLATFORM_ERR;
    }
    unsigned box = 0;
    while ((can.pending >> box) & 1) box++;
    can_model_frame& m = can.mailbox[box];
    m = *f;
    if (m.len > 8) m.len = 8;
    m.id &= m.idtype ? CAN_MODEL_EXT_ID_MAX : CAN_MODEL_STD_ID_MAX;
    can.pending = u8(can.pending | (1u << box));
    can.traced = u8(can.traced & ~(1u << box));
    can.order[n] = u8(box);
    transmit();
    platform_cpu_set_global_interrupts(prev);
    return PLATFORM_OK;
}

int can_model_recv(can_model_frame* f) {
    const int prev = platform_cpu_set_global_interrupts(0);
    if (!can.count) {
        platform_cpu_set_global_interrupts(prev);
        return PLATFORM_ERR;
    }
    *f = can.fifo[can.head];
    can.head = u8((can.head + 1) % CAN_MODEL_FIFO);
    can.count--;
    platform_cpu_set_global_interrupts(prev);
    return PLATFORM_OK;
}

void can_model_retry(void) {
    const int prev = platform_cpu_set_global_interrupts(0);
    transmit();
    platform_cpu_set_global_interrupts(prev);
}

int can_model_deliver(const can_model_frame* f, u32 bitrate) {
    if (!can.bitrate) return 0;
    if (bitrate != can.bitrate) {
        can.stats.rate_errors++;
        return 0;
    }
    can_model_frame in = *f;
    if (in.len > 8) in.len = 8;
    if (can.count == CAN_MODEL_FIFO) {
        can.fifo[(can.head + CAN_MODEL_FIFO - 1) % CAN_MODEL_FIFO] = in;
        can.stats.overruns++;
    } else {
        can.fifo[(can.head + can.count) % CAN_MODEL_FIFO] = in;
        can.count++;
    }
    can.stats.received++;
    return 1;
}

unsigned can_model_pending(void) { return pending_count(); }

const can_model_stats* can_model_get_stats(void) { return &can.stats; }

}  // extern "C"
