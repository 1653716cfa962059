// The platform interface of PWM, ADC and CAN served by the device models,
// for the ports whose board has no such units of its own (model_platform.cpp
// holds platform_pwm_*, platform_adc_* and platform_can_send / _recv). A port
// that links it supplies the two hooks below and its own platform_can_setup
// (a port may have to announce itself on the bus).
#pragma once
#include "type.h"

#ifdef __cplusplus
extern "C" {
#endif

// The port's clock, in nanoseconds, that the converter model runs on.
u64 model_port_time_ns(void);
// Brings in the frames that wait on the port's bus before a receive looks
// at the model's receive FIFO.
void model_port_can_poll(void);

#ifdef __cplusplus
}
#endif
