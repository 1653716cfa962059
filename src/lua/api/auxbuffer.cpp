// The auxiliary string buffer (luaL_Buffer, declared in lauxlib.h).
//
// Bytes go into the buffer's own 128-byte store first; a full store is
// pushed as a piece. The pieces at the top of the stack are kept in
// strictly falling lengths, each more than twice as long as all the ones
// above it together: after a push the top run that breaks this is joined
// in one concatenation. So the stack holds O(log n) pieces and each byte is
// copied O(log n) times, while short results never touch the heap until
// luaL_pushresult makes the one string.
#include <string.h>
#include "lauxlib.h"

namespace {

// Pushes the store's bytes as a piece (if any) and empties the store.
void spill(luaL_Buffer* B) {
    if (B->used == 0) return;
    luaL_checkstack(B->L, 2, "string buffer");
    lua_pushlstring(B->L, B->store, B->used);
    B->used = 0;
    B->pieces++;
}

// Restores the invariant after a new piece arrived at the top.
void settle(luaL_Buffer* B) {
    lua_State* L = B->L;
    if (B->pieces < 2) return;
    size_t above = lua_objlen(L, -1);
    int run = 1;
    while (run < B->pieces) {
        size_t below = lua_objlen(L, -(run + 1));
        if (below > 2 * above) break;
        above += below;
        run++;
    }
    if (run > 1) {
        lua_concat(L, run);
        B->pieces -= run - 1;
    }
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
    if (B->used > 0) {
        spill(B);
        settle(B);
    }
    return B->store;
}

extern "C" void luaL_addlstring(luaL_Buffer* B, const char* s, size_t len) {
    size_t room = LUAL_BUFFERSIZE - B->used;
    if (len <= room) {
        memcpy(B->store + B->used, s, len);
        B->used += len;
        return;
    }
    // Fill the store up, then move whole stores; a long tail goes on the
    // stack directly instead of through the store.
    memcpy(B->store + B->used, s, room);
    B->used = LUAL_BUFFERSIZE;
    s += room;
    len -= room;
    spill(B);
    settle(B);
    if (len > LUAL_BUFFERSIZE) {
        luaL_checkstack(B->L, 2, "string buffer");
        lua_pushlstring(B->L, s, len);
        B->pieces++;
        settle(B);
    } else {
        memcpy(B->store, s, len);
        B->used = len;
    }
}

extern "C" void luaL_addstring(luaL_Buffer* B, const char* s) { luaL_addlstring(B, s, strlen(s)); }

// Takes the value at the top of the stack (above the buffer's pieces).
extern "C" void luaL_addvalue(luaL_Buffer* B) {
    lua_State* L = B->L;
    size_t len;
    const char* s = lua_tolstring(L, -1, &len);
    if (len <= LUAL_BUFFERSIZE - B->used) {
        memcpy(B->store + B->used, s, len);
        B->used += len;
        lua_pop(L, 1);
        return;
    }
    if (B->used > 0) {
        // the stored bytes come before the value: push them beneath it
        luaL_checkstack(L, 2, "string buffer");
        lua_pushlstring(L, B->store, B->used);
        lua_insert(L, -2);
        B->used = 0;
        B->pieces++;
    }
    B->pieces++;
    settle(B);
}

extern "C" void luaL_pushresult(luaL_Buffer* B) {
    lua_State* L = B->L;
    if (B->pieces == 0) {
        lua_pushlstring(L, B->store, B->used);
        return;
    }
    spill(B);
    if (B->pieces > 1) lua_concat(L, B->pieces);
    B->pieces = 1;
}
