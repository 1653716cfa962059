// XMODEM-CRC receiver: 128-byte blocks with a CRC-16 (polynomial 0x1021,
// initial value 0, most significant bit first), received into a heap
// buffer that grows as blocks arrive.
//
// The buffer doubles when it is full, and when doubling finds no memory it
// asks for less, down to one more block. Growing by a fixed small step would
// make hundreds of reallocations for a large program, and with the firmware's
// allocator those fragment the heap until no block of the next size is
// left: a transfer would fail at a fraction of the free memory. No buffer
// can be larger than the largest RAM region, which bounds the growth on
// every port (the host's allocator alone would never refuse).
#include <stdlib.h>
#include <string.h>
#include "platform.h"
#include "xmodem.h"

namespace {

p_xm_send_func xmodem_out_func;
p_xm_recv_func xmodem_in_func;

constexpr u8 XM_SOH = 1;
constexpr u8 XM_EOT = 4;
constexpr u8 XM_ACK = 6;
constexpr u8 XM_NAK = 21;
constexpr u8 XM_CAN = 24;
constexpr u8 XM_CRC_REQUEST = 'C';

constexpr unsigned XM_BLOCK_DATA = 128;
constexpr unsigned XM_BLOCK_WIRE = XM_BLOCK_DATA + 4;  // number, complement, data, CRC
constexpr int XM_RETRIES = 20;
constexpr u32 XM_INITIAL_LIMIT = 1024;
constexpr u32 XM_BYTE_TIMEOUT_US = 1000000;
constexpr u32 XM_FLUSH_TIMEOUT_US = 10000;
// A flush ends at 10 ms of silence. A line that never falls silent (noise,
// a runaway sender) must not hold the receiver for ever: after this many
// discarded bytes the flush gives up and the transfer goes on to its result.
constexpr unsigned XM_FLUSH_MAX_BYTES = 4096;

u16 crc16(const u8* data, unsigned n) {
    u16 crc = 0;
    while (n--) {
        crc = static_cast<u16>(crc ^ (static_cast<u16>(*data++) << 8));
        for (int bit = 0; bit < 8; bit++) crc = static_cast<u16>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Silence that ends the wait after a cancel. The sender stops on the CAN
// bytes and reads what follows them until it exits; the shell reports the
// failure only after this, so the message reaches the user's terminal
// instead of the sender.
constexpr u32 XM_CANCEL_QUIET_US = 250000;

void drain(u32 quiet_us) {
    for (unsigned n = 0; n < XM_FLUSH_MAX_BYTES; n++)
        if (xmodem_in_func(quiet_us) == -1) break;
}

void flush(bool cancel) {
    drain(XM_FLUSH_TIMEOUT_US);
    if (cancel) {
        for (int i = 0; i < 3; i++) xmodem_out_func(XM_CAN);
        drain(XM_CANCEL_QUIET_US);
    }
}

// Reads the 132 bytes after SOH; false when one does not come in time.
bool read_block(u8* block) {
    for (unsigned i = 0; i < XM_BLOCK_WIRE; i++) {
        const int c = xmodem_in_func(XM_BYTE_TIMEOUT_US);
        if (c < 0) return false;
        block[i] = static_cast<u8>(c);
    }
    return true;
}

bool block_ok(const u8* block, u8 expected) {
    if (block[0] != expected || block[1] != static_cast<u8>(~block[0])) return false;
    const u16 crc = crc16(block + 2, XM_BLOCK_DATA);
    return block[XM_BLOCK_WIRE - 2] == (crc >> 8) && block[XM_BLOCK_WIRE - 1] == (crc & 0xFF);
}

// Size of the largest RAM region of the board: the bound of any buffer.
u32 largest_region() {
    u32 best = 0;
    for (unsigned id = 0;; id++) {
        const char* first = static_cast<const char*>(platform_get_first_free_ram(id));
        const char* last = static_cast<const char*>(platform_get_last_free_ram(id));
        if (!first || !last) break;
        if (last >= first && u32(last - first + 1) > best) best = u32(last - first + 1);
    }
    return best;
}

// Grows the buffer to hold at least `need` bytes; false when no memory is
// left for that (the old buffer is then untouched and still the caller's).
bool grow(char** dest, u32* limit, u32 need) {
    const u32 cap = largest_region();
    if (need > cap) return false;
    u32 step = *limit;  // doubling first
    for (;;) {
        u32 want = *limit + step;
        if (want > cap) want = cap;
        if (want >= need) {
            if (char* grown = static_cast<char*>(realloc(*dest, want))) {
                *dest = grown;
                *limit = want;
                return true;
            }
        }
        if (step <= XM_BLOCK_DATA) return false;
        step /= 2;
    }
}

}  // namespace

extern "C" {

void xmodem_init(p_xm_send_func send_func, p_xm_recv_func recv_func) {
    xmodem_out_func = send_func;
    xmodem_in_func = recv_func;
}

long xmodem_receive(char** dest) {
    u8 expected = 1;
    u32 size = 0;
    u32 limit = XM_INITIAL_LIMIT;
    bool starting = true;
    u8 block[XM_BLOCK_WIRE];

    // One pass per received byte or time-out. A good block restores the
    // count, so 20 passes without progress end the transfer.
    for (int retries = XM_RETRIES; retries > 0; retries--) {
        if (starting) xmodem_out_func(XM_CRC_REQUEST);
        const int c = xmodem_in_func(XM_BYTE_TIMEOUT_US);
        if (c == XM_EOT) {
            xmodem_out_func(XM_ACK);
            flush(false);
            // The doubling leaves up to half the buffer unused: give it back
            // to the heap for the program that is about to run.
            if (size > 0 && size < limit)
                if (char* fitted = static_cast<char*>(realloc(*dest, size))) *dest = fitted;
            return static_cast<long>(size);
        }
        if (c == XM_CAN) {
            xmodem_out_func(XM_ACK);
            flush(false);
            return XMODEM_ERROR_REMOTECANCEL;
        }
        if (c != XM_SOH) continue;

        // A repeated previous block (the sender missed our ACK) is refused
        // like any other block that is not the expected one.
        if (!read_block(block) || !block_ok(block, expected)) {
            xmodem_out_func(XM_NAK);
            starting = false;
            continue;
        }

        flush(false);
        if (size + XM_BLOCK_DATA > limit && !grow(dest, &limit, size + XM_BLOCK_DATA)) {
            flush(true);
            return XMODEM_ERROR_OUTOFMEM;
        }
        xmodem_out_func(XM_ACK);
        memcpy(*dest + size, block + 2, XM_BLOCK_DATA);
        size += XM_BLOCK_DATA;
        expected = static_cast<u8>(block[0] + 1);
        retries = XM_RETRIES + 1;  // the loop's decrement makes it 20 again
        starting = false;
    }
    flush(true);
    return XMODEM_ERROR_OUTOFSYNC;
}

}  // extern "C"
