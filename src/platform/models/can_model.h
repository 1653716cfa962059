// A chip-less model of the board's CAN controller and the bus it sits on.
// Sending puts a frame in one of three transmit mailboxes; a frame leaves
// its mailbox when a node on the bus acknowledges it, so a board alone on
// the bus (or on a bus whose other nodes run at another bit rate) keeps its
// frames pending and the fourth send finds no free mailbox, as on the chip.
// Received frames wait in a three-deep receive FIFO; a frame that arrives
// when it is full overwrites the newest one (FIFO locking is off) and counts
// as an overrun. The port supplies the wire: a function that offers a frame
// to the other nodes, and calls can_model_deliver for frames from them.
#pragma once
#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { CAN_MODEL_MAILBOXES = 3, CAN_MODEL_FIFO = 3 };
enum { CAN_MODEL_STD_ID_MAX = 0x7FF, CAN_MODEL_EXT_ID_MAX = 0x1FFFFFFF };

typedef struct {
    u32 id;
    u8 idtype;  // 0 standard (11 bits), 1 extended (29 bits)
    u8 len;     // 0 to 8
    u8 data[8];
} can_model_frame;

// Offers a frame to the other nodes at the sender's bit rate; returns 1 when
// at least one node acknowledged it.
typedef int (*can_model_wire)(const can_model_frame* f, u32 bitrate, void* ctx);

typedef struct {
    u32 sent;         // frames acknowledged on the bus
    u32 received;     // frames taken into the receive FIFO
    u32 overruns;     // frames lost to a full receive FIFO
    u32 rate_errors;  // frames heard at another bit rate (dropped)
} can_model_stats;

// Controller off (not set up), mailboxes and FIFO empty, no wire.
void can_model_reset(void);
void can_model_set_wire(can_model_wire wire, void* ctx);

// platform_can_setup: the bit rate the chip's timing table gives. The
// controller is on the bus from then on.
u32 can_model_setup(u32 bitrate);
u32 can_model_bitrate(void);  // 0 while not set up
// PLATFORM_OK when the frame went into a mailbox, PLATFORM_ERR when all
// three are pending.
int can_model_send(const can_model_frame* f);
// PLATFORM_OK with the oldest received frame, PLATFORM_ERR when none waits.
int can_model_recv(can_model_frame* f);
// Offers the pending mailboxes to the bus again (the controller retries
// until acknowledged); ports call it when idle.
void can_model_retry(void);

// A frame from another node at its bit rate. Returns 1 when this node
// acknowledged it (it was set up at the same rate), else 0.
int can_model_deliver(const can_model_frame* f, u32 bitrate);

unsigned can_model_pending(void);  // frames waiting in mailboxes
const can_model_stats* can_model_get_stats(void);

#ifdef __cplusplus
}
#endif
