// Buffered input streams for the loaders and a growable byte buffer.
#pragma once
#include "lobject.h"

constexpr int EOZ = -1;

struct Mbuffer {
    char* buffer;
    size_t n;
    size_t buffsize;
};

struct ZIO {
    size_t n;           // bytes still unread in the current block
    const char* p;      // next byte
    lua_Reader reader;
    void* data;
    lua_State* L;
};

void luaZ_init(lua_State* L, ZIO* z, lua_Reader reader, void* data);
int luaZ_fill(ZIO* z);   // next block's first byte, or EOZ
size_t luaZ_read(ZIO* z, void* b, size_t n);   // bytes missing
int luaZ_lookahead(ZIO* z);
inline int zgetc(ZIO* z) { return z->n-- > 0 ? (unsigned char)(*z->p++) : luaZ_fill(z); }

inline void luaZ_initbuffer(Mbuffer* b) { b->buffer = nullptr; b->n = 0; b->buffsize = 0; }
void luaZ_resizebuffer(lua_State* L, Mbuffer* b, size_t size);
inline void luaZ_freebuffer(lua_State* L, Mbuffer* b) { luaZ_resizebuffer(L, b, 0); }
char* luaZ_openspace(lua_State* L, Mbuffer* b, size_t n);
