// Calls: frames for native and Lua functions, protected calls, and the
// native-depth counter shared with the compiler and the chunk reader.
#pragma once
#include "state.h"
#include "thread.h"
#include <cstddef>
#include <cstring>

namespace kv {

// Calls the value at func with the values above it as arguments; leaves
// nresults results (LUA_MULTRET: all) from func upward. Counts one native
// level and raises "C stack overflow" at the limit.
void call_value(lua_State* L, TValue* func, int nresults);

// Prepares a call: a native function runs at once (its results are in
// place, or it yielded); a Lua function gets its frame and the caller runs
// the execution loop. With from_loop (the execution loop's own calls) a
// native function's call back into a Lua function (lua_callthen) also
// comes back as LUA: the callback's frame, which the loop runs; its return
// goes on with the native function (finish_callback).
enum class CallKind : uint8_t { LUA, NATIVE, YIELDED };
CallKind enter_call(lua_State* L, TValue* func, int nresults, bool from_loop = false);

// What a native function returns to have a function called for it
// (lua_callthen): below -1 (a yield), with the call's argument count and
// expected results packed in. The continuation waits in the native
// function's record (CallRecord::then).
constexpr int CALLTHEN_NARGS_BITS = 14;
static_assert(MAX_STACK_REQUEST < (1 << CALLTHEN_NARGS_BITS), "every argument count fits its field");
constexpr int callthen_code(int nargs, int nresults) { return -2 - (nargs | ((nresults + 1) << CALLTHEN_NARGS_BITS)); }
constexpr int callthen_nargs(int code) { return (-2 - code) & ((1 << CALLTHEN_NARGS_BITS) - 1); }
constexpr int callthen_nresults(int code) { return ((-2 - code) >> CALLTHEN_NARGS_BITS) - 1; }
// After the native function on top returned `code` (a count of results, a
// yield or a callthen code): runs the calls it asks for and its
// continuations until it returns results, which go to its caller (the
// caller's frame top restored for fixed results when from_loop). From the
// loop, a call of a Lua function is left as a frame for the loop instead
// (LUA), marked CALLBACK.
CallKind finish_native(lua_State* L, int code, bool from_loop);
// The end of a CALLBACK frame whose results leave_frame has moved down
// (L->ci is the native function's record again): its continuation runs,
// and finish_native goes on from there.
CallKind finish_callback(lua_State* L);
// Moves the frame's results down to its function slot and pops the frame;
// returns false when the caller wanted all results (the top marks them).
bool leave_call(lua_State* L, TValue* first_result);

// Runs fn in a protected call; on error restores the stack to `old_top`
// with the message there, and the call records, native depth and error
// handler as they were. Returns the status.
int protected_run(lua_State* L, void (*fn)(lua_State*, void*), void* ud, ptrdiff_t old_top, ptrdiff_t error_handler);

// Runs the debug hook for an event (nothing without a hook or inside one).
void call_hook(lua_State* L, int event, int line);

// Coroutines: resume runs or continues the thread L (the values on its top
// are the arguments or the yield's results); yield suspends it.
int resume(lua_State* L, int nargs);
int yield(lua_State* L, int nresults);

// Places the error value for status at `where`.
void set_error_value(lua_State* L, int status, TValue* where);

// Whether a call of the closure c, its arguments ending at args_end, can
// take the short path: a Lua function with fixed parameters, no call hook,
// a free call record, and the same room on the stack as the general path
// asks for (stack_check). lua_call_room is the part without the hook test,
// for the execution loop, which leaves every call to the general path while
// a hook is set.
inline bool lua_call_room(const lua_State* L, const Closure* c, const TValue* args_end) {
    // The room as addresses: args_end + need < stack_last_slot, with the
    // precomputed need (a variadic function's, or a native closure's, never
    // fits).
#if KV_CLOSURE_CALL_FIELDS
    uintptr_t need = c->frame_need;
#else
    if (c->is_native) return false;
    uintptr_t need = static_cast<uintptr_t>(c->proto->frame_need) * sizeof(TValue);
#endif
    return reinterpret_cast<uintptr_t>(args_end) + need < reinterpret_cast<uintptr_t>(L->stack_last_slot) &&
           L->ci != L->calls_end;
}
inline bool lua_call_fits(const lua_State* L, const Closure* c, const TValue* args_end) {
    return !(L->hook_mask & LUA_MASKCALL) && lua_call_room(L, c, args_end);
}

// Records that need more than their results moved down when their frame
// returns hold their expected results less a multiple of ENTRY_MARK: below
// LUA_MULTRET, so the return that reads the count anyway tells them from a
// plain return into a calling Lua frame. The multiple is the kind:
// - LOOP_ENTRY, the frame an execution loop was entered for (the bottom
//   one of the Lua frames it runs): its return leaves the loop;
// - PCALL and XPCALL, a Lua function that the loop runs for pcall or
//   xpcall called from Lua: the protected boundary (vm.cpp);
// - TM_RESULT and TM_NEGATED, a Lua metamethod that the loop runs for the
//   instruction before its caller's resume pc, which takes its first
//   result (negated: the `not a < b` that stands in for a missing __le);
//   also the Lua iterator of a generic for (TFORLOOP), whose results are
//   the loop's variables;
// - COROUTINE, the bottom frame of a coroutine that the loop resumed: its
//   return hands the results to the resumer (LOOP_ENTRY when it was
//   resumed by the native function, which runs a loop for it);
// - CALLBACK, a Lua function that a native function called through
//   lua_callthen: its return runs the native function's continuation.
// Only the loop marks (on entry, or as it pushes the frame) and unmarks (at
// that frame's return), so leave_frame and everything else see plain
// counts. A tail call keeps the record, and with it the mark.
constexpr int ENTRY_MARK = 1 << 20;
enum class FrameKind : int {
    LOOP_ENTRY = 0,
    PCALL = 1,
    XPCALL = 2,
    TM_RESULT = 3,
    TM_NEGATED = 4,
    COROUTINE = 5,
    CALLBACK = 6
};
inline bool is_entry_record(const CallRecord* ci) { return ci->wanted < LUA_MULTRET; }
inline int marked_wanted(int wanted, FrameKind kind) { return wanted - ENTRY_MARK * (1 + static_cast<int>(kind)); }
// The count is at most 510, so the mark is the quotient and the count the
// remainder (both from the count's offset by one, LUA_MULTRET being -1).
inline FrameKind frame_kind(const CallRecord* ci) { return static_cast<FrameKind>(~((ci->wanted + 1) >> 20)); }
inline int plain_wanted(const CallRecord* ci) { return ((ci->wanted + 1) & (ENTRY_MARK - 1)) - 1; }
static_assert(ENTRY_MARK == 1 << 20, "frame_kind shifts by its exponent");

// pcall, xpcall and tostring of the base library (lua_setloopcalls),
// which the execution loop runs itself when Lua code calls them with a Lua
// function (tostring: a value whose __tostring is one).
enum class LoopCall : int { NONE = -1, PCALL = 0, XPCALL = 1, TOSTRING = 2, RESUME = 3, WRAPPED = 4 };
constexpr int LOOP_CALLS = 5;
extern lua_CFunction loop_call_fns[LOOP_CALLS];
inline LoopCall loop_call_of(lua_CFunction f) {
    for (int j = 0; j < LOOP_CALLS; j++)
        if (f == loop_call_fns[j]) return static_cast<LoopCall>(j);
    return LoopCall::NONE;
}
// tostring(v) at ra with a Lua __tostring: pushes its frame (marked
// TM_RESULT: the caller's CALL takes its one result) and returns true;
// false when the native function must run.
bool start_tostring(lua_State* L, TValue* ra);

// Coroutines resumed by the execution loop (coroutine.resume, or a
// function of coroutine.wrap, called from Lua): the loop goes on in the
// coroutine, which records its resumer, until it yields or returns, and
// then in the resumer again. No C stack is used for it; the depth counts
// one native level, as the native resume does.
// The coroutine that the call at ra (`which`, arguments to L->top) resumes
// when the loop can do it; null when the native function must run.
lua_State* loop_resumable(lua_State* L, TValue* ra, LoopCall which);
// Moves the arguments over and makes co's frame current; returns co.
lua_State* start_resume(lua_State* L, lua_State* co, TValue* ra, LoopCall which);
// co yielded (its values from its base up) or returned (from its base up):
// hands them to the resumer's call slot; returns the resumer.
lua_State* finish_resume(lua_State* co);
// co ends with an error (status, the value on its top): dead, and the
// resumer's call gets false and the error (true) or, for a wrapped
// coroutine, has it on its top to raise again (false). *resumer is set.
bool fail_resume(lua_State* co, int status, lua_State** resumer);

// What start_protected did with a pcall or xpcall at ra (its arguments end
// at L->top) whose results the caller wants `wanted` of: nothing (the
// native function must run: a native callee, a hook, the native-call
// limit), a Lua frame pushed as the boundary, or the call's results put in
// place (the frame could not be made: false and the error).
enum class ProtectedStart : uint8_t { NATIVE, PUSHED, DONE };
ProtectedStart start_protected(lua_State* L, TValue* ra, int wanted, bool xpcall);
// The end of a boundary record's frame whose results leave_frame has moved
// down (L->ci is the caller again): true and the results at the caller's
// call slot, the error handler and depth as they were.
void finish_protected(lua_State* L, FrameKind kind);
// After an error caught by an execution loop with status: unwinds to the
// innermost boundary record above `entry` and puts false and the error at
// its caller's call slot, returning true; false when there is none.
bool recover_protected(lua_State* L, CallRecord* entry, int status, uint8_t hooks_enabled);

// The frame top and the end of the fixed parameters of a frame of p at
// base.
#if KV_FRAME_BYTE_OFFSETS
inline TValue* bytes_above(TValue* base, unsigned bytes) {
    return reinterpret_cast<TValue*>(reinterpret_cast<char*>(base) + bytes);
}
inline TValue* frame_top_of(TValue* base, const Proto* p) { return bytes_above(base, p->top_bytes); }
inline TValue* params_end_of(TValue* base, const Proto* p) { return bytes_above(base, p->param_bytes); }
#else
inline TValue* frame_top_of(TValue* base, const Proto* p) { return base + p->max_stack; }
inline TValue* params_end_of(TValue* base, const Proto* p) { return base + p->param_count; }
#endif

// A new record's expected results, and no tail calls yet: the two
// adjacent ints in one store (the count is the upper half on these
// little-endian targets).
inline void set_wanted_no_tail_calls(CallRecord* ci, int wanted) {
    static_assert(offsetof(CallRecord, tail_calls) == offsetof(CallRecord, wanted) + sizeof(int));
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    uint64_t both = static_cast<uint32_t>(wanted);
    memcpy(reinterpret_cast<char*>(ci) + offsetof(CallRecord, wanted), &both, sizeof both);
}

// Pushes the frame of the Lua function at func (lua_call_fits said yes):
// extra arguments dropped, missing ones and the rest of the frame nil.
// The caller has saved its own resume pc. Returns the new record.
inline CallRecord* push_lua_frame(lua_State* L, TValue* func, const Proto* p, int nresults) {
    TValue* base = func + 1;
    TValue* top = frame_top_of(base, p);
    TValue* fill = params_end_of(base, p);
    if (fill > L->top) fill = L->top;
    for (; fill < top; fill++) set_nil(fill);
    CallRecord* ci = ++L->ci;
    ci->func = func;
    L->base = ci->base = base;
    L->top = ci->top = top;
    L->resume_pc = ci->resume_pc = p->code;
    set_wanted_no_tail_calls(ci, nresults);
    return ci;
}

// The frame of a Lua function (func holds a Lua closure) with fixed
// parameters, for the common case that needs no stack growth, no new call
// record and no call hook: returns false (nothing done) otherwise, and the
// caller takes the general path. The caller has saved its own resume pc.
inline bool enter_plain_lua_frame(lua_State* L, TValue* func, int nresults) {
    Closure* c = closure_of(func);
    if (!lua_call_fits(L, c, L->top)) return false;
    push_lua_frame(L, func, c->proto, nresults);
    return true;
}

// Fills ci, the new top record, for the native function at func (its
// arguments end at L->top), and makes its frame current.
inline void set_native_record(lua_State* L, CallRecord* ci, TValue* func, int nresults) {
    ci->func = func;
    L->base = ci->base = func + 1;
    ci->top = L->top + MIN_STACK;
    set_wanted_no_tail_calls(ci, nresults);
}

// The record of the native function at func (a light function or a native
// closure; its arguments end at L->top), for the common case that needs no
// stack growth, no new call record and no call hook: returns false
// (nothing done) otherwise, and the caller takes the general path. The
// caller has saved its own resume pc.
inline bool push_plain_native_frame(lua_State* L, TValue* func, int nresults) {
    // The room stack_check(MIN_STACK) asks for, and a free record.
    if (reinterpret_cast<char*>(L->stack_last_slot) - reinterpret_cast<char*>(L->top) <=
            static_cast<ptrdiff_t>(MIN_STACK * sizeof(TValue)) ||
        L->ci == L->calls_end || (L->hook_mask & LUA_MASKCALL))
        return false;
    set_native_record(L, ++L->ci, func, nresults);
    return true;
}

// The end of leave_call: moves the results down to the function slot, pops
// the record, and returns false when the caller wanted all results.
inline bool leave_frame(lua_State* L, TValue* first_result) {
    CallRecord* ci = L->ci--;
    TValue* res = ci->func;
    int wanted = ci->wanted;
    L->base = L->ci->base;
    L->resume_pc = L->ci->resume_pc;
    TValue* top = L->top;
    int i = wanted;
    for (; i != 0 && first_result < top; i--) *res++ = *first_result++;
    while (i-- > 0) set_nil(res++);
    L->top = res;
    return wanted != LUA_MULTRET;
}

}  // namespace kv
