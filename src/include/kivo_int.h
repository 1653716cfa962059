// Lua interrupt hooks. Interrupt support is off in this build: these are stubs.
#pragma once
#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

int kivo_int_add(kivo_int_id inttype, kivo_int_resnum resnum);
void kivo_int_cleanup(void);
void kivo_int_enable(kivo_int_id inttype);
void kivo_int_disable(kivo_int_id inttype);
void kivo_int_disable_all(void);
kivo_int_c_handler kivo_int_set_c_handler(kivo_int_id inttype, kivo_int_c_handler phnd);
kivo_int_c_handler kivo_int_get_c_handler(kivo_int_id inttype);

#ifdef __cplusplus
}
#endif
