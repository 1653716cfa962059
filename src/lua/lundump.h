// The chunk writer and reader (ldump.cpp, lundump.cpp); see chunk/chunk.h.
#pragma once
#include "chunk/chunk.h"
