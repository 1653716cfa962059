// Call frames. A native function (closure or light function) runs inside
// enter_call; a Lua function only gets its frame there and runs in the
// execution loop, so Lua-to-Lua calls never nest on the C stack. Also the
// frames the loop runs for pcall, xpcall, tostring and resumes from Lua
// (their start and end here, their dispatch in vm.cpp).
#include "call.h"
#include "thread.h"
#include "raise.h"
#include "tm.h"
#include "intern.h"
#include "gc.h"
#include "debuginfo.h"
#include "table.h"
#include "function.h"
#include "vm.h"
#include "romstr.h"
#include "rotable.h"

namespace kv {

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

void call_hook(lua_State* L, int event, int line) {
    lua_Hook hook = L->hook;
    if (hook == nullptr || !L->hooks_enabled) return;
    ptrdiff_t top = save_stack(L, L->top);
    ptrdiff_t ci_top = save_stack(L, L->ci->top);
    lua_Debug ar;
    ar.event = event;
    ar.currentline = line;
    ar.i_ci = event == LUA_HOOKTAILRET ? 0 : static_cast<int>(L->ci - L->first_call);
    stack_check(L, MIN_STACK);
    L->ci->top = L->top + MIN_STACK;
    L->hooks_enabled = 0;
    hook(L, &ar);
    L->hooks_enabled = 1;
    L->ci->top = restore_stack(L, ci_top);
    L->top = restore_stack(L, top);
}

static void move_fixed_params_above_varargs(lua_State* L, Proto* p, int actual) {
    int fixed = p->param_count;
    for (; actual < fixed; actual++) set_nil(L->top++);
    Table* arg_table = nullptr;
    if (p->vararg_flags & VARARG_NEEDSARG) {
        // The old-style `arg` table of the extra arguments, built while the
        // extras are still on the stack and the table sits above them.
        int extra = actual - fixed;
        uint8_t was_pinned = L->marked & MARK_PINNED;
        pin_stack(L);
        arg_table = table_new(L, extra, 1);
        set_table(L->top, arg_table);
        L->top++;
        TValue* first_extra = L->top - 1 - extra;
        for (int i = 0; i < extra; i++) {
            TValue* slot = table_set_int(L, arg_table, i + 1);
            *slot = first_extra[i];
        }
        set_number(table_set_str(L, arg_table, str_new(L, "n", 1)), extra);
        L->top--;
        if (!was_pinned) unpin_stack(L);
    }
    // The fixed parameters move above the extra ones; the extras stay
    // below the new base where VARARG finds them.
    TValue* fixed_start = L->top - actual;
    for (int i = 0; i < fixed; i++) {
        *L->top++ = fixed_start[i];
        set_nil(&fixed_start[i]);
    }
    if (arg_table) set_table(L->top++, arg_table);
}

// Everything enter_call does beyond the plain calls, kept out of it so
// that a plain native call costs little more than the call itself (no
// registers to save for the rest). The caller's resume pc is saved.
[[gnu::noinline]] static CallKind enter_call_general(lua_State* L, TValue* func, int nresults, bool from_loop);

CallKind enter_call(lua_State* L, TValue* func, int nresults, bool from_loop) {
    L->ci->resume_pc = L->resume_pc;
    // The kind of function decided once: a Lua function or a native one
    // that needs no stack growth, no new record and no call hook is
    // entered at once.
    lua_CFunction f;
    if (is_lightfunction(func)) {
        f = lightfunction_of(func);
    } else if (!is_function(func)) {
        return enter_call_general(L, func, nresults, from_loop);
    } else if (closure_of(func)->is_native) {
        f = closure_of(func)->fn;
    } else {
        if (enter_plain_lua_frame(L, func, nresults)) return CallKind::LUA;
        return enter_call_general(L, func, nresults, from_loop);
    }
    if (!push_plain_native_frame(L, func, nresults)) return enter_call_general(L, func, nresults, from_loop);
    int n = f(L);
    if (n < 0) return finish_native(L, n, from_loop);
    TValue* first = L->top - n;
    if (L->hook_mask & LUA_MASKRET)
        leave_call(L, first);
    else
        leave_frame(L, first);
    return CallKind::NATIVE;
}

static CallKind enter_call_general(lua_State* L, TValue* func, int nresults, bool from_loop) {
    if (!is_function(func) && !is_lightfunction(func)) func = call_through_tm(L, func);
    ptrdiff_t func_at = save_stack(L, func);
    if (is_function(func) && !closure_of(func)->is_native) {
        Proto* p = closure_of(func)->proto;
        stack_check(L, p->max_stack + p->param_count + 1);
        func = restore_stack(L, func_at);
        TValue* base;
        if (!(p->vararg_flags & VARARG_ISVARARG)) {
            base = func + 1;
            if (L->top > base + p->param_count) L->top = base + p->param_count;
        } else {
            int actual = static_cast<int>(L->top - func) - 1;
            move_fixed_params_above_varargs(L, p, actual);
            base = L->top - p->param_count - ((p->vararg_flags & VARARG_NEEDSARG) ? 1 : 0);
            func = restore_stack(L, func_at);
        }
        CallRecord* ci = next_callinfo(L);
        ci->func = func;
        L->base = ci->base = base;
        ci->top = base + p->max_stack;
        L->resume_pc = p->code;
        ci->resume_pc = p->code;
        ci->tail_calls = 0;
        ci->wanted = nresults;
        for (TValue* st = L->top; st < ci->top; st++) set_nil(st);
        L->top = ci->top;
        if (L->hook_mask & LUA_MASKCALL) {
            L->resume_pc++;  // the hook sees the first instruction as current
            call_hook(L, LUA_HOOKCALL, -1);
            L->resume_pc--;
        }
        return CallKind::LUA;
    }
    // Native: a closure or a light function.
    stack_check(L, MIN_STACK);
    func = restore_stack(L, func_at);
    CallRecord* ci = next_callinfo(L);
    set_native_record(L, ci, func, nresults);
    lua_CFunction f = is_lightfunction(ci->func) ? lightfunction_of(ci->func) : closure_of(ci->func)->fn;
    if (L->hook_mask & LUA_MASKCALL) call_hook(L, LUA_HOOKCALL, -1);
    int n = f(L);
    if (n < 0) return finish_native(L, n, from_loop);
    leave_call(L, L->top - n);
    return CallKind::NATIVE;
}

// ---- calls that native functions hand back (lua_callthen) ------------------
//
// A native function that must call a function for each of many steps (a
// gsub replacement, a sort comparator) keeps its state in its stack slots
// and returns lua_callthen's code instead of calling: the call then runs
// outside its C frame, and its continuation runs in the same record with
// the results on the top. From the execution loop a Lua callee becomes a
// frame of the loop, so a Lua program that recurses through such a native
// function nests no C frames at all; from anywhere else the call nests as
// lua_call does. Either way the call counts one native level, as lua_call
// would: the limit is met at the same depth on every build.

namespace {

// Runs the continuation of the native function on top, whose call's
// results are in place, as the native function ran: its base, the pc it
// saw on entry (its caller's), and a frame top that covers all results.
int run_then(lua_State* L, lua_CFunction then) {
    CallRecord* ci = L->ci;
    L->base = ci->base;
    L->resume_pc = (ci - 1)->resume_pc;
    if (L->top > ci->top) ci->top = L->top;
    return then(L);
}

}  // namespace

// finish_native beyond a Lua callee with fixed parameters and room for its
// frame, called from the loop.
[[gnu::noinline]] static CallKind finish_native_general(lua_State* L, int code, bool from_loop) {
    while (code < -1) {
        lua_CFunction then = L->ci->then;
        int nresults = callthen_nresults(code);
        TValue* func = L->top - callthen_nargs(code) - 1;
        if (from_loop && is_function(func) && !closure_of(func)->is_native && !L->hook_mask &&
            L->nCcalls + 1 < MAX_NATIVE_DEPTH) {
            enter_call(L, func, nresults);  // a Lua function, no hook: a frame only
            // (entering wrote the caller's pc over the continuation; the
            // records may have moved)
            (L->ci - 1)->then = then;
            L->ci->wanted = marked_wanted(L->ci->wanted, FrameKind::CALLBACK);
            L->nCcalls++;
            return CallKind::LUA;
        }
        // A native callee, a hook or the native-call limit: the call nests
        // (and raises at the limit) as lua_call's does.
        call_value(L, func, nresults);
        code = run_then(L, then);
    }
    if (code == -1) return CallKind::YIELDED;
    if (leave_call(L, L->top - code) && from_loop) L->top = L->ci->top;
    return CallKind::NATIVE;
}

CallKind finish_native(lua_State* L, int code, bool from_loop) {
    if (code < -1 && from_loop) {
        // The common callback: its frame pushed above the native function's
        // record, whose continuation stays untouched.
        TValue* func = L->top - callthen_nargs(code) - 1;
        if (is_function(func) && lua_call_fits(L, closure_of(func), L->top) && L->nCcalls + 1 < MAX_NATIVE_DEPTH) {
            push_lua_frame(L,
                           func,
                           closure_of(func)->proto,
                           marked_wanted(callthen_nresults(code), FrameKind::CALLBACK));
            L->nCcalls++;
            return CallKind::LUA;
        }
    }
    return finish_native_general(L, code, from_loop);
}

CallKind finish_callback(lua_State* L) {
    L->nCcalls--;
    // As at the end of a call from native code through the API.
    gc_check(L);
    return finish_native(L, run_then(L, L->ci->then), true);
}

bool leave_call(lua_State* L, TValue* first_result) {
    if (L->hook_mask & LUA_MASKRET) {
        ptrdiff_t fr = save_stack(L, first_result);
        call_hook(L, LUA_HOOKRET, -1);
        if (is_function(L->ci->func) && !closure_of(L->ci->func)->is_native) {
            // Calls lost to tail calls end here too.
            for (int n = L->ci->tail_calls; n > 0 && L->hook; n--) call_hook(L, LUA_HOOKTAILRET, -1);
        }
        first_result = restore_stack(L, fr);
    }
    return leave_frame(L, first_result);
}

void call_value(lua_State* L, TValue* func, int nresults) {
    if (++L->nCcalls >= MAX_NATIVE_DEPTH) {
        if (L->nCcalls == MAX_NATIVE_DEPTH)
            runtime_error(L, "C stack overflow");
        else if (L->nCcalls >= MAX_NATIVE_DEPTH_HANDLER)
            throw_error(L, LUA_ERRERR);
    }
    if (c_stack_short(L, CALL_STACK_MARGIN)) {
        // Out of C stack: an ordinary error while there is room to report
        // it, the error-handler status when even that room is gone.
        if (c_stack_short(L, CALL_STACK_MARGIN / 2)) throw_error(L, LUA_ERRERR);
        runtime_error(L, "C stack overflow");
    }
    if (enter_call(L, func, nresults) == CallKind::LUA) execute(L, 1);
    L->nCcalls--;
    gc_check(L);
}

// Marks the bottom frame of the started coroutine co for the loop that
// runs it: COROUTINE when it is the resumer's loop, LOOP_ENTRY when the
// native resume runs one.
static void mark_bottom(lua_State* co, FrameKind kind) {
    CallRecord* bottom = co->first_call + 1;
    bottom->wanted = marked_wanted(is_entry_record(bottom) ? plain_wanted(bottom) : bottom->wanted, kind);
}

static void resume_body(lua_State* L, void* ud) {
    int nargs = *static_cast<int*>(ud);
    if (L->status == 0) {
        // Starting: the function sits below its arguments.
        TValue* func = L->top - nargs - 1;
        if (enter_call(L, func, LUA_MULTRET) != CallKind::LUA) return;
    } else {
        // Continuing: the values on the top are the yield's results.
        L->status = 0;
        CallRecord* ci = L->ci;
        if (!is_function(ci->func) || closure_of(ci->func)->is_native) {
            if (leave_call(L, L->top - nargs)) L->top = L->ci->top;
        } else {
            // Yielded from a hook inside a Lua frame: continue it.
            L->base = ci->base;
        }
        if (L->ci == L->first_call) return;
        // Resumed by the execution loop before: the native loop's mark.
        CallRecord* bottom = L->first_call + 1;
        if (is_entry_record(bottom) && frame_kind(bottom) == FrameKind::COROUTINE)
            mark_bottom(L, FrameKind::LOOP_ENTRY);
    }
    execute(L, static_cast<int>(L->ci - L->first_call));
}

int resume(lua_State* L, int nargs) {
    if (L->status != LUA_YIELD && (L->status != 0 || L->ci != L->first_call)) {
        push_text(L, "cannot resume non-suspended coroutine", 37);
        return LUA_ERRRUN;
    }
    // The resume counts a native level: the one that would reach the limit
    // fails without running the coroutine.
    if (L->nCcalls + 1 >= MAX_NATIVE_DEPTH || c_stack_short(L, CALL_STACK_MARGIN)) {
        push_text(L, "C stack overflow", 16);
        return LUA_ERRRUN;
    }
    L->resume_depth = ++L->nCcalls;
    int status = run_protected(L, resume_body, &nargs);
    if (status != 0) {
        L->status = static_cast<uint8_t>(status);  // the coroutine is dead
        set_error_value(L, status, L->top);
        L->top++;
        L->ci->top = L->top;
    } else {
        status = L->status;
    }
    L->nCcalls--;
    return status;
}

int yield(lua_State* L, int nresults) {
    if (L->nCcalls > L->resume_depth) runtime_error(L, "attempt to yield across metamethod/C-call boundary");
    L->base = L->top - nresults;
    L->status = LUA_YIELD;
    return -1;
}

void set_error_value(lua_State* L, int status, TValue* where) {
    switch (status) {
    case LUA_ERRMEM: set_string(where, rom_memory_message()); break;
    case LUA_ERRERR: {
        // where is a stack slot: pinned while the message is made.
        uint8_t was_pinned = L->marked & MARK_PINNED;
        pin_stack(L);
        String* s = str_new(L, "error in error handling");
        if (!was_pinned) unpin_stack(L);
        set_string(where, s);
        break;
    }
    default: *where = L->top[-1]; break;
    }
}

int protected_run(lua_State* L, void (*fn)(lua_State*, void*), void* ud, ptrdiff_t old_top, ptrdiff_t error_handler) {
    unsigned old_ccalls = L->nCcalls;
    ptrdiff_t old_ci = reinterpret_cast<char*>(L->ci) - reinterpret_cast<char*>(L->first_call);
    uint8_t old_allowhook = L->hooks_enabled;
    ptrdiff_t old_errfunc = L->error_handler;
    L->error_handler = error_handler;
    int status = run_protected(L, fn, ud);
    if (status != 0) {
        TValue* at = restore_stack(L, old_top);
        close_upvalues(L, at);
        set_error_value(L, status, at);
        L->top = at + 1;
        L->nCcalls = old_ccalls;
        L->ci = reinterpret_cast<CallRecord*>(reinterpret_cast<char*>(L->first_call) + old_ci);
        L->base = L->ci->base;
        L->resume_pc = L->ci->resume_pc;
        L->hooks_enabled = old_allowhook;
        // Shrink the records back to the limit after an overflow.
        if (L->call_capacity > MAX_CALL_RECORDS && (L->ci - L->first_call) < MAX_CALL_RECORDS - 1)
            callinfo_resize(L, MAX_CALL_RECORDS);
    }
    L->error_handler = old_errfunc;
    return status;
}

}  // namespace kv

