// Circular buffers written by interrupt handlers and read by the main thread.
#pragma once
#include "type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef u8 t_buf_data;

typedef struct {
    u8 logsize;          // log2 of the storage size in bytes; 0 = disabled
    volatile u16 wptr;   // byte offset of the next write
    volatile u16 rptr;   // byte offset of the oldest element
    volatile u16 count;  // elements stored
    t_buf_data* buf;     // storage, from the heap
    u8 logdsize;         // log2 of the element size in bytes
} buf_desc;

enum { BUF_ID_UART = 0, BUF_ID_ADC = 1, BUF_ID_FIRST = 0, BUF_ID_LAST = 1, BUF_ID_TOTAL = 2 };

enum {
    BUF_SIZE_NONE = 0,
    BUF_SIZE_2,
    BUF_SIZE_4,
    BUF_SIZE_8,
    BUF_SIZE_16,
    BUF_SIZE_32,
    BUF_SIZE_64,
    BUF_SIZE_128,
    BUF_SIZE_256,
    BUF_SIZE_512,
    BUF_SIZE_1024,
    BUF_SIZE_2048,
    BUF_SIZE_4096,
    BUF_SIZE_8192,
    BUF_SIZE_16384,
    BUF_SIZE_32768
};

enum { BUF_DSIZE_U8 = 0, BUF_DSIZE_U16 = 1, BUF_DSIZE_U32 = 2 };

extern buf_desc buf_desc_uart[];
// The ADC entry is null until a buffer is first set on an ADC channel.
extern buf_desc* buf_desc_array[BUF_ID_TOTAL];

int buf_set(unsigned resid, unsigned resnum, u8 logsize, u8 logdsize);
int buf_is_enabled(unsigned resid, unsigned resnum);
unsigned buf_get_size(unsigned resid, unsigned resnum);
unsigned buf_get_count(unsigned resid, unsigned resnum);
int buf_write(unsigned resid, unsigned resnum, const t_buf_data* data);
int buf_read(unsigned resid, unsigned resnum, t_buf_data* data);
void buf_flush(unsigned resid, unsigned resnum);

#ifdef __cplusplus
}
#endif
