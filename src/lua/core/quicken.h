// Specialising a function's code for the execution loop (see QuickOp in
// opcodes.h).
#pragma once
#include "object.h"

namespace kv {

// Rewrites the opcodes of p's code (not of its nested functions) whose
// operands it knows. Called once, on complete code: at the end of a
// function's compilation and after a loaded function passed the chunk
// verifier. Never allocates and never fails; on the board it is nothing.
void rewrite_quick_ops(Proto* p);
inline void quicken_code(Proto* p) {
    if constexpr (kQuickOps) rewrite_quick_ops(p);
}

} // namespace kv
