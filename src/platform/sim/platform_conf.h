// Build configuration of the host port (the simulated board).
#pragma once
#include "../board_conf.h"

#define KIVO_HOSTED 1      // a Linux process: glibc, signals for interrupts
#define KIVO_HAS_SEMIFS 1  // "/semi" maps a host directory
