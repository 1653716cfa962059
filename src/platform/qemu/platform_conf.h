// Build configuration of the emulated Cortex-M3 port (QEMU mps2-an385).
#pragma once

#define KIVO_HOSTED 0
#define KIVO_HAS_SEMIFS 1    // "/semi" reaches host files through ARM semihosting
#define KIVO_PLATFORM_NAME "STM32"
#define KIVO_CPU_NAME "STM32F103ZE"
#define KIVO_BOARD_NAME "STM3210E-EVAL"
#define KIVO_LIBC_NANO 1     // linked with newlib-nano (--specs=nano.specs): integer-only printf

// The UART that carries RPC links gets a receive buffer (and so its receive
// interrupt) at start-up: at 115200 baud an unbuffered UART drops bytes
// while the engine is busy between two reads.
#define KIVO_RPC_UART_ID 2
#define KIVO_RPC_UART_BUF BUF_SIZE_256

// Heap region 0 runs from the end of static data to KIVO_HEAP0_LAST (the top
// of the 56 KB below the stack); region 1 is the PSRAM, as large as the
// board's external SRAM (512 KB).
#define KIVO_HEAP0_LAST 0x2000DFFFu
#define KIVO_HEAP1_START 0x21000000u
#define KIVO_HEAP1_LAST (KIVO_HEAP1_START + 512u * 1024u - 1u)
