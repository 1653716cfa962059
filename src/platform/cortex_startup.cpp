// Start-up symbols every Cortex-M3 image needs, whatever its port.
#include "cortex_startup.h"

extern "C" {

// Static destructors are registered against this handle; the firmware never
// exits, so they never run, but the registrations need the symbol.
void* __dso_handle = nullptr;

// Interrupts without a handler of their own stop here.
[[noreturn]] void Default_Handler(void) {
    for (;;) {
    }
}

}  // extern "C"
