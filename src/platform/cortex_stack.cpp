// Where the C stack of an ARM port ends: the link script puts the stack at
// the top of internal RAM, __stack_size bytes below __stack_top, and the
// engine checks the room left against this bound before it nests deeper.
#include <stdint.h>
#include "platform.h"

extern "C" {

extern u32 __stack_top[];
extern char __stack_size[];  // an absolute symbol: its address is the size

const void* platform_cpu_stack_limit(void) {
    return reinterpret_cast<const char*>(__stack_top) - reinterpret_cast<uintptr_t>(__stack_size);
}

}  // extern "C"
