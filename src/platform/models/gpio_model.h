// A chip-less model of the GPIO ports: per pin a direction, an output latch,
// a pull resistor and an optional level driven from outside the chip. Ports
// that have no GPIO hardware of their own carry out the GPIO operations of
// the platform interface on it; tests drive and read the pins through the
// port's control interface.
#pragma once
#include "type.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { GPIO_MODEL_PORTS = 7, GPIO_MODEL_PINS = 16 };
enum { GPIO_MODEL_PULL_NONE = 0, GPIO_MODEL_PULL_UP = 1, GPIO_MODEL_PULL_DOWN = 2 };
enum { GPIO_MODEL_RELEASE = -1 };

// Every pin an input without pull, latches 0, nothing driven.
void gpio_model_reset(void);

// One GPIO operation of the platform interface (PLATFORM_IO_* codes) with
// the results the interface gives. A port number outside the model does
// nothing and returns 0.
u32 gpio_model_op(unsigned port, u32 mask, int op);

// The levels the port's input register shows (bit n = pin n).
u16 gpio_model_input(unsigned port);

// External side of a pin: drive it to 0 or 1, or GPIO_MODEL_RELEASE.
void gpio_model_drive(unsigned port, unsigned pin, int level);
// The level the chip drives (0/1), or -1 when the pin is an input.
int gpio_model_output_level(unsigned port, unsigned pin);
int gpio_model_pull(unsigned port, unsigned pin);
int gpio_model_is_output(unsigned port, unsigned pin);

#ifdef __cplusplus
}
#endif
