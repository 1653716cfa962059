// Test image of the port: boots the platform, the console device and "/semi"
// like the firmware, then does what one byte read from the console names:
//   't' reports the hardware timers' clocks and delays and the tick rate
//   'a' reports where two large allocations land (heap regions 0 and 1)
//   'w' writes, then reads back "probe_out.txt" through "/semi"
//   'h' a failing load on the main stack (escalates to a hard fault)
//   'p' the same from thread mode on the process stack
//   'b' / 'm' / 'u' a bus, memory-management or usage fault with that fault
//       enabled, so it is taken by its own handler
// The failing load is probe_load (r0 = the address), so a report shows r0
// and the pc of probe_load.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "../../cortex_m.h"
#include "devman.h"
#include "fsdevs.h"
#include "platform.h"

namespace {

constexpr u32 BAD_ADDRESS = 0xF0000000;      // nothing answers there
constexpr u32 NO_EXEC_ADDRESS = 0x40000000;  // peripheral space: never executable
constexpr u32 SHCSR_MEMFAULTENA = 1u << 16;
constexpr u32 SHCSR_BUSFAULTENA = 1u << 17;
constexpr u32 SHCSR_USGFAULTENA = 1u << 18;

alignas(8) u32 process_stack[256];

unsigned timer_op(unsigned id, int op, u32 data = 0) { return static_cast<unsigned>(platform_timer_op(id, op, data)); }

void report_timers() {
    for (unsigned id = 0; id < NUM_TIMER; id++)
        printf("timer %u clock %u\n", id, timer_op(id, PLATFORM_TIMER_OP_GET_CLOCK));
    printf("max delay %u min delay %u\n",
           timer_op(1, PLATFORM_TIMER_OP_GET_MAX_DELAY),
           timer_op(1, PLATFORM_TIMER_OP_GET_MIN_DELAY));
    static const u32 rates[] = {50000, 1000, 0, 300, 7000000, 16666666, 30000000};
    for (u32 rate : rates)
        printf("set clock %u gives %u\n", static_cast<unsigned>(rate), timer_op(2, PLATFORM_TIMER_OP_SET_CLOCK, rate));
    // Ticks of the 10 Hz system tick during hardware-timer delays, one
    // within the 16-bit counter's range and one beyond it.
    static const u32 delays_us[] = {1000000, 2000000};
    for (u32 us : delays_us) {
        timer_op(VTMR_FIRST_ID, PLATFORM_TIMER_OP_START);
        platform_timer_delay(1, us);
        printf("delay %u ticks %u\n", static_cast<unsigned>(us), timer_op(VTMR_FIRST_ID, PLATFORM_TIMER_OP_READ));
    }
    printf("timers done\n");
}

// Two blocks larger than half of region 0: the second cannot fit there and
// moves the heap to region 1. Both are written and read back in full.
void report_allocations() {
    constexpr size_t SIZE = 40000;
    for (int i = 0; i < 2; i++) {
        auto* p = static_cast<u8*>(malloc(SIZE));
        if (!p) {
            printf("alloc failed\n");
            return;
        }
        for (size_t k = 0; k < SIZE; k++) p[k] = static_cast<u8>(k * 7 + i);
        size_t bad = 0;
        for (size_t k = 0; k < SIZE; k++) bad += p[k] != static_cast<u8>(k * 7 + i);
        printf("alloc %x bad %u\n", reinterpret_cast<unsigned>(p), static_cast<unsigned>(bad));
    }
    printf("alloc done\n");
}

void report_semihosting_file() {
    FILE* f = fopen("/semi/probe_out.txt", "w");
    if (!f || fputs("written through semihosting\n", f) < 0 || fclose(f) != 0) {
        printf("write failed\n");
        return;
    }
    f = fopen("/semi/probe_out.txt", "r");
    char line[40] = "";
    long length = -1;
    if (f && fseek(f, 0, SEEK_END) == 0) length = ftell(f);
    if (f && fseek(f, 8, SEEK_SET) == 0 && fgets(line, sizeof line, f)) line[strcspn(line, "\n")] = 0;
    if (f) fclose(f);
    printf("length %ld from 8: %s\n", length, line);
}

}  // namespace

extern "C" {

[[gnu::naked, gnu::noinline]] u32 probe_load(u32) {
    asm volatile(
        "ldr r0, [r0]\n\t"
        "bx lr\n\t");
}

[[gnu::naked, gnu::noinline]] void probe_on_process_stack(u32 /*addr*/, u32* /*stack_top*/) {
    asm volatile(
        "msr psp, r1\n\t"
        "movs r1, #2\n\t"
        "msr control, r1\n\t"  // thread mode now runs on the process stack
        "isb\n\t"
        "b probe_load\n\t");
}

[[gnu::naked, gnu::noinline]] void probe_undefined(void) { asm volatile("udf #0\n\t"); }

}  // extern "C"

int main(void) {
    platform_init();
    dm_init();
    dm_register(semifs_init());
    printf("port probe ready\n");
    for (;;) {
        int c = platform_uart_recv(CON_UART_ID, CON_TIMER_ID, -1);
        volatile u32& shcsr = cortex::reg32(cortex::SCB_SHCSR);
        switch (c) {
        case 't': report_timers(); continue;
        case 'a': report_allocations(); continue;
        case 'w': report_semihosting_file(); continue;
        case 'h': probe_load(BAD_ADDRESS); break;
        case 'p': probe_on_process_stack(BAD_ADDRESS, process_stack + 256); break;
        case 'b':
            shcsr = shcsr | SHCSR_BUSFAULTENA;
            probe_load(BAD_ADDRESS);
            break;
        case 'm':
            shcsr = shcsr | SHCSR_MEMFAULTENA;
            reinterpret_cast<void (*)(void)>(NO_EXEC_ADDRESS | 1)();
            break;
        case 'u':
            shcsr = shcsr | SHCSR_USGFAULTENA;
            probe_undefined();
            break;
        default: break;
        }
        printf("no fault\n");
    }
}
