// Waveform trace of the simulated board: a Value Change Dump (VCD) of what
// the device models drive, on the simulated clock from the moment tracing
// starts (the host program starts it before boot) until the process ends.
//
// Signals (names as in the file and in the selection list):
//   PA_0 .. PG_15    a GPIO pin, from when a program makes it an output
//                    ('z' while it is an input)
//   PWM0 .. PWM3     the PWM outputs as square waves
//   UART0 .. UART4   each UART's TX line, one frame per byte sent
//   SPI0_CLK, SPI0_MOSI, SPI0_MISO, SPI0_CS (the card's chip select, PA8),
//   SPI1_CLK, SPI1_MOSI, SPI1_MISO
//   CAN0             the bus level of each frame the board sends
//   ADC0 .. ADC15    each converted input in volts (real)
// A selection word names one signal, a prefix group ("SPI0" = its lines,
// "UART" = every UART, "GPIO" = every pin) or "all".
#pragma once
#include <stddef.h>
#include "type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char* signals;  // comma-separated selection; null: all
    u64 from_ns, to_ns;   // the window on the simulated clock; to 0: open
    u64 max_bytes;        // bound on the file; 0: the default bound
} sim_trace_options;

enum { SIM_TRACE_DEFAULT_MAX = 256u << 20 };

// Starts tracing into path (created or truncated now; written out in full
// when the process ends or sim_trace_finish runs). Returns 0, or -1 with a
// message in err (a bad selection word, a file that cannot be created).
int sim_trace_start(const char* path, const sim_trace_options* opt, char* err, size_t errlen);
// Writes the file and stops tracing; nothing when not tracing.
void sim_trace_finish(void);

// Parses a duration with its unit ("250us", "1.5ms", "2s", "100ns") into
// nanoseconds, and a size ("4096", "64K", "16M", "1G") into bytes. Return
// 0, or -1 for a malformed value.
int sim_trace_parse_time(const char* s, u64* ns);
int sim_trace_parse_size(const char* s, u64* bytes);

#ifdef __cplusplus
}
#endif
