// Input streams and growable buffers.
#include "lzio.h"
#include "lmem.h"
#include "lstate.h"

// Hands out bytes from blocks supplied by a reader callback, starting empty so that the first read
// fetches a block, and grows scratch buffers on demand.
void luaZ_init(lua_State* L, ZIO* z, lua_Reader reader, void* data) {
    z->L = L; z->reader = reader; z->data = data; z->n = 0; z->p = nullptr;
}

int luaZ_fill(ZIO* z) {
    size_t size;
    const char* buff = z->reader(z->L, z->data, &size);
    if (buff == nullptr || size == 0) return EOZ;
    // The first byte is returned at once, so a 5-byte block leaves 4 unread.
    z->n = size - 1;
    z->p = buff;
    return (unsigned char)(*z->p++);
}

int luaZ_lookahead(ZIO* z) {
    if (z->n == 0) {
        if (luaZ_fill(z) == EOZ) return EOZ;
        // Undoes the consumption by luaZ_fill, so the peeked byte stays unread.
        z->n++;
        z->p--;
    }
    return (unsigned char)(*z->p);
}

size_t luaZ_read(ZIO* z, void* b, size_t n) {
    while (n) {
        // Asking for 10 bytes when 6 remain returns 4.
        if (luaZ_lookahead(z) == EOZ) return n;
        size_t m = n <= z->n ? n : z->n;
        memcpy(b, z->p, m);
        z->n -= m;
        z->p += m;
        b = static_cast<char*>(b) + m;
        n -= m;
    }
    return 0;
}

void luaZ_resizebuffer(lua_State* L, Mbuffer* b, size_t size) {
    luaM_reallocvector(L, b->buffer, b->buffsize, size);
    b->buffsize = size;
}

char* luaZ_openspace(lua_State* L, Mbuffer* b, size_t n) {
    if (n > b->buffsize) {
        // A minimum size spares small requests repeated reallocation.
        if (n < LUAL_BUFFERSIZE_) n = LUAL_BUFFERSIZE_;
        luaZ_resizebuffer(L, b, n);
    }
    return b->buffer;
}
