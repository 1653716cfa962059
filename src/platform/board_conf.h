// Build configuration that is the same on every port of this board (the
// chip, the emulated and the simulated one): the names the pd module
// reports and the UART that carries RPC links. Each port's platform_conf.h
// includes this and adds only what is its own.
#pragma once

#define KIVO_PLATFORM_NAME "STM32"
#define KIVO_CPU_NAME "STM32F103ZE"
#define KIVO_BOARD_NAME "STM3210E-EVAL"

// The UART that carries RPC links gets a receive buffer (and so its receive
// interrupt) at start-up: at 115200 baud an unbuffered UART drops bytes
// while the engine is busy between two reads. The size is a buf.h code.
#define KIVO_RPC_UART_ID 2
#define KIVO_RPC_UART_BUF BUF_SIZE_256
