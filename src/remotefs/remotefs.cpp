// Packets of the remote file system (layout in remotefs.h).
#include "remotefs.h"
#include <fcntl.h>
#include <string.h>

namespace {

// Low byte first, one byte at a time, so the packet needs no alignment and does not depend on the
// host's byte order: 0x1234 is stored as 34 12.
void put16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}
void put32(u8* p, u32 v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<u8>(v >> (8 * i));
}
u16 get16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
// The top byte is widened before its shift, since 0x80 or more moved up by 24 would not fit a
// signed int.
u32 get32(const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }

// Builds a request in a buffer of bufsize bytes from fixed fields, then
// optional bytes and an optional string.
struct Writer {
    u8* p;
    u32 cap;
    // Fields start behind the header. While ok holds, at never passes cap, so cap - at cannot
    // wrap.
    u32 at = REMOTEFS_HEADER;
    bool ok = true;

    // The capacity is cut to 0xFFFF because the size field has 16 bits. A failure here or later
    // sticks in ok, so callers add all their fields and test only done().
    Writer(u8* buf, u32 bufsize, u8 op) : p(buf), cap(bufsize > 0xFFFF ? 0xFFFF : bufsize) {
        if (!p || cap < REMOTEFS_HEADER) {
            ok = false;
            return;
        }
        p[0] = REMOTEFS_MAGIC;
        p[1] = op;
    }
    void u32v(u32 v) {
        if (!ok || cap - at < 4) {
            ok = false;
            return;
        }
        put32(p + at, v);
        at += 4;
    }
    void bytes(const void* d, u32 n) {
        // Compares n with the room left; at + n could wrap for a huge n.
        if (!ok || cap - at < n) {
            ok = false;
            return;
        }
        if (n) memcpy(p + at, d, n);
        at += n;
    }
    void str(const char* s) {
        if (!s) {
            ok = false;
            return;
        }
        // The terminating NUL travels too; Reader::str() fails without one.
        bytes(s, static_cast<u32>(strlen(s)) + 1);
    }
    int done() {
        if (!ok) return REMOTEFS_ERR;
        // The size is known only now, so it goes into the header last, and only when every field
        // fitted.
        put16(p + 2, static_cast<u16>(at));
        return REMOTEFS_OK;
    }
};

// Reads an answer of the given operation, every field checked against the
// packet's size.
struct Reader {
    const u8* p;
    u32 size = 0;
    u32 at = REMOTEFS_HEADER;
    bool ok = true;

    // The size is the packet's own claim, so remotefs_get_packet_size() must have checked it
    // against the buffer beforehand.
    Reader(const u8* buf, u8 op) : p(buf) {
        if (!p || p[0] != REMOTEFS_MAGIC || p[1] != (op | REMOTEFS_ANSWER)) {
            ok = false;
            return;
        }
        size = get16(p + 2);
        if (size < REMOTEFS_HEADER) ok = false;
    }
    // Gives 0 once anything has failed; that 0 means nothing until ok is tested.
    u32 u32v() {
        if (!ok || size - at < 4) {
            ok = false;
            return 0;
        }
        const u32 v = get32(p + at);
        at += 4;
        return v;
    }
    // A NUL-terminated string inside the packet.
    const char* str() {
        if (!ok) return nullptr;
        const void* end = at < size ? memchr(p + at, 0, size - at) : nullptr;
        if (!end) {
            ok = false;
            return nullptr;
        }
        const char* s = reinterpret_cast<const char*>(p + at);
        at = static_cast<u32>(static_cast<const u8*>(end) - p) + 1;
        return s;
    }
    int result() const { return ok ? REMOTEFS_OK : REMOTEFS_ERR; }
};

// Shared by the answers that carry a single signed number; *out is left alone on failure.
int one_s32(const u8* p, u8 op, s32* out) {
    Reader r(p, op);
    const u32 v = r.u32v();
    if (r.ok) *out = static_cast<s32>(v);
    return r.result();
}

}  // namespace

