// The remote file system client: request, exchange, answer, over the link
// and the one buffer given at setup.
#include <string.h>
#include "remotefs.h"
#include "rfs_client.h"

namespace {

// One set of state serves the whole client: each call builds its request in this buffer and the
// answer then replaces it. Calls must therefore not overlap, and rfsc_setup has to come before
// them.
u8* rfsc_buffer;
u32 rfsc_bufsize;
p_rfsc_send rfsc_send;
p_rfsc_recv rfsc_recv;
u32 rfsc_timeout;

// Sends the request in the buffer and leaves the whole answer there. Every
// size is checked against the buffer: an answer that claims more than it
// holds fails instead of overrunning it.
bool rfsch_send_request_read_response(void) {
    if (!rfsc_buffer || !rfsc_send || !rfsc_recv) return false;
    // Bytes left from an exchange that failed half way are stale: drop them
    // without touching the request.
    u8 stale;
    // The zero timeout keeps this from waiting; the loop ends at the first receive that yields no
    // byte. The request already sits in the buffer, hence the separate byte.
    while (rfsc_recv(&stale, 1, 0) == 1) {
    }
    u16 size;
    // The length to send comes from the packet's own header, which the request writer has just
    // filled in.
    if (remotefs_get_packet_size(rfsc_buffer, rfsc_bufsize, &size) != REMOTEFS_OK) return false;
    if (rfsc_send(rfsc_buffer, size) != size) return false;
    // The header goes first because only it tells how many bytes follow. A short receive at either
    // step fails the exchange.
    if (rfsc_recv(rfsc_buffer, REMOTEFS_HEADER, rfsc_timeout) != REMOTEFS_HEADER) return false;
    if (remotefs_get_packet_size(rfsc_buffer, rfsc_bufsize, &size) != REMOTEFS_OK) return false;
    const u32 rest = size - REMOTEFS_HEADER;
    // An answer that is all header succeeds without a second receive, which would otherwise wait
    // for bytes that never come.
    return rest == 0 || rfsc_recv(rfsc_buffer + REMOTEFS_HEADER, rest, rfsc_timeout) == rest;
}

}  // namespace

extern "C" {

// The buffer is kept by pointer, so it must outlive every later call.
void rfsc_setup(u8* buffer, u32 bufsize, p_rfsc_send send, p_rfsc_recv recv, u32 timeout) {
    rfsc_buffer = buffer;
    // Packet sizes are 16-bit, so a 70000-byte buffer counts as 65535.
    rfsc_bufsize = bufsize > 0xFFFF ? 0xFFFF : bufsize;
    rfsc_send = send;
    rfsc_recv = recv;
    rfsc_timeout = timeout;
}

// Applies separately to the header and to the rest, so one exchange can wait about twice this
// long.
void rfsc_set_timeout(u32 timeout) { rfsc_timeout = timeout; }

int rfsc_open(const char* path, int flags, int mode) {
    if (remotefs_open_write_request(rfsc_buffer,
                                    rfsc_bufsize,
                                    path,
                                    os_open_sys_flags_to_rfs_flags(flags),
                                    static_cast<u32>(mode)) != REMOTEFS_OK)
        return -1;
    s32 fd;
    // The answer is parsed only after a complete exchange; until then the buffer may still hold
    // the request.
    if (!rfsch_send_request_read_response() || remotefs_open_read_response(rfsc_buffer, &fd) != REMOTEFS_OK) return -1;
    return fd;
}

int rfsc_close(int fd) {
    if (remotefs_close_write_request(rfsc_buffer, rfsc_bufsize, fd) != REMOTEFS_OK) return -1;
    s32 res;
    if (!rfsch_send_request_read_response() || remotefs_close_read_response(rfsc_buffer, &res) != REMOTEFS_OK)
        return -1;
    return res;
}

s32 rfsc_read(int fd, void* buf, u32 count) {
    // The answer must fit the buffer: ask for no more than it holds.
    const u32 room = rfsc_bufsize > REMOTEFS_HEADER + 4 ? rfsc_bufsize - REMOTEFS_HEADER - 4 : 0;
    // With a buffer of REMOTEFS_HEADER + 104 bytes, room is 100, so a read of 300 asks for 100 and
    // the caller gets a short count.
    if (count > room) count = room;
    if (remotefs_read_write_request(rfsc_buffer, rfsc_bufsize, fd, count) != REMOTEFS_OK) return -1;
    const u8* data;
    u32 len = count;
    if (!rfsch_send_request_read_response() || remotefs_read_read_response(rfsc_buffer, &data, &len) != REMOTEFS_OK)
        return -1;
    // Copied out now because the next call writes its request over the shared buffer.
    memcpy(buf, data, len);
    return static_cast<s32>(len);
}

// Unlike rfsc_read, count is not cut down here: if the request writer refuses it, nothing is sent
// and the result is -1.
s32 rfsc_write(int fd, const void* buf, u32 count) {
    if (remotefs_write_write_request(rfsc_buffer, rfsc_bufsize, fd, buf, count) != REMOTEFS_OK) return -1;
    u32 n = count;
    if (!rfsch_send_request_read_response() || remotefs_write_read_response(rfsc_buffer, &n) != REMOTEFS_OK) return -1;
    return static_cast<s32>(n);
}

// An unknown whence is not refused here; the translation turns it into 0.
s32 rfsc_lseek(int fd, s32 offset, int whence) {
    if (remotefs_lseek_write_request(rfsc_buffer,
                                     rfsc_bufsize,
                                     fd,
                                     offset,
                                     static_cast<u32>(os_lseek_sys_whence_to_rfs_whence(whence))) != REMOTEFS_OK)
        return -1;
    s32 res;
    if (!rfsch_send_request_read_response() || remotefs_lseek_read_response(rfsc_buffer, &res) != REMOTEFS_OK)
        return -1;
    return res;
}

// Failure is 0, not -1, as handles are unsigned.
u32 rfsc_opendir(const char* name) {
    if (remotefs_opendir_write_request(rfsc_buffer, rfsc_bufsize, name) != REMOTEFS_OK) return 0;
    u32 h;
    if (!rfsch_send_request_read_response() || remotefs_opendir_read_response(rfsc_buffer, &h) != REMOTEFS_OK) return 0;
    return h;
}

// On failure only name is set, to null; size and ftime stay untouched. The name is handed on
// uncopied, so use it before the next call.
void rfsc_readdir(u32 d, const char** name, u32* size, u32* ftime) {
    *name = nullptr;
    if (remotefs_readdir_write_request(rfsc_buffer, rfsc_bufsize, d) != REMOTEFS_OK) return;
    const char* n;
    u32 sz, t;
    if (!rfsch_send_request_read_response() || remotefs_readdir_read_response(rfsc_buffer, &n, &sz, &t) != REMOTEFS_OK)
        return;
    *name = n;
    *size = sz;
    *ftime = t;
}

int rfsc_closedir(u32 d) {
    if (remotefs_closedir_write_request(rfsc_buffer, rfsc_bufsize, d) != REMOTEFS_OK) return -1;
    s32 res;
    if (!rfsch_send_request_read_response() || remotefs_closedir_read_response(rfsc_buffer, &res) != REMOTEFS_OK)
        return -1;
    return res;
}

}  // extern "C"
