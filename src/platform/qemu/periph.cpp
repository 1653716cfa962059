// PWM, ADC and CAN of the emulated board, on the shared device models (the
// emulated machine has none of these units).
//
// The converter's end-of-sequence step runs from the idle hook with
// interrupts masked, as an interrupt would, unless the main thread itself
// had them masked (then it waits, as a pending interrupt does). The CAN bus
// and the tests' commands reach the models over UART 4 (model_link.cpp).
#include "../cortex_m.h"
#include "../models/adc_model.h"
#include "../models/can_model.h"
#include "../models/model_platform.h"
#include "../models/pwm_model.h"
#include "kivo_adc.h"
#include "platform.h"

extern "C" {

u64 qemu_time_ns(void);     // timers.cpp
void qemu_link_init(void);  // model_link.cpp
void qemu_link_poll(void);
void qemu_link_hello(void);

void qemu_periph_init(void) {
    pwm_model_reset();
    adc_model_reset();
    can_model_reset();
    adc_init_dev_state(0);
    for (unsigned ch = 0; ch < NUM_ADC; ch++) adc_init_ch_state(ch);
    qemu_link_init();
}

// Wake-ups come every millisecond at the latest; a sequence that ends
// sooner is waited for by spinning.
int qemu_periph_idle(void) {
    qemu_link_poll();
    can_model_retry();
    const u32 primask = cortex::irq_save();
    if (!primask) adc_model_run(qemu_time_ns());
    const u64 wait = adc_model_wait_ns(qemu_time_ns());
    cortex::irq_restore(primask);
    return wait < 1000000ull ? 1 : 0;
}

void qemu_periph_tick(void) { adc_model_run(qemu_time_ns()); }

// PWM, ADC and CAN sending and receiving: models/model_platform.cpp.
u64 model_port_time_ns(void) { return qemu_time_ns(); }
void model_port_can_poll(void) { qemu_link_poll(); }

u32 platform_can_setup(unsigned, u32 clock) {
    const u32 rate = can_model_setup(clock);
    qemu_link_hello();
    return rate;
}

}  // extern "C"
