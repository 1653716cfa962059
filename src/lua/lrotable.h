// Rotables: read-only tables kept in the program image, and their lookup
// (the entry layout, the LRO_* helpers the modules use, and luaR_*).
#pragma once
#include "core/rotable.h"
// Value tests the libraries use on rotable entries.
inline bool ttislightfunction(const TValue* v) { return v->tt == LUA_TLIGHTFUNCTION; }
inline lua_CFunction fvalue(const TValue* v) { return v->value.f; }
