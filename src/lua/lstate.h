// Names of the engine's state that libraries, modules and tests still take
// from this header: the shared state, its collector flags, the pin test.
#pragma once
#include "core/state.h"
using kv::G;
using kv::GCFLAG_BLOCKED;
typedef uint32_t lu_mem;
inline bool stack_pinned(lua_State* L) { return kv::is_pinned(L); }
