// Test image for the fault handlers: boots the platform and the console
// device like the firmware, then raises the fault named by one byte read from
// the console:
//   'h' a failing load on the main stack (escalates to a hard fault)
//   'p' the same from thread mode on the process stack
//   'b' / 'm' / 'u' a bus, memory-management or usage fault with that fault
//       enabled, so it is taken by its own handler
// The failing load is probe_load (r0 = the address), so a report shows r0
// and the pc of probe_load.
#include <stdio.h>
#include "../../cortex_m.h"
#include "devman.h"
#include "platform.h"

namespace {

constexpr u32 BAD_ADDRESS = 0xF0000000;  // nothing answers there
constexpr u32 NO_EXEC_ADDRESS = 0x40000000;  // peripheral space: never executable
constexpr u32 SHCSR_MEMFAULTENA = 1u << 16;
constexpr u32 SHCSR_BUSFAULTENA = 1u << 17;
constexpr u32 SHCSR_USGFAULTENA = 1u << 18;

alignas(8) u32 process_stack[256];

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
    printf("fault probe ready\n");
    for (;;) {
        int c = platform_uart_recv(CON_UART_ID, CON_TIMER_ID, -1);
        volatile u32& shcsr = cortex::reg32(cortex::SCB_SHCSR);
        switch (c) {
            case 'h':
                probe_load(BAD_ADDRESS);
                break;
            case 'p':
                probe_on_process_stack(BAD_ADDRESS, process_stack + 256);
                break;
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
            default:
                break;
        }
        printf("no fault\n");
    }
}
