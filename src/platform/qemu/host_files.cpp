// Host files behind "/semi", through ARM semihosting (semihosting.h): the
// emulator carries out each open, read, write and seek on the host. Paths
// are relative to QEMU's working directory.
#include <errno.h>
#include "semifs_port.h"
#include "semihosting.h"

using namespace semihosting;

namespace {

// Paths stay below QEMU's working directory: no absolute path, no "..",
// and no name QEMU gives a meaning of its own (":tt" is QEMU's own output,
// ":semihosting-features" a feature list: every name beginning with ':').
// Symbolic links inside the directory are followed by QEMU: the firmware
// cannot see them, which is why the directory should be one of its own.
bool path_is_safe(const char* path) { return path && *path && *path != '/' && *path != ':' && !semi_path_climbs(path); }

// Longest path the directory test below can check; a longer one is refused.
constexpr u32 SEMI_PATH_MAX = 255;

// True when path names a directory (or a link to one): "path/." opens only
// then. SYS_OPEN opens a directory for reading like a file, and every read
// of it would then fail, so the device refuses it as the host build does.
bool is_directory(const char* path, u32 len) {
    char probe[SEMI_PATH_MAX + 3];
    for (u32 i = 0; i < len; i++) probe[i] = path[i];
    probe[len] = '/';
    probe[len + 1] = '.';
    probe[len + 2] = '\0';
    const u32 args[3] = {reinterpret_cast<u32>(probe), OPEN_RB, len + 2};
    const s32 handle = semihosting::call(SYS_OPEN, args);
    if (handle < 0) return false;
    const u32 close_args[1] = {static_cast<u32>(handle)};
    semihosting::call(SYS_CLOSE, close_args);
    return true;
}

}  // namespace

extern "C" {

int platform_semi_open(const char* path, int mode) {
    if (!path_is_safe(path)) return -1;
    constexpr int PLUS = SEMI_MODE_PLUS;
    u32 smode;
    switch (mode) {
    case SEMI_MODE_READ: smode = OPEN_RB; break;
    case SEMI_MODE_READ | PLUS: smode = OPEN_RPLUSB; break;
    case SEMI_MODE_WRITE: smode = OPEN_WB; break;
    case SEMI_MODE_WRITE | PLUS: smode = OPEN_WPLUSB; break;
    case SEMI_MODE_APPEND: smode = OPEN_AB; break;
    case SEMI_MODE_APPEND | PLUS: smode = OPEN_APLUSB; break;
    default: return -1;
    }
    u32 len = 0;
    while (path[len]) ++len;
    if (len > SEMI_PATH_MAX || is_directory(path, len)) return -1;
    const u32 args[3] = {reinterpret_cast<u32>(path), smode, len};
    s32 handle = semihosting::call(SYS_OPEN, args);
    return handle < 0 ? -1 : handle;
}

int platform_semi_close(int handle) {
    const u32 args[1] = {static_cast<u32>(handle)};
    return semihosting::call(SYS_CLOSE, args) == 0 ? 0 : -1;
}

// SYS_READ and SYS_WRITE answer the number of bytes NOT transferred, and
// QEMU answers a failed transfer as "nothing transferred", which for a read
// looks like the end of the file. A read that got nothing although the file
// goes on past the position is therefore a failure, and so is a write that
// wrote nothing of a non-empty request.
s32 platform_semi_read(int handle, void* buf, u32 len, u32 pos) {
    const u32 args[3] = {static_cast<u32>(handle), reinterpret_cast<u32>(buf), len};
    u32 left = static_cast<u32>(semihosting::call(SYS_READ, args));
    if (left > len) return -1;
    if (left == len && len > 0) {
        const s32 flen = platform_semi_flen(handle);
        if (flen < 0 || static_cast<u32>(flen) > pos) return -1;
    }
    return static_cast<s32>(len - left);
}

s32 platform_semi_write(int handle, const void* buf, u32 len) {
    const u32 args[3] = {static_cast<u32>(handle), reinterpret_cast<u32>(buf), len};
    u32 left = static_cast<u32>(semihosting::call(SYS_WRITE, args));
    if (left > len || (left == len && len > 0)) return -1;
    return static_cast<s32>(len - left);
}

int platform_semi_seek(int handle, u32 pos) {
    const u32 args[2] = {static_cast<u32>(handle), pos};
    return semihosting::call(SYS_SEEK, args) == 0 ? 0 : -1;
}

// The host's errno of the last failed call, in the runtime library's
// numbering where the two differ.
int host_errno(void) {
    const s32 e = semihosting::call(SYS_ERRNO, nullptr);
    switch (e) {
    case 2: return ENOENT;
    case 13: return EACCES;
    case 16: return EBUSY;
    case 17: return EEXIST;
    case 18: return EXDEV;
    case 20: return ENOTDIR;
    case 21: return EISDIR;
    case 39: return ENOTEMPTY;
    default: return EIO;
    }
}

u32 length_of(const char* s) {
    u32 n = 0;
    while (s[n]) n++;
    return n;
}

int platform_semi_remove(const char* path) {
    if (!path_is_safe(path) || length_of(path) > SEMI_PATH_MAX) return ENOENT;
    const u32 args[2] = {reinterpret_cast<u32>(path), length_of(path)};
    return semihosting::call(SYS_REMOVE, args) == 0 ? 0 : host_errno();
}

int platform_semi_rename(const char* from, const char* to) {
    if (!path_is_safe(from) || length_of(from) > SEMI_PATH_MAX) return ENOENT;
    if (!path_is_safe(to) || length_of(to) > SEMI_PATH_MAX) return EINVAL;
    const u32 args[4] = {reinterpret_cast<u32>(from), length_of(from), reinterpret_cast<u32>(to), length_of(to)};
    return semihosting::call(SYS_RENAME, args) == 0 ? 0 : host_errno();
}

s32 platform_semi_flen(int handle) {
    const u32 args[1] = {static_cast<u32>(handle)};
    s32 n = semihosting::call(SYS_FLEN, args);
    return n < 0 ? -1 : n;
}

}  // extern "C"
