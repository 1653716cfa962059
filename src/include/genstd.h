// Console device "/std": standard input, output and error on the console.
#pragma once
#include "devman.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*p_std_send_char)(int fd, char c);
typedef int (*p_std_get_char)(s32 timeout);

const DM_DEVICE* std_get_desc(void);
void std_set_send_func(p_std_send_char pfunc);
void std_set_get_func(p_std_get_char pfunc);

#ifdef __cplusplus
}
#endif
