// CAN back end of the STM32 port: bxCAN (CAN1) on PB8 and PB9. The bit
// timing comes from the shared chip arithmetic (chip_rates.h), so every port
// reports the same.
#include "port.h"

using namespace stm32;

namespace {

constexpr unsigned CAN_PORT = 1, CAN_RX_PIN = 8, CAN_TX_PIN = 9;
// A frame is looked for this many times before the receive gives up.
constexpr unsigned CAN_RECV_POLLS = 256;

}  // namespace

extern "C" {

// Result: the bit rate of the table row the request selects, or 0 when the
// unit did not take its configuration.
u32 platform_can_setup(unsigned id, u32 clock) {
    if (id >= NUM_CAN) return 0;
    gpio_init_pull(CAN_PORT, bit(CAN_RX_PIN), true);
    gpio_init(CAN_PORT, bit(CAN_TX_PIN), gpio::CFG_AF_PP_50MHZ);
    afio_remap_can1_pb8_pb9();
    const chip_can_timing* t = chip_can_timing_for(clock);
    rcc_apb1_reset(rcc::APB1_CAN1);
    if (!can_init(CAN1, t->prescaler, t->bs1_tq, t->bs2_tq, t->sjw_tq)) return 0;
    can_accept_all(CAN1);
    return t->rate;
}

int platform_can_send(unsigned id, u32 canid, u8 idtype, u8 len, const u8* data) {
    if (id >= NUM_CAN) return PLATFORM_ERR;
    return can_transmit(CAN1, canid, idtype == 1, len, data) ? PLATFORM_OK : PLATFORM_ERR;
}

int platform_can_recv(unsigned id, u32* canid, u8* idtype, u8* len, u8* data) {
    if (id >= NUM_CAN) return PLATFORM_ERR;
    unsigned polls = 0;
    while (can_pending(CAN1) == 0)
        if (++polls >= CAN_RECV_POLLS) return PLATFORM_ERR;
    bool extended;
    can_receive(CAN1, canid, &extended, len, data);
    *idtype = extended ? 1 : 0;
    return PLATFORM_OK;
}

}  // extern "C"