extern "C" {

// Needs four readable bytes at p. The client calls it on the finished request before sending, and
// on the answer's header before reading the rest.
int remotefs_get_packet_size(const u8* p, u32 bufsize, u16* size) {
    if (!p || p[0] != REMOTEFS_MAGIC) return REMOTEFS_ERR;
    const u16 n = get16(p + 2);
    if (n < REMOTEFS_HEADER || n > bufsize) return REMOTEFS_ERR;
    *size = n;
    return REMOTEFS_OK;
}

u32 remotefs_replace_flag(int sysflags, int sysflag, u32 rfsflag) {
    // Access modes are values, not bits: with O_RDONLY being 0, a bit test would report read-only
    // for every open.
    if (sysflag == O_RDONLY || sysflag == O_WRONLY || sysflag == O_RDWR)
        return (sysflags & O_ACCMODE) == sysflag ? rfsflag : 0;
    // Compared with the whole flag, since one flag may consist of several bits.
    return (sysflags & sysflag) == sysflag ? rfsflag : 0;
}

int remotefs_open_write_request(u8* p, u32 bufsize, const char* path, u32 flags, u32 mode) {
    Writer w(p, bufsize, RFS_OP_OPEN);
    w.u32v(flags);
    w.u32v(mode);
    w.str(path);
    return w.done();
}

int remotefs_open_read_response(const u8* p, s32* fd) { return one_s32(p, RFS_OP_OPEN, fd); }

int remotefs_close_write_request(u8* p, u32 bufsize, s32 fd) {
    Writer w(p, bufsize, RFS_OP_CLOSE);
    w.u32v(static_cast<u32>(fd));
    return w.done();
}

int remotefs_close_read_response(const u8* p, s32* result) { return one_s32(p, RFS_OP_CLOSE, result); }

int remotefs_read_write_request(u8* p, u32 bufsize, s32 fd, u32 count) {
    Writer w(p, bufsize, RFS_OP_READ);
    w.u32v(static_cast<u32>(fd));
    w.u32v(count);
    return w.done();
}

// On entry *len is the caller's limit, on return the bytes available. With 100 claimed, 60 in the
// packet and a limit of 80, it becomes 60. *data points into the packet, so it must be copied
// before the buffer is used again.
int remotefs_read_read_response(const u8* p, const u8** data, u32* len) {
    Reader r(p, RFS_OP_READ);
    const s32 res = static_cast<s32>(r.u32v());
    if (!r.ok || res < 0) return REMOTEFS_ERR;
    // The bytes that arrived: what the server says it read, as far as the
    // packet holds them, never more than the caller takes.
    u32 n = static_cast<u32>(res);
    if (n > r.size - r.at) n = r.size - r.at;
    if (n > *len) n = *len;
    *data = p + r.at;
    *len = n;
    return REMOTEFS_OK;
}

// Data that does not fit fails the request; it is not shortened.
int remotefs_write_write_request(u8* p, u32 bufsize, s32 fd, const void* data, u32 count) {
    Writer w(p, bufsize, RFS_OP_WRITE);
    w.u32v(static_cast<u32>(fd));
    w.u32v(count);
    w.bytes(data, count);
    return w.done();
}

// *count goes in as the amount asked for and can only shrink: of 100 asked, an answer of 40 gives
// 40, one of 200 leaves 100.
int remotefs_write_read_response(const u8* p, u32* count) {
    s32 res;
    if (one_s32(p, RFS_OP_WRITE, &res) != REMOTEFS_OK || res < 0) return REMOTEFS_ERR;
    if (static_cast<u32>(res) < *count) *count = static_cast<u32>(res);
    return REMOTEFS_OK;
}

int remotefs_lseek_write_request(u8* p, u32 bufsize, s32 fd, s32 offset, u32 whence) {
    Writer w(p, bufsize, RFS_OP_LSEEK);
    w.u32v(static_cast<u32>(fd));
    // A negative offset keeps its bit pattern: -1 goes out as four FF bytes.
    w.u32v(static_cast<u32>(offset));
    w.u32v(whence);
    return w.done();
}

int remotefs_lseek_read_response(const u8* p, s32* result) { return one_s32(p, RFS_OP_LSEEK, result); }

int remotefs_opendir_write_request(u8* p, u32 bufsize, const char* name) {
    Writer w(p, bufsize, RFS_OP_OPENDIR);
    w.str(name);
    return w.done();
}

int remotefs_opendir_read_response(const u8* p, u32* handle) {
    Reader r(p, RFS_OP_OPENDIR);
    const u32 h = r.u32v();
    if (r.ok) *handle = h;
    return r.result();
}

int remotefs_readdir_write_request(u8* p, u32 bufsize, u32 handle) {
    Writer w(p, bufsize, RFS_OP_READDIR);
    w.u32v(handle);
    return w.done();
}

// All four fields must be present even when the status is not 0; such an answer still succeeds,
// but with a null name. A returned name lies in the packet buffer and lasts until the next
// request.
int remotefs_readdir_read_response(const u8* p, const char** name, u32* size, u32* ftime) {
    Reader r(p, RFS_OP_READDIR);
    const s32 status = static_cast<s32>(r.u32v());
    const u32 sz = r.u32v();
    const u32 t = r.u32v();
    const char* n = r.str();
    if (!r.ok) return REMOTEFS_ERR;
    *name = status == 0 ? n : nullptr;
    *size = sz;
    *ftime = t;
    return REMOTEFS_OK;
}

int remotefs_closedir_write_request(u8* p, u32 bufsize, u32 handle) {
    Writer w(p, bufsize, RFS_OP_CLOSEDIR);
    w.u32v(handle);
    return w.done();
}

int remotefs_closedir_read_response(const u8* p, s32* result) { return one_s32(p, RFS_OP_CLOSEDIR, result); }

}  // extern "C"
