// The heap regions of an ARM port: region 0 from the end of static data to
// KIVO_HEAP0_LAST in internal RAM, region 1 from KIVO_HEAP1_START to
// KIVO_HEAP1_LAST in external memory (the bounds are the port's, in its
// platform_conf.h). Both bounds are inclusive.
#include "platform.h"
#include "platform_conf.h"

extern "C" char end[];  // end of static data (linker script)

extern "C" {

void* platform_s_get_ram_start(unsigned id) {
    switch (id) {
    case 0: return end;
    case 1: return reinterpret_cast<void*>(KIVO_HEAP1_START);
    default: return nullptr;
    }
}

void* platform_s_get_ram_end(unsigned id) {
    switch (id) {
    case 0: return reinterpret_cast<void*>(KIVO_HEAP0_LAST);
    case 1: return reinterpret_cast<void*>(KIVO_HEAP1_LAST);
    default: return nullptr;
    }
}

}  // extern "C"
