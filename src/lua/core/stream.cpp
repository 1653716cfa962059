// Buffered byte input over a lua_Reader. The reader may run Lua code of its
// own (a load callback), so nothing here holds stack addresses across it.
#include <string.h>
#include "stream.h"

namespace kv {

void stream_init(lua_State* L, Stream* z, lua_Reader reader, void* data) {
    z->L = L;
    z->reader = reader;
    z->data = data;
    z->pos = nullptr;
    z->left = 0;
    z->ended = false;
}

static bool refill(Stream* z) {
    if (z->ended) return false;
    size_t n = 0;
    const char* p = z->reader(z->L, z->data, &n);
    if (p == nullptr || n == 0) {
        z->ended = true;
        return false;
    }
    z->pos = p;
    z->left = n;
    return true;
}

int stream_fill(Stream* z) {
    if (!refill(z)) return -1;
    z->left--;
    return static_cast<unsigned char>(*z->pos++);
}

int stream_peek(Stream* z) {
    if (z->left == 0 && !refill(z)) return -1;
    return static_cast<unsigned char>(*z->pos);
}

size_t stream_read(Stream* z, void* dst, size_t n) {
    char* out = static_cast<char*>(dst);
    while (n > 0) {
        if (z->left == 0 && !refill(z)) return n;
        size_t m = n < z->left ? n : z->left;
        memcpy(out, z->pos, m);
        z->pos += m;
        z->left -= m;
        out += m;
        n -= m;
    }
    return 0;
}

}  // namespace kv
