// ARM semihosting as the emulator offers it (QEMU started with
// -semihosting-config enable=on,target=native): `bkpt 0xAB` with the
// operation in r0 and its argument block in r1 asks the emulator to carry
// out the request; the result comes back in r0. "/semi" (host_files.cpp)
// and the SD card slot (sd_slot.cpp) both reach host files this way.
#pragma once
#include "type.h"

namespace semihosting {

enum : u32 {
    SYS_OPEN = 0x01,
    SYS_CLOSE = 0x02,
    SYS_WRITE0 = 0x04,
    SYS_WRITE = 0x05,
    SYS_READ = 0x06,
    SYS_SEEK = 0x0A,
    SYS_FLEN = 0x0C,
    SYS_REMOVE = 0x0E,
    SYS_RENAME = 0x0F,
    SYS_ERRNO = 0x13,
    SYS_GET_CMDLINE = 0x15,
};

// Open modes of SYS_OPEN, in the order of the C library's mode strings:
// "r" "rb" "r+" "r+b" "w" "wb" "w+" "w+b" "a" "ab" "a+" "a+b". The binary
// forms are used: the files hold bytes, moved unchanged.
enum : u32 { OPEN_RB = 1, OPEN_RPLUSB = 3, OPEN_WB = 5, OPEN_WPLUSB = 7, OPEN_AB = 9, OPEN_APLUSB = 11 };

inline s32 call(u32 op, const void* args) {
    register u32 r0 asm("r0") = op;
    register const void* r1 asm("r1") = args;
    asm volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return static_cast<s32>(r0);
}

}  // namespace semihosting
