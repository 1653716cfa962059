// Pins of the STM3210E-EVAL that the system keeps for itself, the same on
// every port of this board (the chip, the emulated and the simulated one),
// so a program gets the same answer everywhere: the external SRAM's bus
// (FSMC; it holds heap region 1) on ports D to G, and the console's pins
// (UART 1 = USART2 on PA2 and PA3). platform_pio_has_pin refuses them and
// every GPIO operation that changes a pin leaves them alone.
#pragma once
#include "type.h"

// FSMC pins of ports D, E, F and G (16-bit SRAM on NE3, address lines A0
// to A18).
inline constexpr u16 BOARD_FSMC_PINS[4] = {
    0xFF33,  // PD0, 1, 4 (NOE), 5 (NWE), 8 to 15
    0xFF83,  // PE0 (NBL0), 1 (NBL1), 7 to 15
    0xF03F,  // PF0 to 5, 12 to 15
    0x043F,  // PG0 to 5, 10 (NE3)
};

inline constexpr unsigned BOARD_CONSOLE_PORT = 0;                 // GPIOA
inline constexpr u16 BOARD_CONSOLE_PINS = (1u << 2) | (1u << 3);  // TX PA2, RX PA3

// The reserved pins of port (0 = A ... 6 = G); none for other ports.
constexpr u32 board_reserved_pins(unsigned port) {
    if (port >= 3 && port < 7) return BOARD_FSMC_PINS[port - 3];
    return port == BOARD_CONSOLE_PORT ? BOARD_CONSOLE_PINS : 0;
}
