// The auxiliary string buffer (luaL_Buffer, declared in lauxlib.h).
//
// Bytes go into the buffer's own 128-byte store first, so short results
// never touch the heap until luaL_pushresult makes the one string. When the
// store overflows, its bytes and everything after them go into one block: a
// userdata kept at the top of the stack (B->pieces is 1 while it exists),
// replaced by one half as large again as needed when full. Each byte is
// copied into blocks about three times on average and once more into the
// result, the stack holds one slot whatever the length, and a Lua error
// leaves the blocks to the collector. At the end the block and the result
// hold at most 2.5 times the text (pieces, a join buffer and the result
// would hold 3 times).
//
// Block layout: a size_t count of the bytes held, then the bytes; its
// capacity is the userdata's length less that count.
#include <stddef.h>
#include <string.h>
#include "lauxlib.h"

namespace {

struct Block {
    size_t fill;
    char bytes[1];
};
constexpr size_t BLOCK_HEAD = offsetof(Block, bytes);

Block* block_at(lua_State* L, int idx) { return static_cast<Block*>(lua_touserdata(L, idx)); }

size_t capacity(lua_State* L, int idx) { return lua_objlen(L, idx) - BLOCK_HEAD; }

// The longest text the buffer may build: as for any other string, the
// memory limit when one is set.
size_t length_bound(lua_State* L) {
    size_t limit = size_t(lua_gc(L, LUA_GCGETMEMLIMIT, 0)) * 1024;
    return limit != 0 && limit < 0x7FFFFFFFu ? limit : 0x7FFFFFFFu;
}

// Moves the store's bytes and then s[0..len) to the end of the block at
// stack index `at` (-1, or -2 under the value luaL_addvalue reads), making
// or growing the block first. s stays valid across the allocation: it is
// the caller's, or the value on the stack.
void append(luaL_Buffer* B, int at, const char* s, size_t len) {
    lua_State* L = B->L;
    size_t have = B->pieces ? block_at(L, at)->fill : 0;
    size_t need = have + B->used;
    size_t bound = length_bound(L);
    if (need >= bound || len >= bound - need) {
        // The core's own error: no position, the running function is native.
        lua_pushliteral(L, "string length overflow");
        lua_error(L);
    }
    need += len;
    if (!B->pieces || capacity(L, at) < need) {
        // Half as much again: while it grows, the old block and the new one
        // together hold 2.5 times the text, the most the board can spare.
        size_t room = need + need / 2;
        if (room < 2 * LUAL_BUFFERSIZE) room = 2 * LUAL_BUFFERSIZE;
        if (room > bound) room = bound;  // need < bound
        luaL_checkstack(L, 2, "string buffer");
        Block* grown = static_cast<Block*>(lua_newuserdata(L, BLOCK_HEAD + room));
        if (B->pieces) {
            memcpy(grown->bytes, block_at(L, at - 1)->bytes, have);
            lua_replace(L, at - 1);  // the old block becomes garbage
        } else {
            lua_insert(L, at);  // beneath the value, if there is one
            B->pieces = 1;
        }
    }
    Block* b = block_at(L, at);
    memcpy(b->bytes + have, B->store, B->used);
    if (len > 0) memcpy(b->bytes + have + B->used, s, len);
    b->fill = need;
    B->used = 0;
}

}  // namespace

extern "C" void luaL_buffinit(lua_State* L, luaL_Buffer* B) {
    B->L = L;
    B->used = 0;
    B->pieces = 0;
}

// Makes the whole store free and returns it; the caller writes up to
// LUAL_BUFFERSIZE bytes there and reports them with luaL_addsize.
extern "C" char* luaL_prepbuffer(luaL_Buffer* B) {
    if (B->used > 0) append(B, -1, nullptr, 0);
    return B->store;
}

extern "C" void luaL_addlstring(luaL_Buffer* B, const char* s, size_t len) {
    if (len <= LUAL_BUFFERSIZE - B->used) {
        memcpy(B->store + B->used, s, len);
        B->used += len;
        return;
    }
    append(B, -1, s, len);
}

extern "C" void luaL_addstring(luaL_Buffer* B, const char* s) { luaL_addlstring(B, s, strlen(s)); }

// Takes the value at the top of the stack (above the buffer's block).
extern "C" void luaL_addvalue(luaL_Buffer* B) {
    lua_State* L = B->L;
    size_t len;
    const char* s = lua_tolstring(L, -1, &len);
    if (len <= LUAL_BUFFERSIZE - B->used) {
        if (len > 0) memcpy(B->store + B->used, s, len);
        B->used += len;
    } else {
        append(B, -2, s, len);
    }
    lua_pop(L, 1);
}

extern "C" void luaL_pushresult(luaL_Buffer* B) {
    lua_State* L = B->L;
    if (B->pieces == 0) {
        lua_pushlstring(L, B->store, B->used);
        return;
    }
    if (B->used > 0) append(B, -1, nullptr, 0);
    Block* b = block_at(L, -1);
    lua_pushlstring(L, b->bytes, b->fill);
    lua_replace(L, -2);
    B->pieces = 1;  // the result takes the block's slot
}
