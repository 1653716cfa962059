// XMODEM-CRC receiver over the console.
#pragma once
#include "type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*p_xm_send_func)(u8 data);
typedef int (*p_xm_recv_func)(u32 timeout);

enum { XMODEM_ERROR_REMOTECANCEL = -1, XMODEM_ERROR_OUTOFSYNC = -3, XMODEM_ERROR_OUTOFMEM = -4 };

void xmodem_init(p_xm_send_func send_func, p_xm_recv_func recv_func);
// Takes the address of the caller's pointer, so the call can change where it points; reread *dest
// after it returns.
long xmodem_receive(char** dest);

#ifdef __cplusplus
}
#endif
