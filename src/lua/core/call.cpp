// Call frames. A native function (closure or light function) runs inside
// precall; a Lua function only gets its frame there and runs in the
// execution loop, so Lua-to-Lua calls never nest on the C stack.
#include "call.h"
#include "thread.h"
#include "raise.h"
#include "tm.h"
#include "intern.h"
#include "gc.h"
#include "debuginfo.h"
#include "table.h"
#include "function.h"

namespace kv {

ExecuteFn execute_hook = nullptr;

// A value that is not a function is called through its __call: the value
// becomes the first argument.
static TValue* call_through_tm(lua_State* L, TValue* func) {
    const TValue* tm = tm_of(L, func, TM::CALL);
    if (tm == nullptr || !(is_function(tm) || is_lightfunction(tm))) type_error(L, func, "call");
    ptrdiff_t at = save_stack(L, func);
    TValue handler = *tm;
    stack_check(L, 1);
    func = restore_stack(L, at);
    for (TValue* p = L->top; p > func; p--) p[0] = p[-1];
    L->top++;
    *func = handler;
    return func;
}

static void adjust_varargs(lua_State* L, Proto* p, int actual) {
    int fixed = p->param_count;
    for (; actual < fixed; actual++) set_nil(L->top++);
    // The fixed parameters move above the extra ones; the extras stay
    // below the new base where VARARG finds them.
    TValue* fixed_start = L->top - actual;
    for (int i = 0; i < fixed; i++) {
        *L->top++ = fixed_start[i];
        set_nil(&fixed_start[i]);
    }
}

bool precall(lua_State* L, TValue* func, int nresults) {
    if (!is_function(func) && !is_lightfunction(func)) func = call_through_tm(L, func);
    ptrdiff_t func_at = save_stack(L, func);
    if (is_function(func) && !closure_of(func)->is_native) {
        Proto* p = closure_of(func)->proto;
        stack_check(L, p->max_stack + p->param_count);
        func = restore_stack(L, func_at);
        TValue* base;
        if (!(p->vararg_flags & VARARG_ISVARARG)) {
            base = func + 1;
            if (L->top > base + p->param_count) L->top = base + p->param_count;
        } else {
            int actual = static_cast<int>(L->top - func) - 1;
            adjust_varargs(L, p, actual);
            base = L->top - p->param_count;
            func = restore_stack(L, func_at);
        }
        CallInfo* ci = next_callinfo(L);
        ci->func = func;
        L->base = ci->base = base;
        ci->top = base + p->max_stack;
        L->savedpc = p->code;
        ci->savedpc = p->code;
        ci->tailcalls = 0;
        ci->wanted = nresults;
        for (TValue* st = L->top; st < ci->top; st++) set_nil(st);
        L->top = ci->top;
        return false;
    }
    // Native: a closure or a light function.
    stack_check(L, MIN_STACK);
    func = restore_stack(L, func_at);
    L->ci->savedpc = L->savedpc;
    CallInfo* ci = next_callinfo(L);
    ci->func = restore_stack(L, func_at);
    L->base = ci->base = ci->func + 1;
    ci->top = L->top + MIN_STACK;
    ci->wanted = nresults;
    ci->tailcalls = 0;
    lua_CFunction f = is_lightfunction(ci->func) ? lightfunction_of(ci->func) : closure_of(ci->func)->fn;
    int n = f(L);
    if (n < 0) return true;   // yielded
    postcall(L, L->top - n);
    return true;
}

bool postcall(lua_State* L, TValue* first_result) {
    CallInfo* ci = L->ci--;
    TValue* res = ci->func;
    int wanted = ci->wanted;
    L->base = L->ci->base;
    L->savedpc = L->ci->savedpc;
    int i = wanted;
    for (; i != 0 && first_result < L->top; i--) *res++ = *first_result++;
    while (i-- > 0) set_nil(res++);
    L->top = res;
    return wanted != LUA_MULTRET;
}

void call_value(lua_State* L, TValue* func, int nresults) {
    if (++L->nCcalls >= MAX_NATIVE_DEPTH) {
        if (L->nCcalls == MAX_NATIVE_DEPTH) runtime_error(L, "C stack overflow");
        else if (L->nCcalls >= MAX_NATIVE_DEPTH_HANDLER) throw_error(L, LUA_ERRERR);
    }
    if (!precall(L, func, nresults)) {
        if (execute_hook == nullptr) runtime_error(L, "no execution loop");
        execute_hook(L, 1);
    }
    L->nCcalls--;
    gc_check(L);
}

void set_error_value(lua_State* L, int status, TValue* where) {
    switch (status) {
        case LUA_ERRMEM: set_string(where, G(L)->memerr); break;
        case LUA_ERRERR: set_string(where, str_new(L, "error in error handling")); break;
        default: *where = L->top[-1]; break;
    }
}

int protected_run(lua_State* L, void (*fn)(lua_State*, void*), void* ud, ptrdiff_t old_top, ptrdiff_t errfunc) {
    unsigned old_ccalls = L->nCcalls;
    ptrdiff_t old_ci = reinterpret_cast<char*>(L->ci) - reinterpret_cast<char*>(L->base_ci);
    uint8_t old_allowhook = L->allowhook;
    ptrdiff_t old_errfunc = L->errfunc;
    L->errfunc = errfunc;
    int status = run_protected(L, fn, ud);
    if (status != 0) {
        TValue* at = restore_stack(L, old_top);
        close_upvalues(L, at);
        set_error_value(L, status, at);
        L->top = at + 1;
        L->nCcalls = old_ccalls;
        L->ci = reinterpret_cast<CallInfo*>(reinterpret_cast<char*>(L->base_ci) + old_ci);
        L->base = L->ci->base;
        L->savedpc = L->ci->savedpc;
        L->allowhook = old_allowhook;
        // Shrink the records back to the limit after an overflow.
        if (L->size_ci > MAX_CALL_RECORDS && (L->ci - L->base_ci) < MAX_CALL_RECORDS - 1)
            callinfo_resize(L, MAX_CALL_RECORDS);
    }
    L->errfunc = old_errfunc;
    return status;
}

} // namespace kv
