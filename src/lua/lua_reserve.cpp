// The prompt's memory reserve: lua_reserve.h says what it is for and how it
// is used.
#include <stdlib.h>
#include "lua_reserve.h"

namespace prompt_reserve {

namespace {

// 1024 bytes: compiling a short line (`t = nil`, `collectgarbage()`, a
// print of a few values, a one-line loop) takes 530 to 800 bytes of the
// state's heap on the board, plus the allocator's headers; under 0.2 % of
// the board's 576 KB of heap.
constexpr size_t kReserveBytes = 1024;

// The block of the running session's prompt; null while it is out, or when
// no prompt runs.
void* block;

// Bytes the state's allocator has handed out.
unsigned bytes_in_use(lua_State* L) {
    return static_cast<unsigned>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024u + static_cast<unsigned>(lua_gc(L, LUA_GCCOUNTB, 0));
}

}  // namespace

void* detach() {
    void* outer = block;
    block = nullptr;
    return outer;
}

void reattach(void* outer) {
    free(block);
    block = outer;
}

bool take() {
    if (!block) block = malloc(kReserveBytes);
    return block != nullptr;
}

bool held() { return block != nullptr; }

bool give(lua_State* L, LimitRaise* r) {
    bool gave = block != nullptr;
    free(block);
    block = nullptr;
    r->mode = legc_get_mode(L, &r->limit);
    r->raised = false;
    if ((r->mode & EGC_ON_MEM_LIMIT) && r->limit != 0) {
        unsigned room = bytes_in_use(L) + kReserveBytes;
        if (room > r->limit) {
            legc_set_mode(L, r->mode, room);
            r->raised = gave = true;
        }
    }
    return gave;
}

void bound_begin(lua_State* L, RunBound* b) {
    b->on = block == nullptr;
    if (!b->on) return;
    b->mode = legc_get_mode(L, &b->limit);
    unsigned cap = bytes_in_use(L);
    if ((b->mode & EGC_ON_MEM_LIMIT) && b->limit != 0 && b->limit < cap) cap = b->limit;
    b->bound_mode = b->mode | EGC_ON_MEM_LIMIT;
    b->bound_limit = cap;
    legc_set_mode(L, b->bound_mode, cap);
}

void bound_end(lua_State* L, const RunBound& b) {
    if (!b.on) return;
    unsigned limit;
    int mode = legc_get_mode(L, &limit);
    if (mode == b.bound_mode) legc_set_mode(L, b.mode, limit == b.bound_limit ? b.limit : limit);
}

}  // namespace prompt_reserve
