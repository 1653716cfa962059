// Build configuration of the STM32F103ZE port (STM3210E-EVAL board).
#pragma once

#define KIVO_HOSTED 0
#define KIVO_HAS_SEMIFS 0    // no host to reach: the "/semi" hook stays empty
#define KIVO_PLATFORM_NAME "STM32"
#define KIVO_CPU_NAME "STM32F103ZE"
#define KIVO_BOARD_NAME "STM3210E-EVAL"
#define KIVO_LIBC_NANO 1     // linked with newlib-nano (--specs=nano.specs): integer-only printf

// The UART that carries RPC links gets a receive buffer (and so its receive
// interrupt) at start-up: at 115200 baud an unbuffered UART drops bytes
// while the engine is busy between two reads.
#define KIVO_RPC_UART_ID 2
#define KIVO_RPC_UART_BUF BUF_SIZE_256

// Heap region 0 runs from the end of static data to KIVO_HEAP0_LAST (the
// 8 KB above stay for the stack); region 1 is the external SRAM on FSMC
// bank 1 region 3.
#define KIVO_HEAP0_LAST 0x2000DFFFu
#define KIVO_HEAP1_START 0x68000000u
#define KIVO_HEAP1_LAST 0x6807FFFFu
