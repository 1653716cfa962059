// Rotables: read-only tables kept in the program image, and their lookup
// (the entry layout, the LRO_* helpers the modules use, and luaR_*).
#pragma once
#include "core/rotable.h"
