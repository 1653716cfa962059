// Test-only state for the compiler's stand-in core.
#pragma once
#include <setjmp.h>
#include <vector>
#include "core/compiler_support.h"

struct lua_State {
    jmp_buf* jump = nullptr;
    unsigned depth = 0;
    size_t heap = 0, peak = 0;
    long allocs = 0, fail_after = -1;  // fail_after >= 0: the allocation after that many fails
    kv::String* strings = nullptr;
    kv::Proto* protos = nullptr;
    char message[1024] = {0};
    std::vector<char*> pushed;
    const char* message_copy(const char* s);
};

namespace kv {
struct Stream {
    const char* data;
    size_t size, pos;
};
}

void stub_release(lua_State* L);
// Writes a prototype as a precompiled chunk for this board (little-endian,
// 4-byte fields, integer numbers).
void stub_dump(const kv::Proto* p, std::vector<unsigned char>& out);
