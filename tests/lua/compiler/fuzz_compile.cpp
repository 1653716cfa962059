// libFuzzer target: any bytes as source text through the compiler and the
// chunk writer, in a fresh state of the engine's core. A compile must end in
// a prototype or a syntax or memory error, and closing the state must leave
// no block behind.
#include <stdlib.h>
#include <string.h>
#include "core/compiler_support.h"
#include "core/thread.h"
#include "chunk/chunk.h"
#include "compile.h"

using namespace kv;

namespace {

long live = 0, allocations = 0, fail_at = -1;

void* counting_alloc(void*, void* ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        if (ptr) live--;
        free(ptr);
        return nullptr;
    }
    if (fail_at >= 0 && allocations++ == fail_at) return nullptr;
    void* p = realloc(ptr, nsize);
    if (p && !ptr) live++;
    return p;
}

struct Job {
    const unsigned char* data;
    size_t size;
    bool given;
    CompileScratch scratch;
};

const char* read_all(lua_State*, void* ud, size_t* size) {
    Job* j = static_cast<Job*>(ud);
    *size = j->given ? 0 : j->size;
    j->given = true;
    return reinterpret_cast<const char*>(j->data);
}

int discard(lua_State*, const void*, size_t, void*) { return 0; }

void compile_job(lua_State* L, void* ud) {
    Job* j = static_cast<Job*>(ud);
    Stream z;
    stream_init(L, &z, read_all, j);
    native_depth(L) = 1;  // as when loadstring, a native function, calls the loader
    Proto* p = compile(L, &z, "=fuzz", &j->scratch);
    if (luaU_dump(L, p, discard, nullptr, 0) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    live = allocations = 0;
    fail_at = -1;
    lua_State* L = state_open(counting_alloc, nullptr);
    if (!L) abort();
    // every 7th input also fails one allocation somewhere in the compile
    if (size > 0 && data[0] % 7 == 0) fail_at = data[size - 1] * 3;
    Job job{data, size, false, CompileScratch{}};
    L->g->gcflags |= GCFLAG_BLOCKED;  // as the loader does for the whole compile
    int status = run_protected(L, compile_job, &job);
    compile_release(L, &job.scratch);
    L->g->gcflags &= uint8_t(~GCFLAG_BLOCKED);
    if (status != 0 && status != LUA_ERRSYNTAX && status != LUA_ERRMEM) abort();
    fail_at = -1;
    state_close_all(L);
    if (live != 0) abort();
    return 0;
}
