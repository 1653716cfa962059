// The debug interface: stack levels, function information, locals and
// upvalues, and the hook settings.
#include <string.h>
#include "api_index.h"
#include "core/debuginfo.h"
#include "core/format.h"
#include "core/table.h"
#include "core/thread.h"
#include "core/call.h"
#include "core/intern.h"
#include "core/gc.h"

using namespace kv;

namespace {

// A frame whose function slot holds no function counts as not Lua, so callers may use
// closure_of(ci->func)->proto only after this test has passed.
bool lua_frame(const CallRecord* ci) { return is_function(ci->func) && !closure_of(ci->func)->is_native; }

// Both branches set source first, because the shared chunk_id call at the end derives short_src
// from it.
void describe_function(lua_Debug* ar, const TValue* f) {
    if (is_function(f) && !closure_of(f)->is_native) {
        Proto* p = closure_of(f)->proto;
        ar->source = p->source ? str_data(p->source) : "=?";
        ar->linedefined = p->line_defined;
        ar->lastlinedefined = p->last_line_defined;
        // A definition line of 0 marks the main function of a chunk; functions defined inside it
        // carry a real line.
        ar->what = p->line_defined == 0 ? "main" : "Lua";
    } else {
        ar->source = "=[C]";
        ar->linedefined = -1;
        ar->lastlinedefined = -1;
        ar->what = "C";
    }
    chunk_id(ar->short_src, ar->source, LUA_IDSIZE);
}

// How the function that the Lua frame caller calls was named there.
const char* name_in_caller(lua_State* L, CallRecord* caller, const char** name) {
    int pc = current_pc(L, caller);
    Instruction in = closure_of(caller->func)->proto->code[pc];
    Op op = source_op(in);
    if (op == Op::CALL || op == Op::TAILCALL) return variable_kind(L, caller, arg_a(in), name);
    if (op == Op::TFORLOOP) {
        *name = "for iterator";
        return "for iterator";
    }
    return nullptr;
}

// How the function of frame ci was named by its caller.
const char* call_name(lua_State* L, CallRecord* ci, const char** name) {
    if (ci <= L->first_call) return nullptr;
    CallRecord* caller = ci - 1;
    // A marked record was not called by its caller's instruction (a
    // protected call or a metamethod that the execution loop runs).
    if (!lua_frame(caller) || ci->tail_calls > 0 || is_entry_record(ci)) return nullptr;
    return name_in_caller(L, caller, name);
}

// The native function that a record the execution loop runs stands in
// for, between it and its caller (pcall, xpcall, tostring), or null. Such
// a function is a level of its own, as it is when it runs natively.
lua_CFunction native_below(lua_State* L, const CallRecord* ci) {
    if (!is_entry_record(ci) || ci <= L->first_call + 1) return nullptr;
    switch (frame_kind(ci)) {
    case FrameKind::PCALL: return loop_call_fns[0];
    case FrameKind::XPCALL: return loop_call_fns[1];
    case FrameKind::TM_RESULT: {
        const CallRecord* caller = ci - 1;
        if (!lua_frame(caller) || source_op(caller->resume_pc[-1]) != Op::CALL) return nullptr;
        return loop_call_fns[2];
    }
    default: return nullptr;
    }
}

}  // namespace

extern "C" {

int lua_getstack(lua_State* L, int level, lua_Debug* ar) {
    CallRecord* ci = L->ci;
    for (; level > 0 && ci > L->first_call; ci--) {
        level--;
        if (lua_frame(ci)) level -= ci->tail_calls;
        if (level >= 0 && native_below(L, ci)) {
            if (level == 0) {
                ar->i_ci = -static_cast<int>(ci - L->first_call);  // the level below ci
                return 1;
            }
            level--;
        }
    }
    if (level == 0 && ci > L->first_call) {
        ar->i_ci = static_cast<int>(ci - L->first_call);
        return 1;
    }
    if (level < 0) {
        ar->i_ci = 0;  // a frame lost to a tail call
        return 1;
    }
    return 0;
}

int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar) {
    TValue func;
    CallRecord* ci = nullptr;
    if (*what == '>') {
        func = L->top[-1];
        L->top--;
        what++;
    } else if (ar->i_ci < 0) {
        // The native function below a record the loop runs: named by the
        // caller's call instruction, no lines.
        CallRecord* above = L->first_call - ar->i_ci;
        set_lightfunction(&func, native_below(L, above));
        for (const char* o = what; *o; o++) {
            if (*o == 'n') {
                ar->namewhat = name_in_caller(L, above - 1, &ar->name);
                if (ar->namewhat == nullptr) {
                    ar->namewhat = "";
                    ar->name = nullptr;
                }
            }
        }
        int ok = 1;
        for (const char* o = what; *o; o++) {
            switch (*o) {
            case 'S': describe_function(ar, &func); break;
            case 'l': ar->currentline = -1; break;
            case 'u': ar->nups = 0; break;
            case 'n':
            case 'f': break;
            case 'L':
                set_nil(L->top);
                api_push(L);
                break;
            default: ok = 0; break;
            }
        }
        if (strchr(what, 'f')) {
            *L->top = func;
            api_push(L);
        }
        return ok;
    } else if (ar->i_ci != 0) {
        ci = L->first_call + ar->i_ci;
        func = *ci->func;
    } else {
        set_nil(&func);
    }
    int ok = 1;
    bool tail = ci == nullptr && is_nil(&func);
    const char* options = what;
    for (; *what; what++) {
        switch (*what) {
        case 'S':
            if (tail) {
                ar->source = "=(tail call)";
                ar->linedefined = -1;
                ar->lastlinedefined = -1;
                ar->what = "tail";
                chunk_id(ar->short_src, ar->source, LUA_IDSIZE);
            } else {
                describe_function(ar, &func);
            }
            break;
        case 'l': ar->currentline = ci ? current_line(L, ci) : -1; break;
        case 'u': ar->nups = is_function(&func) ? closure_of(&func)->upvalue_count : 0; break;
        case 'n':
            ar->namewhat = ci ? call_name(L, ci, &ar->name) : nullptr;
            if (ar->namewhat == nullptr) {
                ar->namewhat = "";
                ar->name = nullptr;
            }
            break;
        case 'L':
        case 'f': break;
        default: ok = 0; break;
        }
    }
    if (strchr(options, 'f')) {
        *L->top = func;
        api_push(L);
    }
    if (strchr(options, 'L')) {
        if (is_function(&func) && !closure_of(&func)->is_native) {
            Proto* p = closure_of(&func)->proto;
            Table* lines_table = table_new(L, 0, 0);  // may move the stack: the top is read after
            set_table(L->top, lines_table);
            api_push(L);
            Table* t = table_of(L->top - 1);
            LineCursor lines = line_cursor(p);
            for (int i = 0; i < p->line_count; i++) {
                TValue* slot = table_set_int(L, t, lines.next());
                set_bool(slot, true);
            }
        } else {
            set_nil(L->top);
            api_push(L);
        }
    }
    return ok;
}

