// string.format, kept apart from the rest of the string library.
#pragma once
#include "lua.h"

namespace kivo::strlib {

// string.format(fmt, ...): the integer conversions c d i o u x X, and q s %.
int format(lua_State* L);

}  // namespace kivo::strlib
