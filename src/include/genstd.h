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
// Takes the byte the line discipline read ahead while looking for a line
// end's partner (-1 when there is none). Every other reader of the console
// takes it before new input, so typed-ahead bytes keep their order.
int std_take_lookahead(void);

#ifdef __cplusplus
}
#endif
