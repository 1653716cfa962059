// What the device models drive, for a port that records it (the host
// port's waveform trace). One table of functions behind one pointer: null
// (the default, and always on the firmware ports) costs each model a single
// test of the pointer. The sink takes the time from its own clock; the
// models report only levels and settings.
#pragma once
#include "can_model.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    // A port's output pins (bit per pin) and its output latch, after every
    // GPIO operation on it.
    void (*gpio)(unsigned port, u16 outputs, u16 latch);
    // The PWM timer after every change: counts per period, the four
    // compare values and the output enables (bit per channel).
    void (*pwm)(u32 period_counts, const u32* pulse, unsigned enabled);
    // One word clocked on SPI interface id: sent, received, and the settings
    // it was clocked with.
    void (*spi)(unsigned id, u32 out, u32 in, u32 clock, unsigned cpol, unsigned cpha, unsigned databits);
    // A frame the board puts on the bus, at its bit rate, and whether a
    // node acknowledged it.
    void (*can)(const can_model_frame* f, u32 bitrate, int acked);
    // One conversion of ADC input ch (12-bit result).
    void (*adc)(unsigned ch, u16 value);
    // A UART's frame format (platform codes) and one byte sent on it.
    void (*uart_setup)(unsigned id, u32 baud, int databits, int parity, int stopbits);
    void (*uart_tx)(unsigned id, u8 byte);
} model_trace_sink;

extern const model_trace_sink* model_trace;

#ifdef __cplusplus
}
#endif
