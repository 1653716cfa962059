// Build configuration of the host port (the simulated board).
#pragma once

#define KIVO_HOSTED 1        // a Linux process: glibc, signals for interrupts
#define KIVO_HAS_SEMIFS 1    // "/semi" maps a host directory
#define KIVO_PLATFORM_NAME "STM32"
#define KIVO_CPU_NAME "STM32F103ZE"
#define KIVO_BOARD_NAME "STM3210E-EVAL"

// The UART that carries RPC links gets a receive buffer (and so its receive
// interrupt) at start-up: at 115200 baud an unbuffered UART drops bytes
// while the engine is busy between two reads.
#define KIVO_RPC_UART_ID 2
#define KIVO_RPC_UART_BUF BUF_SIZE_256
