// Threads and their stacks: creation, growth and the shared state's birth
// and death.
#pragma once
#include "state.h"

namespace kv {

// Makes room for n more slots above top (may move the stack).
void stack_grow(lua_State* L, int n);
inline void stack_check(lua_State* L, int n) {
    if (reinterpret_cast<char*>(L->stack_last_slot) - reinterpret_cast<char*>(L->top) <=
        static_cast<ptrdiff_t>(n * sizeof(TValue)))
        stack_grow(L, n);
}
void stack_resize(lua_State* L, int new_size);
void callinfo_resize(lua_State* L, int new_size);
CallRecord* callinfo_grow(lua_State* L);  // the next record (raises "stack overflow")
// Gives back the room a deep recursion left behind: the collector calls it
// as it traverses a thread that is not pinned, with `highest` the highest
// slot any of its frames may use. Never raises; a refused shrink keeps the
// old blocks.
void thread_shrink(lua_State* L, const TValue* highest);

inline CallRecord* next_callinfo(lua_State* L) { return (L->ci == L->calls_end) ? callinfo_grow(L) : ++L->ci; }

inline void push_value(lua_State* L, const TValue* v) { *L->top++ = *v; }
void push_text(lua_State* L, const char* s, size_t len);

// Joins the n values on the top (strings or numbers) into one string.
void concat_top(lua_State* L, int n);

lua_State* thread_new(lua_State* L);
void thread_free(lua_State* L, lua_State* L1);

}  // namespace kv

namespace kv {
lua_State* state_open(lua_Alloc f, void* ud);
void state_close_all(lua_State* L);
}
