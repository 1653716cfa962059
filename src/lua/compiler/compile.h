// The compiler's entry points for the core's load path: source text in,
// a finished main-function prototype out.
#pragma once
#include <stddef.h>
#include "core/compiler_support.h"

namespace kv {
// Scratch memory of one compile (the expression arena and the like), owned by the loader's
// protected call: the loader calls compile_release on it whether compile returns or raises.
struct CompileScratch {
    void* block = nullptr;
    size_t size = 0;
    void* extra = nullptr;
};
// Compiles the whole source text from `in` (the loader has not consumed any byte of it) as the
// main function of a chunk named `chunkname` (as given to lua_load). Raises syntax errors with
// kv::throw_error(L, LUA_ERRSYNTAX). Returns the main function's prototype (vararg, no
// parameters). The collector is blocked by the loader for the whole call.
Proto* compile(lua_State* L, Stream* in, const char* chunkname, CompileScratch* scratch);
void compile_release(lua_State* L, CompileScratch* scratch);
#ifdef KIVO_CHECK_COMPILED
// Test builds: every finished function, before its code is specialised,
// goes through the checks the chunk reader applies (defined with them in
// chunk/verify.cpp); a function they refuse stops the program.
void check_compiled(const Proto* f);
#endif
}
