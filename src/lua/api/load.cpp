// Loading and dumping chunks through the API. A load runs protected, with
// the collector blocked from the first byte read until the closure exists;
// the compiler's scratch memory is released by the load whether the
// compile returned or raised.
#include <string.h>
#include "api_index.h"
#include "core/compiler_support.h"
#include "core/function.h"
#include "core/thread.h"
#include "core/call.h"
#include "core/format.h"
#include "chunk/chunk.h"
#include "compiler/compile.h"
#include "load.h"

using namespace kv;

namespace {

struct LoadJob {
    Stream* z;
    const char* name;
    Buffer buffer;
    CompileScratch scratch;
};

void do_load(lua_State* L, void* ud) {
    LoadJob* job = static_cast<LoadJob*>(ud);
    shared_state(L)->gcflags |= GCFLAG_BLOCKED;
    Proto* p;
    if (stream_peek(job->z) == LUA_SIGNATURE[0]) {
        p = luaU_undump(L, job->z, &job->buffer, job->name);
    } else {
        p = compile(L, job->z, job->name, &job->scratch);
    }
    // The prototype is anchored on the stack while its closure and fresh
    // upvalues are made (the collector is blocked meanwhile anyway).
    stack_check(L, 2);
    L->top->value.gc = p;
    L->top->tt = TAG_PROTO;
    L->top++;
    Closure* cl = closure_new_lua(L, p, globals_of(L));
    set_closure(L->top - 1, cl);
    for (int i = 0; i < p->upvalue_count; i++) lua_upvalues(cl)[i] = upvalue_new_closed(L);
}

int load_once(lua_State* L, lua_Reader reader, void* data, const char* chunkname) {
    gc_check(L);
    Stream z;
    stream_init(L, &z, reader, data);
    LoadJob job;
    job.z = &z;
    job.name = chunkname;
    job.buffer = Buffer{nullptr, 0};
    bool was_blocked = gc_blocked(shared_state(L));
    int status = protected_run(L, do_load, &job, save_stack(L, L->top), 0);
    compile_release(L, &job.scratch);
    if (job.buffer.data) mem_realloc(L, job.buffer.data, job.buffer.size, 0);
    // A program that had stopped the collector keeps it stopped after a
    // successful load; an error clears the bit as every error does.
    if (status == 0 && !was_blocked) shared_state(L)->gcflags &= static_cast<uint8_t>(~GCFLAG_BLOCKED);
    return status;
}

}  // namespace

int kv::load_chunk(lua_State* L, lua_Reader reader, void* data, const char* chunkname, bool (*rewind)(void*)) {
    if (chunkname == nullptr) chunkname = "?";
    int status = load_once(L, reader, data, chunkname);
    if (status != LUA_ERRMEM) return status;
    // No collection can run while a chunk loads, so garbage left by the
    // program before (and the failed attempt's own objects, now unreachable)
    // may be what filled the heap. The error cleared the blocked bit: a full
    // collection runs here even if the program had stopped the collector.
    gc_full(L);
    if (rewind == nullptr || !rewind(data)) return status;
    L->top--;  // the memory message
    return load_once(L, reader, data, chunkname);
}

extern "C" {

int lua_load(lua_State* L, lua_Reader reader, void* data, const char* chunkname) {
    return kv::load_chunk(L, reader, data, chunkname, nullptr);
}

int lua_dump(lua_State* L, lua_Writer writer, void* data) {
    TValue* o = L->top - 1;
    if (!is_function(o) || closure_of(o)->is_native) return 1;
    return luaU_dump(L, closure_of(o)->proto, writer, data, 0);
}

int luaU_dump_function(lua_State* L, int idx, lua_Writer w, void* data, int strip, const DumpTargetInfo* t) {
    TValue* o = index_slot(L, idx);
    if (!is_function(o) || closure_of(o)->is_native) return 1;
    return luaU_dump_crosscompile(L,
                                  closure_of(o)->proto,
                                  w,
                                  data,
                                  strip,
                                  t->little_endian,
                                  t->sizeof_int,
                                  t->sizeof_strsize_t,
                                  t->sizeof_lua_Number,
                                  t->lua_Number_integral,
                                  t->is_arm_fpa);
}

}  // extern "C"
