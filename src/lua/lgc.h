// The collector entry points (luaC_step, luaC_fullgc) for the engine's
// test driver and tests.
#pragma once
#include "core/gc.h"
