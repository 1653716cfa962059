// The three interrupt-mask primitives the common layer builds its global
// interrupt switch on (PRIMASK: 1 = interrupts blocked).
#include "platform.h"

extern "C" {

void arm_enable_ints(void) { asm volatile("cpsie i" ::: "memory"); }

void arm_disable_ints(void) { asm volatile("cpsid i" ::: "memory"); }

int arm_get_int_status(void) {
    u32 primask;
    asm volatile("mrs %0, primask" : "=r"(primask)::"memory");
    return static_cast<int>(primask & 1);
}

}  // extern "C"
