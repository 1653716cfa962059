// The three interrupt-mask primitives the common layer builds its global
// interrupt switch on (PRIMASK: 1 = interrupts blocked), and raw memory
// access by address for the cpu module.
#include "platform.h"

extern "C" {

void arm_enable_ints(void) { asm volatile("cpsie i" ::: "memory"); }

void arm_disable_ints(void) { asm volatile("cpsid i" ::: "memory"); }

int arm_get_int_status(void) {
    u32 primask;
    asm volatile("mrs %0, primask" : "=r"(primask)::"memory");
    return static_cast<int>(primask & 1);
}

// Exactly one access of the asked width: registers react to reads too.
int platform_cpu_mem_read(u32 addr, unsigned size, u32* value) {
    switch (size) {
    case 1: *value = *reinterpret_cast<volatile u8*>(addr); break;
    case 2: *value = *reinterpret_cast<volatile u16*>(addr); break;
    default: *value = *reinterpret_cast<volatile u32*>(addr); break;
    }
    return PLATFORM_OK;
}

int platform_cpu_mem_write(u32 addr, unsigned size, u32 value) {
    switch (size) {
    case 1: *reinterpret_cast<volatile u8*>(addr) = u8(value); break;
    case 2: *reinterpret_cast<volatile u16*>(addr) = u16(value); break;
    default: *reinterpret_cast<volatile u32*>(addr) = value; break;
    }
    return PLATFORM_OK;
}

}  // extern "C"
