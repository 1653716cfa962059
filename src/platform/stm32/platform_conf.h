// Build configuration of the STM32F103ZE port (STM3210E-EVAL board).
#pragma once
#include "../board_conf.h"

#define KIVO_HOSTED 0
#define KIVO_HAS_SEMIFS 0  // no host to reach: the "/semi" hook stays empty
#define KIVO_LIBC_NANO 1   // linked with newlib-nano (--specs=nano.specs): integer-only printf

// Heap region 0 runs from the end of static data to KIVO_HEAP0_LAST (the
// 8 KB above stay for the stack); region 1 is the external SRAM on FSMC
// bank 1 region 3.
#define KIVO_HEAP0_LAST 0x2000DFFFu
#define KIVO_HEAP1_START 0x68000000u
#define KIVO_HEAP1_LAST 0x6807FFFFu