// ---- protected calls run by the execution loop ----------------------------
//
// pcall(f, ...) or xpcall(f, h) called from Lua with a Lua function f does
// not nest on the C stack: f's frame is pushed as a boundary record and the
// loop runs it like any call. The caller's call slot ra holds, while the
// boundary lives, what the call must restore: the depth before it (low
// byte) and the slot of the error handler before it (the rest; 0: none).
// xpcall's slots become handler prev, h, f (f's frame above), so the handler
// stays in a slot of the caller's frame where the error machinery finds it.
// The depth still counts one native level per boundary, as the native pcall
// would: the limit and the yield across a pcall stay as they are.

namespace kv {

namespace {

constexpr int DEPTH_BITS = 8;
static_assert(MAX_NATIVE_DEPTH < (1 << DEPTH_BITS), "a depth below the limit fits its field");

struct SlotNeed {
    int slots;
};

// Room for the frame and a free record; raises what growing them raises.
void grow_for_frame(lua_State* L, void* ud) {
    stack_check(L, static_cast<SlotNeed*>(ud)->slots);
    if (L->ci == L->calls_end) {
        next_callinfo(L);
        L->ci--;
    }
}

void unpack_saved(lua_State* L, const TValue* slot) {
    uint32_t saved = static_cast<uint32_t>(number_of(slot));
    L->nCcalls = saved & ((1u << DEPTH_BITS) - 1);
    L->error_handler = static_cast<ptrdiff_t>(saved >> DEPTH_BITS) * static_cast<ptrdiff_t>(sizeof(TValue));
}

// The results of the call at ra cut or filled to what the caller's call
// instruction wants; the values run from ra to L->top.
void adjust_to_caller(lua_State* L, TValue* ra) {
    int want = arg_c(L->ci->resume_pc[-1]) - 1;
    if (want < 0) return;
    for (TValue* p = L->top; p < ra + want; p++) set_nil(p);
    L->top = L->ci->top;
}

}  // namespace

lua_CFunction loop_call_fns[LOOP_CALLS];

// ---- coroutines resumed by the execution loop -----------------------------

lua_State* loop_resumable(lua_State* L, TValue* ra, LoopCall which) {
    lua_State* co;
    if (which == LoopCall::RESUME) {
        if (L->top < ra + 2 || !(ra[1].tt == LUA_TTHREAD)) return nullptr;
        co = thread_of(ra + 1);
    } else {
        if (!is_function(ra) || !closure_of(ra)->is_native || closure_of(ra)->upvalue_count < 1) return nullptr;
        TValue* up = native_upvalues(closure_of(ra));
        if (up->tt != LUA_TTHREAD) return nullptr;
        co = thread_of(up);
    }
    if (co == L || co->resumer || L->hook_mask || co->hook_mask || L->nCcalls + 1 >= MAX_NATIVE_DEPTH) return nullptr;
    if (co->status == LUA_YIELD) {
        // Suspended in coroutine.yield (not in a hook inside a Lua frame).
        const CallRecord* ci = co->ci;
        if (ci == co->first_call || (is_function(ci->func) && !closure_of(ci->func)->is_native)) return nullptr;
        return co;
    }
    // Not started: its function alone on its stack.
    if (co->status != 0 || co->ci != co->first_call || co->top != co->base + 1) return nullptr;
    return co;
}


lua_State* start_resume(lua_State* L, lua_State* co, TValue* ra, LoopCall which) {
    L->ci->resume_pc = L->resume_pc;
    TValue* args = which == LoopCall::RESUME ? ra + 2 : ra + 1;
    int nargs = static_cast<int>(L->top - args);
    // From here an error on co (its stack growing) ends co and reaches the
    // resumer as the resume's error.
    co->resumer = L;
    co->resume_kind = static_cast<uint8_t>(which);
    co->catcher = L->catcher;
    co->nCcalls = L->nCcalls + 1;
    co->resume_depth = co->nCcalls;
    ptrdiff_t args_at = save_stack(L, args);
    stack_check(co, nargs + 1);
    args = restore_stack(L, args_at);
    for (int j = 0; j < nargs; j++) co->top[j] = args[j];
    co->top += nargs;
    L->top = args;
    if (co->status == 0) {
        enter_call(co, co->top - nargs - 1, LUA_MULTRET);  // a Lua function (create), no hook: a frame only
        mark_bottom(co, FrameKind::COROUTINE);
    } else {
        co->status = 0;
        mark_bottom(co, FrameKind::COROUTINE);
        // The values are the results of its coroutine.yield.
        if (leave_call(co, co->top - nargs)) co->top = co->ci->top;
    }
    return co;
}

namespace {
// The resumer's call slot and, for coroutine.resume, the status first.
TValue* resumer_slot(lua_State* R) { return R->ci->base + arg_a(R->ci->resume_pc[-1]); }
}  // namespace

lua_State* finish_resume(lua_State* co) {
    lua_State* R = co->resumer;
    bool with_status = co->resume_kind == static_cast<uint8_t>(LoopCall::RESUME);
    co->resumer = nullptr;
    co->catcher = nullptr;
    int nres = static_cast<int>(co->top - co->base);
    TValue* ra = resumer_slot(R);
    R->top = ra;
    stack_check(R, nres + 2);  // may raise on R: co keeps its values
    ra = resumer_slot(R);
    TValue* dst = ra;
    if (with_status) set_bool(dst++, true);
    for (int j = 0; j < nres; j++) *dst++ = co->base[j];
    co->top = co->base;
    R->top = dst;
    R->base = R->ci->base;
    R->resume_pc = R->ci->resume_pc;
    adjust_to_caller(R, ra);
    return R;
}

bool fail_resume(lua_State* co, int status, lua_State** resumer) {
    lua_State* R = co->resumer;
    bool with_status = co->resume_kind == static_cast<uint8_t>(LoopCall::RESUME);
    co->resumer = nullptr;
    co->catcher = nullptr;
    co->status = static_cast<uint8_t>(status);  // dead, its stack kept for a traceback
    set_error_value(co, status, co->top);
    co->top++;
    co->ci->top = co->top;
    TValue err = co->top[-1];
    co->top--;
    *resumer = R;
    TValue* ra = resumer_slot(R);
    R->base = R->ci->base;
    R->resume_pc = R->ci->resume_pc;
    if (!with_status) {
        // The error goes on in the resumer (ra is above its live values).
        ra[0] = err;
        R->top = ra + 1;
        return false;
    }
    set_bool(ra, false);
    ra[1] = err;
    R->top = ra + 2;
    adjust_to_caller(R, ra);
    return true;
}

bool start_tostring(lua_State* L, TValue* ra) {
    if (L->top - ra < 2 || L->hook_mask || L->nCcalls + 1 >= MAX_NATIVE_DEPTH) return false;
    Table* mt = metatable_of(L, ra + 1);
    if (mt == nullptr) return false;
    const TValue* tm;
    if (luaR_isrotable(mt)) {
        tm = luaR_findentry(as_rotable(mt), "__tostring", 0, nullptr);
    } else {
        L->ci->resume_pc = L->resume_pc;
        tm = table_get_str(mt, str_new(L, "__tostring", 10));  // may collect: ra stays on the stack
    }
    if (tm == nullptr || !is_function(tm) || closure_of(tm)->is_native) return false;
    ra[0] = *tm;
    L->top = ra + 2;
    enter_call(L, ra, 1);  // a Lua function, no hook: a frame only
    L->ci->wanted = marked_wanted(L->ci->wanted, FrameKind::TM_RESULT);
    L->nCcalls++;
    return true;
}

ProtectedStart start_protected(lua_State* L, TValue* ra, int wanted, bool xpcall) {
    int nargs = static_cast<int>(L->top - ra) - 1;
    if (nargs < (xpcall ? 2 : 1) || L->hook_mask || L->nCcalls + 1 >= MAX_NATIVE_DEPTH) return ProtectedStart::NATIVE;
    if (!is_function(ra + 1) || closure_of(ra + 1)->is_native) return ProtectedStart::NATIVE;
    L->ci->resume_pc = L->resume_pc;
    Proto* p = closure_of(ra + 1)->proto;
    if (xpcall) L->top = ra + 3;  // f takes no arguments
    // What enter_call asks of the stack, and a record, made before the
    // boundary exists: a failure is the protected call's own error.
    SlotNeed need{p->max_stack + p->param_count + 2};
    if (reinterpret_cast<char*>(L->stack_last_slot) - reinterpret_cast<char*>(L->top) <=
            static_cast<ptrdiff_t>(need.slots * sizeof(TValue)) ||
        L->ci == L->calls_end) {
        ptrdiff_t at = save_stack(L, ra);
        int status = protected_run(L, grow_for_frame, &need, save_stack(L, ra + 1), xpcall ? save_stack(L, ra + 2) : 0);
        ra = restore_stack(L, at);
        if (status != 0) {
            set_bool(ra, false);
            adjust_to_caller(L, ra);
            return ProtectedStart::DONE;
        }
    }
    ptrdiff_t handler_slot = L->error_handler / static_cast<ptrdiff_t>(sizeof(TValue));
    set_number(ra, static_cast<lua_Number>((static_cast<uint32_t>(handler_slot) << DEPTH_BITS) | L->nCcalls));
    TValue* func = ra + 1;
    if (xpcall) {
        TValue h = ra[2];
        ra[2] = ra[1];
        ra[1] = h;
        func = ra + 2;
        L->error_handler = save_stack(L, ra + 1);
    } else {
        L->error_handler = 0;
    }
    // f's results land from its slot up: one fewer than the caller wants
    // (the status comes first), all when it wants all.
    int f_wanted = wanted < 0 ? LUA_MULTRET : (wanted > 0 ? wanted - 1 : 0);
    enter_call(L, func, f_wanted);  // a Lua function with room: a frame only
    L->ci->wanted = marked_wanted(L->ci->wanted, xpcall ? FrameKind::XPCALL : FrameKind::PCALL);
    L->nCcalls++;
    return ProtectedStart::PUSHED;
}

void finish_protected(lua_State* L, FrameKind kind) {
    TValue* ra = L->ci->base + arg_a(L->ci->resume_pc[-1]);
    unpack_saved(L, ra);
    if (kind == FrameKind::XPCALL) {
        for (TValue* p = ra + 2; p < L->top; p++) p[-1] = *p;
        L->top--;
    }
    set_bool(ra, true);
    adjust_to_caller(L, ra);
}

bool recover_protected(lua_State* L, CallRecord* entry, int status, uint8_t hooks_enabled) {
    CallRecord* b = L->ci;
    for (; b > entry; b--) {
        if (!is_entry_record(b)) continue;
        FrameKind kind = frame_kind(b);
        if (kind == FrameKind::PCALL || kind == FrameKind::XPCALL) break;
    }
    if (b == entry) return false;
    TValue* ra = b->func - (frame_kind(b) == FrameKind::XPCALL ? 2 : 1);
    close_upvalues(L, ra + 1);
    set_error_value(L, status, ra + 1);
    unpack_saved(L, ra);
    set_bool(ra, false);
    L->top = ra + 2;
    L->ci = b - 1;
    L->base = L->ci->base;
    L->resume_pc = L->ci->resume_pc;
    L->hooks_enabled = hooks_enabled;
    if (L->call_capacity > MAX_CALL_RECORDS && (L->ci - L->first_call) < MAX_CALL_RECORDS - 1)
        callinfo_resize(L, MAX_CALL_RECORDS);
    adjust_to_caller(L, ra);
    return true;
}

}  // namespace kv

extern "C" void lua_setloopcalls(lua_CFunction pcall, lua_CFunction xpcall, lua_CFunction tostring) {
    kv::loop_call_fns[0] = pcall;
    kv::loop_call_fns[1] = xpcall;
    kv::loop_call_fns[2] = tostring;
}

extern "C" int lua_callthen(lua_State* L, int nargs, int nresults, lua_CFunction then) {
    L->ci->then = then;
    return kv::callthen_code(nargs, nresults);
}

extern "C" void lua_setloopresume(lua_CFunction resume, lua_CFunction wrapped) {
    kv::loop_call_fns[3] = resume;
    kv::loop_call_fns[4] = wrapped;
}
