// The code checks a function must pass before the machine may run it; the
// chunk reader applies them to every loaded function, and the test builds
// to every function the compiler produces (so the two never disagree).
//
// This header needs only the compiler's view of the core
// (core/compiler_support.h), so the checks build with the compiler alone.
#pragma once
#include "core/compiler_support.h"

namespace kv {

// Checks f's own code (its nested functions are checked by themselves).
// `marks` is scratch space of f->code_size bytes. Returns -1 when f passes;
// otherwise the pc of the first instruction at fault, or f->code_size when
// the fault lies in the function's fields (frame size, flags, debug counts,
// no closing RETURN). Reads the instruction set's opcodes only: code that
// has been specialised for the execution loop does not pass.
int code_fault(const Proto* f, char* marks);

}  // namespace kv
