// Binding of the host's C library (glibc) to the device manager, so that
// the host build takes the firmware's paths: the standard streams reach the
// console device and fopen opens through the system-call hooks.
#pragma once
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Replaces stdin, stdout and stderr with streams over descriptors 0, 1 and
// 2 of the device table. The port calls it first thing in platform_init;
// calling it again does nothing.
void kivo_host_bind_stdio(void);

// The process's own standard output, whether or not the standard streams
// are bound (for a test framework's reports while a test has bound them).
FILE* kivo_host_process_stdout(void);

// Puts the process's own standard streams back (for tests that bound them
// and want the test framework's output on the real terminal again).
void kivo_host_unbind_stdio(void);

#ifdef __cplusplus
}
#endif
