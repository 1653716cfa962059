// Circular buffers: one writer (an interrupt handler), one reader (the main
// thread) per buffer.
//
// Storage sizes are powers of two, so every offset and capacity computation
// is a shift or a mask: the interrupt path does no division and no
// allocation. Offsets and the element count are 16 bits wide, which bounds a
// buffer to 65536 bytes and at most 32768 elements (so a full count still
// fits in a u16).
#include <stdlib.h>
#include "buf.h"
#include "platform.h"

extern "C" {

buf_desc buf_desc_uart[NUM_UART];
// The ADC channels' descriptors come into being with the first buffer set
// on one of them (zeroed, as every descriptor starts), so a board that never
// samples keeps their RAM; until then every ADC buffer reads as disabled.
buf_desc* buf_desc_array[BUF_ID_TOTAL] = {buf_desc_uart, nullptr};

}  // extern "C"

namespace {

constexpr unsigned buf_desc_counts[BUF_ID_TOTAL] = {NUM_UART, NUM_ADC};

// Largest storage the 16-bit offsets can address.
constexpr unsigned BUF_MAX_LOGSIZE = 16;

buf_desc* buf_get_desc(unsigned resid, unsigned resnum) {
    if (resid > BUF_ID_LAST || resnum >= buf_desc_counts[resid] || !buf_desc_array[resid]) return nullptr;
    return &buf_desc_array[resid][resnum];
}

// Main thread only (never the interrupt path): makes the descriptor table
// of resid exist.
bool buf_make_table(unsigned resid) {
    if (resid > BUF_ID_LAST || buf_desc_array[resid]) return true;
    void* p = calloc(buf_desc_counts[resid], sizeof(buf_desc));
    if (!p) return false;
    buf_desc_array[resid] = static_cast<buf_desc*>(p);
    return true;
}

inline unsigned buf_byte_mask(const buf_desc* pbuf) { return (1u << pbuf->logsize) - 1; }

inline unsigned buf_capacity(const buf_desc* pbuf) { return 1u << (pbuf->logsize - pbuf->logdsize); }

// Copies one element of 1, 2 or 4 bytes; a plain byte loop keeps the
// storage free of alignment demands.
inline void buf_copy_elem(t_buf_data* dst, const t_buf_data* src, unsigned esize) {
    for (unsigned i = 0; i < esize; i++) dst[i] = src[i];
}

void buf_disable(buf_desc* pbuf) {
    pbuf->logsize = 0;
    pbuf->wptr = 0;
    pbuf->rptr = 0;
    pbuf->count = 0;
}

}  // namespace

extern "C" {

int buf_set(unsigned resid, unsigned resnum, u8 logsize, u8 logdsize) {
    if (!buf_make_table(resid)) return PLATFORM_ERR;
    buf_desc* pbuf = buf_get_desc(resid, resnum);
    if (!pbuf) return PLATFORM_ERR;
    const unsigned total = unsigned(logsize) + logdsize;
    if (logsize > BUF_SIZE_32768 || logdsize > BUF_DSIZE_U32 || total > BUF_MAX_LOGSIZE) {
        // Beyond what the 16-bit offsets can address: refuse rather than
        // build a buffer whose offsets or count would overflow.
        free(pbuf->buf);
        pbuf->buf = nullptr;
        buf_disable(pbuf);
        return PLATFORM_ERR;
    }
    void* pnew = realloc(pbuf->buf, size_t(1) << total);
    if (!pnew) {
        // realloc left the old block in place; release it so that a disabled
        // buffer holds no storage.
        free(pbuf->buf);
        pbuf->buf = nullptr;
        buf_disable(pbuf);
        return logsize == BUF_SIZE_NONE ? PLATFORM_OK : PLATFORM_ERR;
    }
    pbuf->buf = static_cast<t_buf_data*>(pnew);
    pbuf->logdsize = logdsize;
    pbuf->logsize = u8(total);
    return PLATFORM_OK;
}

int buf_is_enabled(unsigned resid, unsigned resnum) {
    const buf_desc* pbuf = buf_get_desc(resid, resnum);
    return pbuf && pbuf->logsize != 0 ? 1 : 0;
}

unsigned buf_get_size(unsigned resid, unsigned resnum) {
    const buf_desc* pbuf = buf_get_desc(resid, resnum);
    if (!pbuf || pbuf->logsize == 0) return 0;
    return buf_capacity(pbuf);
}

unsigned buf_get_count(unsigned resid, unsigned resnum) {
    const buf_desc* pbuf = buf_get_desc(resid, resnum);
    return pbuf ? pbuf->count : 0;
}

// Interrupt context. A full buffer drops its oldest element.
int buf_write(unsigned resid, unsigned resnum, const t_buf_data* data) {
    buf_desc* pbuf = buf_get_desc(resid, resnum);
    if (!pbuf || pbuf->logsize == 0) return PLATFORM_OK;  // disabled: the byte is dropped
    // A console break stops the running program instead of being read.
    if (resid == BUF_ID_UART && cmn_console_break_check(resnum, *data)) return PLATFORM_OK;
    const unsigned esize = 1u << pbuf->logdsize;
    const unsigned mask = buf_byte_mask(pbuf);
    buf_copy_elem(pbuf->buf + pbuf->wptr, data, esize);
    pbuf->wptr = u16((pbuf->wptr + esize) & mask);
    if (pbuf->count == buf_capacity(pbuf))
        pbuf->rptr = u16((pbuf->rptr + esize) & mask);
    else
        pbuf->count = u16(pbuf->count + 1);
    return PLATFORM_OK;
}

// Main thread. The element is taken and rptr/count updated in one section
// with interrupts off, so that a writer overwriting the oldest element of a
// full buffer cannot make rptr advance twice for one read. count can only
// grow behind the reader's back, so testing it outside the section is safe.
int buf_read(unsigned resid, unsigned resnum, t_buf_data* data) {
    buf_desc* pbuf = buf_get_desc(resid, resnum);
    if (!pbuf || pbuf->count == 0) return PLATFORM_UNDERFLOW;
    const int old_status = platform_cpu_set_global_interrupts(0);
    const unsigned esize = 1u << pbuf->logdsize;
    buf_copy_elem(data, pbuf->buf + pbuf->rptr, esize);
    pbuf->count = u16(pbuf->count - 1);
    pbuf->rptr = u16((pbuf->rptr + esize) & buf_byte_mask(pbuf));
    platform_cpu_set_global_interrupts(old_status);
    return PLATFORM_OK;
}

// No lock: callers flush while the writer is quiet.
void buf_flush(unsigned resid, unsigned resnum) {
    buf_desc* pbuf = buf_get_desc(resid, resnum);
    if (!pbuf) return;
    pbuf->wptr = 0;
    pbuf->rptr = 0;
    pbuf->count = 0;
}

}  // extern "C"
