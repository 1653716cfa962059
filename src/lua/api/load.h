// The loader with one retry, for the auxiliary library's loaders, whose
// input can be read again from its start.
#pragma once
#include "lua.h"

namespace kv {
// lua_load, except that a load that fails for memory is followed by a full
// collection and, when rewind(data) puts the reader back at the start of
// the same input (true), by one more attempt. rewind may be null.
int load_chunk(lua_State* L, lua_Reader reader, void* data, const char* chunkname, bool (*rewind)(void* data));
}
