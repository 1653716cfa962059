// Memory of the state: every block goes through the state's allocator, which
// keeps `totalbytes` and applies the emergency collector (legc.cpp).
#pragma once
#include "lobject.h"
#include "llimits.h"

void* luaM_realloc_(lua_State* L, void* block, size_t oldsize, size_t size);
void* luaM_toobig(lua_State* L);
void* luaM_growaux_(lua_State* L, void* block, int* size, size_t size_elem, int limit, const char* errormsg);

template <typename T>
inline T* luaM_newvector(lua_State* L, size_t n) {
    if (n + 1 > MAX_SIZET_ / sizeof(T)) luaM_toobig(L);
    return static_cast<T*>(luaM_realloc_(L, nullptr, 0, n * sizeof(T)));
}
template <typename T>
inline void luaM_reallocvector(lua_State* L, T*& v, size_t oldn, size_t n) {
    if (n + 1 > MAX_SIZET_ / sizeof(T)) luaM_toobig(L);
    v = static_cast<T*>(luaM_realloc_(L, v, oldn * sizeof(T), n * sizeof(T)));
}
template <typename T>
inline void luaM_freearray(lua_State* L, T* v, size_t n) { luaM_realloc_(L, v, n * sizeof(T), 0); }
inline void luaM_freemem(lua_State* L, void* b, size_t s) { luaM_realloc_(L, b, s, 0); }
inline void* luaM_malloc(lua_State* L, size_t s) { return luaM_realloc_(L, nullptr, 0, s); }

// Grows v (whose capacity is `size`) so that it can hold nelems + 1
// elements; raises errormsg past `limit` elements.
template <typename T>
inline void luaM_growvector(lua_State* L, T*& v, int nelems, int& size, int limit, const char* errormsg) {
    if (nelems + 1 > size) v = static_cast<T*>(luaM_growaux_(L, v, &size, sizeof(T), limit, errormsg));
}
