// table.sort without a comparator on an array of plain values.
#pragma once
#include "lua.h"

// Sorts t[1..n] of the table at index 1 when n >= 2, no comparator is
// given, and every value is a number, or every value is a string: the
// values are compared directly in a block of their own instead of through
// the stack. Returns false, with the table and the stack as they were, when
// the values are of any other kind or no block could be had; the general
// sort then runs.
bool sort_direct(lua_State* L, int n);
