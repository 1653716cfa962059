#include "trace_can_bits.h"

namespace sim {
namespace {

// Bits of the frame before stuffing, from start of frame to the CRC's last.
struct Raw {
    u8 bit[CAN_FRAME_MAX_BITS];
    unsigned n = 0;
    void put(u32 value, unsigned width) {
        for (unsigned i = width; i-- > 0;) bit[n++] = u8((value >> i) & 1u);
    }
};

u32 crc15(const Raw& r) {
    u32 crc = 0;
    for (unsigned i = 0; i < r.n; i++) {
        const u32 next = r.bit[i] ^ ((crc >> 14) & 1u);
        crc = (crc << 1) & 0x7FFFu;
        if (next) crc ^= 0x4599u;
    }
    return crc;
}

}  // namespace

unsigned can_frame_bits(const can_model_frame& f, bool acked, u8* bits) {
    Raw r;
    const unsigned len = f.len > 8 ? 8 : f.len;
    r.put(0, 1);  // start of frame
    if (f.idtype) {
        r.put(f.id >> 18, 11);
        r.put(1, 1);  // substitute remote request
        r.put(1, 1);  // identifier extension
        r.put(f.id & 0x3FFFFu, 18);
        r.put(0, 1);  // data frame
        r.put(0, 2);  // reserved r1, r0
    } else {
        r.put(f.id & 0x7FFu, 11);
        r.put(0, 1);  // data frame
        r.put(0, 1);  // standard identifier
        r.put(0, 1);  // reserved r0
    }
    r.put(len, 4);
    for (unsigned i = 0; i < len; i++) r.put(f.data[i], 8);
    r.put(crc15(r), 15);

    unsigned n = 0, run = 0;
    u8 last = 2;
    for (unsigned i = 0; i < r.n; i++) {
        const u8 b = r.bit[i];
        bits[n++] = b;
        run = b == last ? run + 1 : 1;
        last = b;
        if (run == 5) {
            // The stuff bit starts the next run of equal levels.
            last = u8(!b);
            bits[n++] = last;
            run = 1;
        }
    }
    bits[n++] = 1;                                    // CRC delimiter
    bits[n++] = acked ? 0 : 1;                        // acknowledge slot
    bits[n++] = 1;                                    // acknowledge delimiter
    for (unsigned i = 0; i < 10; i++) bits[n++] = 1;  // end of frame, intermission
    return n;
}

}  // namespace sim
