// Scratch blocks of a compile and the node arena (see scratch.h).
#include "scratch.h"
#include <string.h>

namespace kv {

static ScratchBlock*& head_of(CompileScratch* s) { return *reinterpret_cast<ScratchBlock**>(&s->extra); }

// s->block counts the bytes held now and s->size their high-water mark: the
// scratch memory a compile needed at most (reported by the tests).
static void count(CompileScratch* s, ptrdiff_t delta) {
    size_t now = reinterpret_cast<size_t>(s->block) + size_t(delta);
    s->block = reinterpret_cast<void*>(now);
    if (now > s->size) s->size = now;
}

void* scratch_alloc(lua_State* L, CompileScratch* s, size_t bytes) {
    size_t total = sizeof(ScratchBlock) + bytes;
    auto* b = static_cast<ScratchBlock*>(mem_realloc(L, nullptr, 0, total));
    b->size = total;
    b->prev = nullptr;
    b->next = head_of(s);
    if (b->next) b->next->prev = b;
    head_of(s) = b;
    count(s, ptrdiff_t(total));
    return b + 1;
}

void scratch_free(lua_State* L, CompileScratch* s, void* block) {
    if (!block) return;
    ScratchBlock* b = static_cast<ScratchBlock*>(block) - 1;
    if (b->prev)
        b->prev->next = b->next;
    else
        head_of(s) = b->next;
    if (b->next) b->next->prev = b->prev;
    count(s, -ptrdiff_t(b->size));
    mem_realloc(L, b, b->size, 0);
}

void* scratch_resize(lua_State* L, CompileScratch* s, void* block, size_t bytes) {
    if (!block) return scratch_alloc(L, s, bytes);
    ScratchBlock* old = static_cast<ScratchBlock*>(block) - 1;
    // A fresh block first: if it cannot be had, the old one is still listed
    // and compile_release frees it.
    void* fresh = scratch_alloc(L, s, bytes);
    size_t keep = old->size - sizeof(ScratchBlock);
    memcpy(fresh, block, keep < bytes ? keep : bytes);
    scratch_free(L, s, block);
    return fresh;
}

// A chunk holds about ten nodes, more than most statements need.
constexpr size_t kChunkBytes = 256;

void* Arena::alloc(size_t bytes) {
    bytes = (bytes + 7) & ~size_t(7);
    if (current_ && used_ + bytes <= current_->size) {
        void* p = reinterpret_cast<char*>(current_ + 1) + used_;
        used_ += bytes;
        return p;
    }
    // Move on to the next chunk (kept from an earlier, larger tree) or a new one.
    Chunk* next = current_ ? current_->next : first_;
    while (next && next->size < bytes) next = next->next;  // an oversized request skips small chunks
    if (!next) {
        size_t size = bytes > kChunkBytes ? bytes : kChunkBytes;
        next = static_cast<Chunk*>(scratch_alloc(L_, s_, sizeof(Chunk) + size));
        next->size = size;
        next->next = nullptr;
        footprint_ += size;
        if (current_) {
            next->next = current_->next;
            current_->next = next;
        } else {
            next->next = first_;
            first_ = next;
        }
    }
    current_ = next;
    used_ = bytes;
    return current_ + 1;
}

}  // namespace kv
