// Build configuration of the STM32 port when its tests build it for the
// host: the port's code with the host's C library.
#pragma once
#include "board_conf.h"

#define KIVO_HOSTED 1
#define KIVO_HAS_SEMIFS 0

#define KIVO_HEAP0_LAST 0x2000DFFFu
#define KIVO_HEAP1_START 0x68000000u
#define KIVO_HEAP1_LAST 0x6807FFFFu
