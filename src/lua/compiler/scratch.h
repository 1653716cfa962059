// Memory of one compile that is not part of a prototype: the expression
// arena, the lexer's token buffer and each function's constant index.
// Every block is linked into one list that hangs off the loader's
// CompileScratch, so compile_release frees all of it after a syntax error
// as well as after success; no block's lifetime depends on a C++ frame.
// The list's head is CompileScratch::extra; CompileScratch::block counts the
// bytes held and CompileScratch::size their high-water mark.
#pragma once
#include "compile.h"

namespace kv {

struct ScratchBlock {
    ScratchBlock* prev;
    ScratchBlock* next;
    size_t size;  // bytes including this header
};

void* scratch_alloc(lua_State* L, CompileScratch* s, size_t bytes);
// Grows or shrinks a block from scratch_alloc (null allocates); keeps the contents.
void* scratch_resize(lua_State* L, CompileScratch* s, void* block, size_t bytes);
void scratch_free(lua_State* L, CompileScratch* s, void* block);

// Bump allocator for expression nodes. The chunks stay allocated when the
// arena is rewound, so its footprint is the largest tree of the compile.
class Arena {
public:
    struct Mark {
        void* chunk;
        size_t used;
    };
    void init(lua_State* L, CompileScratch* s) {
        L_ = L;
        s_ = s;
    }
    void* alloc(size_t bytes);
    template <class T>
    T* make() {
        return static_cast<T*>(alloc(sizeof(T)));
    }
    Mark mark() const { return {current_, used_}; }
    void rewind(Mark m) {
        current_ = static_cast<Chunk*>(m.chunk);
        used_ = m.used;
    }
    size_t footprint() const { return footprint_; }

private:
    struct Chunk {
        Chunk* next;
        size_t size;  // usable bytes after the header
    };
    lua_State* L_ = nullptr;
    CompileScratch* s_ = nullptr;
    Chunk* first_ = nullptr;
    Chunk* current_ = nullptr;
    size_t used_ = 0;
    size_t footprint_ = 0;
};

}  // namespace kv
