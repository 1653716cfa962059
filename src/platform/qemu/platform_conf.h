// Build configuration of the emulated Cortex-M3 port (QEMU mps2-an385).
#pragma once
#include "../board_conf.h"

#define KIVO_HOSTED 0
#define KIVO_HAS_SEMIFS 1  // "/semi" reaches host files through ARM semihosting
#define KIVO_LIBC_NANO 1   // linked with newlib-nano (--specs=nano.specs): integer-only printf

// Heap region 0 runs from the end of static data to KIVO_HEAP0_LAST (the top
// of the 56 KB below the stack); region 1 is the PSRAM, as large as the
// board's external SRAM (512 KB).
#define KIVO_HEAP0_LAST 0x2000DFFFu
#define KIVO_HEAP1_START 0x21000000u
#define KIVO_HEAP1_LAST (KIVO_HEAP1_START + 512u * 1024u - 1u)
