// Specialising a function's code for the execution loop (see QuickOp in
// opcodes.h).
#pragma once
#include "object.h"

namespace kv {

// Rewrites the opcodes of p's code (not of its nested functions) whose
// operands it knows. Called once, on complete code: at the end of a
// function's compilation and after a loaded function passed the chunk
// verifier. Never allocates and never fails.
void quicken_code(Proto* p);

}  // namespace kv
