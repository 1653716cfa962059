// Port access to files of the host machine, behind the "/semi" device.
// Only ports whose platform_conf.h sets KIVO_HAS_SEMIFS implement these:
// ARM semihosting under QEMU, the host file system in the simulator.
#pragma once
#include "type.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { SEMI_MODE_READ = 0, SEMI_MODE_WRITE = 1, SEMI_MODE_APPEND = 2 };  // + SEMI_MODE_PLUS
enum { SEMI_MODE_PLUS = 4 };                                             // "r+", "w+", "a+"

// True when some "/"-separated component of path is "..": such a path would
// climb out of the mapped directory. Shared by the device and the ports
// (common layer, src/semifs.cpp).
int semi_path_climbs(const char* path);

// Opens a host file by its path below the mapped directory; returns a
// non-negative handle or -1.
int platform_semi_open(const char* path, int mode);
int platform_semi_close(int handle);
// Bytes transferred (0 at end of file), or -1. pos is the device's position
// in the file, which semihosting does not report itself.
s32 platform_semi_read(int handle, void* buf, u32 len, u32 pos);
s32 platform_semi_write(int handle, const void* buf, u32 len);
// Moves to an absolute position; returns 0 or -1.
int platform_semi_seek(int handle, u32 pos);
// Length of the file, or -1.
s32 platform_semi_flen(int handle);
// Removes a file, or renames one within the mapped directory: 0, or an
// errno value of the runtime library saying why not.
int platform_semi_remove(const char* path);
int platform_semi_rename(const char* from, const char* to);

#ifdef __cplusplus
}
#endif
