#ifdef KIVO_NEW_ENGINE
// The new engine: the names the libraries and tools still take from here.
#pragma once
#include <stddef.h>
#include <stdint.h>
#define LUAI_MAXCAPTURES 10
#else
// Fixed limits of the engine (the ones a program can reach are listed with
// their messages where they are checked).
#pragma once

constexpr int LUAI_MAXCCALLS = 200;        // nested native calls, resumes, syntax levels
constexpr int LUAI_MAXCALLS = 20000;       // call records of one thread
constexpr int LUAI_MAXCSTACK = 8000;       // slots one request may ask for
constexpr int LUAI_MAXVARS = 50;           // active locals of one function
constexpr int LUAI_MAXUPVALUES = 10;       // upvalues of one function
constexpr int MAXSTACK = 250;              // registers of one function
constexpr int MAXVARSREC = 32767;          // local variable records of one function
constexpr int LUAI_MAXCAPTURES = 10;       // captures of one pattern
constexpr int MAXTAGLOOP = 100;            // chained __index / __newindex values
// Every thread starts with these; deeper programs grow them by doubling.
// Six call records cover a prompt line of a fresh state (the front-end's
// frame, the chunk, a library function, one it calls and a metamethod of
// that). The stack holds the front-end's frame, a chunk's registers and
// then a native frame of LUA_MINSTACK slots above the three values of a
// metamethod call (every library name is read through the globals'
// __index function): 40 does, 32 already doubles on a first line.
constexpr int BASIC_CI_SIZE = 6;
constexpr int BASIC_STACK_SIZE = 40;       // plus EXTRA_STACK
constexpr int EXTRA_STACK = 5;
constexpr int MINSTRTABSIZE = 32;
// Smallest size of the engine's scratch buffers (the lexer's token buffer,
// the concatenation buffer the state keeps); they grow by doubling. Not the
// auxiliary library's luaL_Buffer, which is LUAL_BUFFERSIZE.
constexpr int LUAL_BUFFERSIZE_ = 32;
constexpr int MAXBITS = 26;                // hash part: at most 2^26 nodes
constexpr int MAX_INT_ = 2147483647 - 2;
constexpr size_t MAX_SIZET_ = ~size_t(0) - 2;

#define LUAI_USER_ALIGNMENT_T union { void* p; long l; double d; }
#endif  // KIVO_NEW_ENGINE
