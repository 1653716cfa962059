// Debug information of running code: lines, positions in messages, the
// error handler.
#include <string.h>
#include "debuginfo.h"
#include "number.h"
#include "format.h"
#include "thread.h"
#include "raise.h"
#include "call.h"

namespace kv {

static bool is_lua_frame(const CallRecord* ci) { return is_function(ci->func) && !closure_of(ci->func)->is_native; }

int current_pc(lua_State* L, CallRecord* ci) {
    if (!is_lua_frame(ci)) return -1;
    if (ci == L->ci) ci->resume_pc = L->resume_pc;
    return static_cast<int>(ci->resume_pc - closure_of(ci->func)->proto->code) - 1;
}

void LineRuns::start_run(uint8_t* out, int l) {
    int delta = l - line;
    uint8_t* at = out ? out + bytes : nullptr;
    int size;
    if (delta >= -1 && delta < LINE_NEAR - 1) {
        if (at) at[0] = static_cast<uint8_t>((delta + 1) << 5);
        size = 1;
    } else if (delta >= -128 && delta <= 127) {
        if (at) {
            at[0] = static_cast<uint8_t>(LINE_NEAR << 5);
            at[1] = static_cast<uint8_t>(static_cast<int8_t>(delta));
        }
        size = 2;
    } else {
        if (at) {
            at[0] = static_cast<uint8_t>(LINE_FAR << 5);
            for (int k = 0; k < 4; k++) at[1 + k] = static_cast<uint8_t>(static_cast<uint32_t>(l) >> (8 * k));
        }
        size = 5;
    }
    line_before = line;
    line = l;
    run_start = bytes;
    run_count = 1;
    bytes += size;
}

size_t line_info_size(const int* lines, int n, int base) {
    LineRuns runs = line_runs(base);
    for (int i = 0; i < n; i++) runs.add(nullptr, i, lines[i]);
    return static_cast<size_t>(runs.bytes);
}

void line_info_encode(uint8_t* out, const int* lines, int n, int base) {
    LineRuns runs = line_runs(base);
    for (int i = 0; i < n; i++) runs.add(out, i, lines[i]);
}

size_t line_info_bytes(const Proto* p) {
    const uint8_t* at = p->lines;
    for (int i = 0; i < p->line_count;) {
        uint8_t b = *at++;
        i += (b & (LINE_RUN_MAX - 1)) + 1;
        int kind = b >> 5;
        at += kind == LINE_NEAR ? 1 : kind == LINE_FAR ? 4 : 0;
    }
    return static_cast<size_t>(at - p->lines);
}

void line_checks_fill(Proto* p) {
    LineCheck* checks = reinterpret_cast<LineCheck*>(p->lines) - line_check_count(p);
    LineCursor c = line_cursor(p);
    for (int i = 0; i < p->line_count; i++) {
        // a run starts here: the cursor is at its first byte
        if (i > 0 && i % LINE_CHECK_EVERY == 0)
            checks[i / LINE_CHECK_EVERY - 1] = LineCheck{int32_t(c.at - p->lines), c.line};
        c.next();
    }
}

// Line information is read for messages, the debug interface and line
// hooks, never on the ordinary path of the loop: a short walk is enough.
int line_at(const Proto* p, int pc) {
    if (pc < 0 || pc >= p->line_count) return 0;
    LineCursor c = line_cursor(p);
    int from = 0;
    if (int k = pc / LINE_CHECK_EVERY; k > 0 && k <= line_check_count(p)) {
        const LineCheck& check = (reinterpret_cast<const LineCheck*>(p->lines) - line_check_count(p))[k - 1];
        c = LineCursor{p->lines + check.offset, check.line};
        from = k * LINE_CHECK_EVERY;
    }
    for (int i = from; i < pc; i++) c.next();
    return c.next();
}

int current_line(lua_State* L, CallRecord* ci) {
    int pc = current_pc(L, ci);
    if (pc < 0) return -1;
    return line_at(closure_of(ci->func)->proto, pc);
}

void add_position(lua_State* L) {
    CallRecord* ci = L->ci;
    if (!is_lua_frame(ci)) return;
    char buf[ID_SIZE];
    Proto* p = closure_of(ci->func)->proto;
    chunk_id(buf, p->source ? str_data(p->source) : "?", ID_SIZE);
    int line = current_line(L, ci);
    // message below, position on top, then joined in order
    push_fstring(L, "%s:%d: ", buf, line);
    TValue pos = L->top[-1];
    L->top[-1] = L->top[-2];
    L->top[-2] = pos;
    concat_top(L, 2);
}

void raise_with_handler(lua_State* L) {
    if (L->error_handler != 0) {
        // A handler needs C stack of its own; without it the error is one
        // of error handling.
        if (c_stack_short(L, CALL_STACK_MARGIN)) throw_error(L, LUA_ERRERR);
        TValue* handler = restore_stack(L, L->error_handler);
        if (!is_function(handler) && !is_lightfunction(handler)) throw_error(L, LUA_ERRERR);
        stack_check(L, 2);
        handler = restore_stack(L, L->error_handler);
        L->top[0] = L->top[-1];
        L->top[-1] = *handler;
        L->top++;
        call_value(L, L->top - 2, 1);
    }
    throw_error(L, LUA_ERRRUN);
}

// Locals are numbered from 1 in the order they became active; the count of
// active ones seen so far is compared with number, which is never
// decremented, so any int (the C API passes callers' numbers through) is
// safe.
const char* local_name(const Proto* p, int number, int pc) {
    if (number < 1) return nullptr;
    int seen = 0;
    for (int i = 0; i < p->local_count && p->locals[i].start_pc <= pc; i++) {
        if (pc < p->locals[i].end_pc && ++seen == number) return str_data(p->locals[i].name);
    }
    return nullptr;
}

}  // namespace kv

