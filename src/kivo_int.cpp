// Lua interrupt hooks. Interrupt support is switched off in this build:
// nothing is ever queued and no native handler is kept. The interpreter's
// shutdown still calls kivo_int_cleanup, so the entry points stay.
#include "kivo_int.h"

extern "C" {

int kivo_int_add(kivo_int_id inttype, kivo_int_resnum resnum) {
    (void)inttype;
    (void)resnum;
    return 0;
}

void kivo_int_cleanup(void) {}

void kivo_int_enable(kivo_int_id inttype) { (void)inttype; }

void kivo_int_disable(kivo_int_id inttype) { (void)inttype; }

void kivo_int_disable_all(void) {}

kivo_int_c_handler kivo_int_set_c_handler(kivo_int_id inttype, kivo_int_c_handler phnd) {
    (void)inttype;
    (void)phnd;
    return nullptr;
}

kivo_int_c_handler kivo_int_get_c_handler(kivo_int_id inttype) {
    (void)inttype;
    return nullptr;
}

}  // extern "C"
