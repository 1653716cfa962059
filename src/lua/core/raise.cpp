// Raising errors: the catch-record chain and protected execution.
#include <stdarg.h>
#include <stdlib.h>
#include "raise.h"
#include "format.h"
#include "debuginfo.h"
#include "table.h"

namespace kv {

void throw_error(lua_State* L, int status) {
    L->tm_pending = 0;
    unpin_stack(L);
    shared_state(L)->gcflags &= static_cast<uint8_t>(~(GCFLAG_BLOCKED | GCFLAG_BUFFER_BUSY));
    if (L->catcher) {
        L->catcher->status = status;
        L->catcher->raiser = L;
        longjmp(L->catcher->jump, 1);
    }
    // No protected call: the panic handler, then give up as the manual says.
    L->status = static_cast<uint8_t>(status);
    if (shared_state(L)->panic) shared_state(L)->panic(L);
    abort();
}

int run_protected(lua_State* L, ProtectedFn fn, void* ud) {
    CatchRecord rec;
    rec.status = 0;
    rec.previous = L->catcher;
    Table* building = shared_state(L)->tables_building;
    L->catcher = &rec;
    if (setjmp(rec.jump) == 0)
        fn(L, ud);
    else
        release_tables_built(L, building);
    L->catcher = rec.previous;
    return rec.status;
}

void runtime_error(lua_State* L, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    push_vfstring(L, fmt, ap);
    va_end(ap);
    add_position(L);
    raise_with_handler(L);
}

}  // namespace kv

extern "C" void luaG_runerror(lua_State* L, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kv::push_vfstring(L, fmt, ap);
    va_end(ap);
    kv::add_position(L);
    kv::raise_with_handler(L);
}

// The port tells where its C stack ends; the engine alone (tests, tools)
// links without a port and then relies on the depth counters only.
extern "C" const void* platform_cpu_stack_limit(void) __attribute__((weak));

namespace kv {

bool c_stack_short(lua_State* L, size_t margin) {
    (void)L;
    if (platform_cpu_stack_limit == nullptr) return false;
    const char* limit = static_cast<const char*>(platform_cpu_stack_limit());
    if (limit == nullptr) return false;
    char here;
    const char* sp = &here;
    return sp < limit + margin;
}

}  // namespace kv