// Numbers start at 1, so local n lives at base + n - 1. A named local is tried first, then an
// unnamed slot in use; *slot is written only when a name is returned.
static const char* find_local(lua_State* L, CallRecord* ci, int n, TValue** slot) {
    const char* name = nullptr;
    if (lua_frame(ci)) {
        // The current instruction matters because one register can belong to different locals at
        // different points of the function.
        name = local_name(closure_of(ci->func)->proto, n, current_pc(L, ci));
        if (name) {
            *slot = ci->base + (n - 1);
            return name;
        }
    }
    // Slots in use by the frame: up to the stack top for the running one,
    // else up to the next frame's function. Compared as a count, so that
    // no number forms a pointer outside the stack.
    TValue* limit = (ci == L->ci) ? L->top : (ci + 1)->func;
    if (n > 0 && n <= limit - ci->base) {
        *slot = ci->base + (n - 1);
        return "(*temporary)";
    }
    return nullptr;
}

const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n) {
    if (ar->i_ci < 0) return nullptr;  // a native level the loop stands in for
    TValue* slot = nullptr;
    const char* name = find_local(L, L->first_call + ar->i_ci, n, &slot);
    if (name) {
        *L->top = *slot;
        api_push(L);
    }
    return name;
}

const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n) {
    if (ar->i_ci < 0) {
        L->top--;
        return nullptr;
    }
    TValue* slot = nullptr;
    const char* name = find_local(L, L->first_call + ar->i_ci, n, &slot);
    L->top--;
    if (name) *slot = *L->top;
    return name;
}

// Gives the slot and the object that owns it, which lua_setupvalue needs for the barrier. An empty
// name means the upvalue exists but has no name; only null means there is none, so callers test
// the pointer, not the text.
static const char* upvalue_slot(TValue* f, int n, TValue** slot, Collectable** owner) {
    if (!is_function(f)) return nullptr;
    Closure* c = closure_of(f);
    if (n < 1 || n > c->upvalue_count) return nullptr;
    if (c->is_native) {
        *slot = &native_upvalues(c)[n - 1];
        *owner = c;
        return "";
    }
    // A Lua closure refers to its upvalues through separate UpVal objects, so the owner is the
    // UpVal and not the closure.
    UpVal* u = lua_upvalues(c)[n - 1];
    *slot = u->v;
    *owner = u;
    Proto* p = c->proto;
    return (n - 1 < p->upvalue_name_count && p->upvalue_names[n - 1]) ? str_data(p->upvalue_names[n - 1]) : "";
}

const char* lua_getupvalue(lua_State* L, int funcindex, int n) {
    TValue* slot = nullptr;
    Collectable* owner = nullptr;
    const char* name = upvalue_slot(index_slot(L, funcindex), n, &slot, &owner);
    if (name) {
        *L->top = *slot;
        api_push(L);
    }
    return name;
}

const char* lua_setupvalue(lua_State* L, int funcindex, int n) {
    TValue* slot = nullptr;
    Collectable* owner = nullptr;
    const char* name = upvalue_slot(index_slot(L, funcindex), n, &slot, &owner);
    if (name) {
        L->top--;
        *slot = *L->top;
        // The collector must learn that owner now refers to the new value, so this follows the
        // store.
        barrier_value(L, owner, slot);
    }
    return name;
}

// A null function or a zero mask switches hooks off, and both fields are then cleared together so
// that neither is left set alone.
int lua_sethook(lua_State* L, lua_Hook func, int mask, int count) {
    if (func == nullptr || mask == 0) {
        mask = 0;
        func = nullptr;
    }
    L->hook = func;
    // The period keeps the requested count for lua_gethookcount, while hookcount is the running
    // counter and starts afresh here.
    L->hook_period = count;
    L->hookcount = count;
    L->hook_mask = static_cast<uint8_t>(mask);
    return 1;
}

lua_Hook lua_gethook(lua_State* L) { return L->hook; }
int lua_gethookmask(lua_State* L) { return L->hook_mask; }
int lua_gethookcount(lua_State* L) { return L->hook_period; }

}  // extern "C"
