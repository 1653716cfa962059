// Heap accounting over the state's allocator: mem_request and mem_free keep
// global_State::totalbytes exact; they are defined with l_alloc (legc.cpp),
// whose common path they share.
#include "heap.h"
#include "raise.h"

namespace kv {

void mem_too_big(lua_State* L) { runtime_error(L, "memory allocation error: block too big"); }

}  // namespace kv
