// Everything the compiler needs from the core, in one header: values and
// strings, prototypes, memory, errors, numbers, instructions and their
// specialisation, byte input and the depth counter.
#pragma once
#include "value.h"
#include "object.h"
#include "state.h"
#include "heap.h"
#include "raise.h"
#include "number.h"
#include "opcodes.h"
#include "quicken.h"
#include "stream.h"
#include "intern.h"
#include "gc.h"
#include "function.h"
#include "debuginfo.h"
