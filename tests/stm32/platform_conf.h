// Build configuration of the STM32 port when its tests build it for the
// host: the port's code with the host's C library.
#pragma once

#define KIVO_HOSTED 1
#define KIVO_HAS_SEMIFS 0
#define KIVO_PLATFORM_NAME "STM32"
#define KIVO_CPU_NAME "STM32F103ZE"
#define KIVO_BOARD_NAME "STM3210E-EVAL"

// The UART that carries RPC links gets a receive buffer (and so its receive
// interrupt) at start-up: at 115200 baud an unbuffered UART drops bytes
// while the engine is busy between two reads.
#define KIVO_RPC_UART_ID 2
#define KIVO_RPC_UART_BUF BUF_SIZE_256

#define KIVO_HEAP0_LAST 0x2000DFFFu
#define KIVO_HEAP1_START 0x68000000u
#define KIVO_HEAP1_LAST 0x6807FFFFu
