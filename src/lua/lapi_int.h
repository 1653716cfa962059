// Helpers shared by the API and the libraries built into the engine.
#pragma once
#include "lstate.h"

// The value at an acceptable index (luaO_nilobject when there is none).
TValue* api_index(lua_State* L, int idx);
// Pushes a copy of v (room for one slot is made first).
void api_push(lua_State* L, const TValue* v);
