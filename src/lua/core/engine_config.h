// The engine's build switches: every place where the board and a 64-bit
// host run different code or hold different layouts is named here, and the
// engine tests these names, never the pointer width.
//
// Each switch is 0 or 1. By default it follows the target: the board's
// setting on 32-bit targets (the chip, the emulated board, a -m32 host
// build), the host's on 64-bit ones. A build defining KIVO_BOARD_SETTINGS
// takes the board's setting of every switch whatever its width (the host
// test build with the board's settings defines it, and builds with -m32
// where the compiler can), so the host's tests and sanitizers run the code
// the board runs. A build may also set one switch alone (-DKV_...=0 or 1).
#pragma once
#include <stdint.h>

#if defined(KIVO_BOARD_SETTINGS)
#define KV_HOST_DEFAULT 0
#elif UINTPTR_MAX > UINT32_MAX
#define KV_HOST_DEFAULT 1
#else
#define KV_HOST_DEFAULT 0
#endif

// KV_WIDE_NODE_KEY: a hash node keeps its key's tag and its chain link in
// words of their own; without it the tag sits in the low four bits of the
// link word. Costs nothing on a 64-bit host (the words fill the padding
// after the key) and saves a shift and a mask on every chain step and tag
// test; on the board it would add 4 bytes to every node (16 -> 20).
// Set by: 64-bit hosts.
#ifndef KV_WIDE_NODE_KEY
#define KV_WIDE_NODE_KEY KV_HOST_DEFAULT
#endif

// KV_INDEX_CACHE: lookups through a metatable whose __index field holds a
// RAM table find that table in a small per-state cache (table.h), one load
// away from the metatable's address. Costs 72 bytes of shared state on the
// board (144 on a host), one bit of every table header, and a test on every
// write of a string key; pays on method calls through a class table.
// Set by: 64-bit hosts.
#ifndef KV_INDEX_CACHE
#define KV_INDEX_CACHE KV_HOST_DEFAULT
#endif

// KV_CLOSURE_CALL_FIELDS: a Lua closure carries its prototype's code and
// constants and the room its call asks for in bytes (FrameNeed), so a call
// and a return reach them one load sooner and the room test also tells a
// native closure from a Lua one. Costs 12 bytes of every Lua and native
// closure on the board (20 bytes on a host, 4 of them in padding); without
// it the room is kept in slots in the prototype's header padding.
// Set by: 64-bit hosts.
#ifndef KV_CLOSURE_CALL_FIELDS
#define KV_CLOSURE_CALL_FIELDS KV_HOST_DEFAULT
#endif

// KV_FRAME_BYTE_OFFSETS: a prototype keeps its frame size and parameter
// count as byte offsets from the base as well, so a frame's top and its
// parameters' end are one addition (a host's 16-byte values are beyond an
// address mode's scale; the board's 8-byte ones are not). Costs nothing on
// a host (padding of the prototype's header), 4 bytes per prototype on
// the board. Set by: 64-bit hosts.
#ifndef KV_FRAME_BYTE_OFFSETS
#define KV_FRAME_BYTE_OFFSETS KV_HOST_DEFAULT
#endif

// KV_DISPATCH_LOW_BYTE: the execution loop dispatches on the instruction's
// low byte (the opcode and two bits of A) through tables of 256 labels,
// which spares the mask of the opcode field on x86-64. Costs 1.5 KB more
// read-only data on the board (3 KB on a host), where the Thumb-2 bit-field
// extract is as cheap as the byte load. Set by: 64-bit hosts.
#ifndef KV_DISPATCH_LOW_BYTE
#define KV_DISPATCH_LOW_BYTE KV_HOST_DEFAULT
#endif

// KV_BLOCK_POOL: small blocks the engine frees are kept per size class and
// handed out again without a call of the runtime library (legc.cpp says
// how the memory limit and the emergency collector see them).
// Set by: every build. Under AddressSanitizer a pooled block is poisoned
// past its link word until it is handed out again (KV_POOL_POISON), so a
// use after free is still reported.
#ifndef KV_BLOCK_POOL
#define KV_BLOCK_POOL 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KV_POOL_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_POOL_POISON 1
#endif
#endif
#ifndef KV_POOL_POISON
#define KV_POOL_POISON 0
#endif

// KV_WIDE_POOL: the pool's host form: 32 classes of 8 bytes (blocks up to
// 256 bytes) and up to 4 MB held for the process. Without it, the board's
// form: 12 classes of the sizes a 32-bit runtime library's chunks hold (8n+4
// bytes, blocks up to 92 bytes: short strings, table headers and records
// of a few fields, closures, upvalues, small node vectors), and at most a
// share of the bytes the state counts (heap.h), so what it keeps back from
// other sizes stays in proportion to the program. Set by: 64-bit hosts.
#ifndef KV_WIDE_POOL
#define KV_WIDE_POOL KV_HOST_DEFAULT
#endif
