// The levels a CAN data frame puts on the bus, bit by bit: start of frame
// to the end of the intermission, with the stuff bits the controller inserts
// (after five equal levels from the start of frame to the end of the CRC) and
// the CRC-15 of the frame. 0 is dominant, 1 recessive.
#pragma once
#include "can_model.h"

namespace sim {

// A frame is at most 131 bits before stuffing and 160 after it.
constexpr unsigned CAN_FRAME_MAX_BITS = 160;

// Fills bits with the frame's levels (the acknowledge slot dominant when
// acked) and returns how many there are.
unsigned can_frame_bits(const can_model_frame& f, bool acked, u8* bits);

}  // namespace sim
