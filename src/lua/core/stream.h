// Buffered byte input over a lua_Reader, shared by the compiler and the
// chunk reader. The loader may peek at the first byte and put it back.
#pragma once
#include <stddef.h>
#include "lua.h"

namespace kv {

struct Stream {
    lua_State* L;
    lua_Reader reader;
    void* data;
    const char* pos;
    size_t left;
    bool ended;
};

void stream_init(lua_State* L, Stream* z, lua_Reader reader, void* data);
int stream_fill(Stream* z);  // out of line: calls the reader

// The next byte 0..255, or -1 at the end of the input.
inline int stream_next(Stream* z) {
    if (z->left > 0) {
        z->left--;
        return static_cast<unsigned char>(*z->pos++);
    }
    return stream_fill(z);
}
// The next byte without consuming it (may call the reader), -1 at the end.
int stream_peek(Stream* z);
// Reads n bytes into dst; returns the number of bytes still missing (0 when all came).
size_t stream_read(Stream* z, void* dst, size_t n);

}  // namespace kv