namespace kv {

const char* type_name(int tag) {
    static const char* const names[] = {"nil",
                                        "boolean",
                                        "romtable",
                                        "lightfunction",
                                        "userdata",
                                        "number",
                                        "string",
                                        "table",
                                        "function",
                                        "userdata",
                                        "thread",
                                        "proto",
                                        "upval"};
    return (tag >= 0 && tag <= TAG_UPVAL) ? names[tag] : "no value";
}

static const char* type_name_of(const TValue* v) { return type_name(v->tt); }

static const char* constant_name(const Proto* p, int rk) {
    if (rk_is_const(rk) && rk_index(rk) < p->const_count && is_string(&p->consts[rk_index(rk)]))
        return str_data(string_of(&p->consts[rk_index(rk)]));
    return "?";
}

// The last instruction before pc that wrote register reg, or -1. A
// straight scan: jumps are not followed, which is what the code shapes the
// compiler emits for loaded values need.
static int last_writer(const Proto* p, int pc, int reg) {
    int found = -1;
    for (int i = 0; i < pc; i++) {
        Instruction in = p->code[i];
        Op op = source_op(in);
        int a = arg_a(in);
        bool writes = false;
        switch (op) {
        case Op::LOADNIL: writes = a <= reg && reg <= arg_b(in); break;
        case Op::TFORLOOP: writes = reg >= a + 2; break;
        case Op::CALL:
        case Op::TAILCALL: writes = reg >= a; break;
        case Op::JMP:
        case Op::EQ:
        case Op::LT:
        case Op::LE:
        case Op::TEST:
        case Op::SETGLOBAL:
        case Op::SETUPVAL:
        case Op::SETTABLE:
        case Op::SETLIST:
        case Op::CLOSE:
        case Op::RETURN: break;
        case Op::SELF: writes = (a == reg || a + 1 == reg); break;
        case Op::VARARG: writes = reg >= a; break;
        default: writes = op_sets_a(op) && a == reg; break;
        }
        if (op == Op::CLOSURE) {
            // Skip the pseudo-instructions that name its upvalues.
            Proto* np = (arg_bx(in) < static_cast<unsigned>(p->proto_count)) ? p->protos[arg_bx(in)] : nullptr;
            if (writes) found = i;
            if (np) i += np->upvalue_count;
            continue;
        }
        // The block number after a SETLIST with C = 0 is a number, not an
        // instruction.
        if (op == Op::SETLIST && arg_c(in) == 0) i++;
        if (writes) found = i;
    }
    return found;
}

const char* variable_kind(lua_State* L, CallRecord* ci, int reg, const char** name) {
    if (!is_function(ci->func) || closure_of(ci->func)->is_native) return nullptr;
    Proto* p = closure_of(ci->func)->proto;
    int pc = current_pc(L, ci);
    *name = local_name(p, reg + 1, pc);
    if (*name) return "local";
    int w = last_writer(p, pc, reg);
    if (w < 0) return nullptr;
    Instruction in = p->code[w];
    switch (source_op(in)) {
    case Op::GETGLOBAL: {
        unsigned k = arg_bx(in);
        if (k < static_cast<unsigned>(p->const_count) && is_string(&p->consts[k])) {
            *name = str_data(string_of(&p->consts[k]));
            return "global";
        }
        return nullptr;
    }
    case Op::MOVE: {
        int b = arg_b(in);
        if (b < arg_a(in)) {
            *name = local_name(p, b + 1, w);
            if (*name) return "local";
        }
        return nullptr;
    }
    case Op::GETTABLE: *name = constant_name(p, arg_c(in)); return "field";
    case Op::GETUPVAL: {
        int b = arg_b(in);
        *name = (p->upvalue_names && b < p->upvalue_name_count) ? str_data(p->upvalue_names[b]) : "?";
        return "upvalue";
    }
    case Op::SELF: *name = constant_name(p, arg_c(in)); return "method";
    default: return nullptr;
    }
}

// The register a stack value lives in, when it is one of the running Lua
// frame's registers.
static bool register_of(lua_State* L, const TValue* v, int* reg) {
    CallRecord* ci = L->ci;
    if (!is_function(ci->func) || closure_of(ci->func)->is_native) return false;
    if (v < ci->base || v >= ci->top) return false;
    *reg = static_cast<int>(v - ci->base);
    return true;
}

void type_error(lua_State* L, const TValue* v, const char* op) {
    const char* name = nullptr;
    const char* kind = nullptr;
    int reg;
    if (register_of(L, v, &reg)) kind = variable_kind(L, L->ci, reg, &name);
    if (kind) runtime_error(L, "attempt to %s %s '%s' (a %s value)", op, kind, name, type_name_of(v));
    runtime_error(L, "attempt to %s a %s value", op, type_name_of(v));
}

void concat_error(lua_State* L, const TValue* a, const TValue* b) {
    if (is_string(a) || is_number(a)) a = b;
    type_error(L, a, "concatenate");
}

void arith_error(lua_State* L, const TValue* a, const TValue* b) {
    lua_Number n;
    // The first operand that does not convert is the one named.
    bool a_ok = is_number(a) || (is_string(a) && luaO_str2d(str_data(string_of(a)), &n));
    type_error(L, a_ok ? b : a, "perform arithmetic on");
}

void order_error(lua_State* L, const TValue* a, const TValue* b) {
    const char* t1 = type_name_of(a);
    const char* t2 = type_name_of(b);
    if (t1[2] == t2[2] && strcmp(t1, t2) == 0) runtime_error(L, "attempt to compare two %s values", t1);
    runtime_error(L, "attempt to compare %s with %s", t1, t2);
}

}  // namespace kv
