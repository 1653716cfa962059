// Threads, the shared state and call records.
//
// A thread owns a value stack and an array of call records. `base` and
// `top` are the current frame's register window; call records store the
// frame's function slot, base and top, and the saved pc of Lua frames.
// Anything that can reallocate the stack (a call, a metamethod, an
// allocation inside a collection) may move these pointers, so callers that
// hold raw stack addresses across such points keep offsets instead.
#pragma once
#include <setjmp.h>
#include "object.h"
#include "engine_limits.h"

namespace kv {
struct RecordSite;

struct CallRecord {
    TValue* func;
    TValue* base;
    TValue* top;  // frame's top (Lua: base + max_stack)
    union {
        const Instruction* resume_pc;  // a Lua frame: where it goes on
        // A native frame has no pc: while a call it asked for with
        // lua_callthen runs above it, the function that goes on with the
        // call's results in its place (call.h).
        lua_CFunction then;
    };
    int wanted;      // expected results (LUA_MULTRET for all)
    int tail_calls;  // tail calls lost since this record started
};

// A catch record: the nearest protected call on the C stack. Raising an
// error longjmps to the innermost one with `status` set.
struct CatchRecord {
    CatchRecord* previous;
    jmp_buf jump;
    volatile int status;
    lua_State* volatile raiser;  // the thread that raised
};

// Bits of global_State::gcflags.
constexpr uint8_t GCFLAG_BLOCKED = 1;
constexpr uint8_t GCFLAG_STRING_RESIZE = 2;
constexpr uint8_t GCFLAG_BUFFER_BUSY = 4;  // a concatenation is using the shared buffer

// Bits of Collectable::marked.
constexpr uint8_t MARK_WHITE0 = 1;
constexpr uint8_t MARK_WHITE1 = 2;
constexpr uint8_t MARK_BLACK = 4;
constexpr uint8_t MARK_PINNED = 8;      // on threads: the stack is pinned
constexpr uint8_t MARK_FIXED = 16;      // never collected
constexpr uint8_t MARK_FINALIZED = 32;  // userdata: __gc already taken care of
constexpr uint8_t MARK_PACKED = 8;      // on prototypes: the arrays share one block (proto_pack)
constexpr uint8_t MARK_WHITES = MARK_WHITE0 | MARK_WHITE1;

enum class GCPhase : uint8_t { PAUSE = 0, PROPAGATE = 1, SWEEP_STRINGS = 2, SWEEP = 3, FINALIZE = 4 };

struct StringTable {
    String** buckets;
    uint32_t count;
    int size;
};

struct Buffer {
    char* data;
    size_t size;
};

}  // namespace kv

struct global_State {
    kv::StringTable string_table;
    lua_Alloc frealloc;
    void* ud;
    uint8_t white_bit;
    uint8_t gcstate;  // kv::GCPhase
    uint8_t gcflags;  // GCFLAG_BLOCKED, GCFLAG_STRING_RESIZE
    // The sweep's position: the next string bucket while strings are swept,
    // then the link in all_objects to go on from (one phase after the other).
    union {
        int sweep_string_slot;
        kv::Collectable** sweep_cursor;
    };
    kv::Collectable* all_objects;  // every collectable object except strings
    kv::Collectable* gray_list;
    kv::Collectable* regray_list;
    kv::Collectable* weak;
    kv::Collectable* pending_finalizers;  // userdata waiting for __gc
    kv::Table* tables_building;           // tables whose parts are being allocated (linked by gray_link)
    kv::RecordSite* record_sites;         // the shapes of record constructors (record.cpp), or null
    kv::Buffer buff;                      // concatenation and chunk-reading buffer
    uint32_t GCthreshold;
    uint32_t totalbytes;
    uint32_t estimate;
    uint32_t gcdept;
    int gcpause;
    int gcstepmul;
    uint32_t memlimit;  // 0: no limit
    int egcmode;        // EGC_* bits
    lua_CFunction panic;
    TValue registry_value;
    lua_State* main_thread;
    kv::UpVal upvalue_ring;          // head of the doubly linked list of open upvalues
    kv::Table* mt[LUA_TTHREAD + 1];  // per-type metatables (tables or rotables)
#if KV_INDEX_CACHE
    // The tables that metatables' __index fields hold, for lookups through
    // those metatables (table.h).
    kv::IndexCacheEntry index_cache[kv::INDEX_CACHE_SIZE];
    kv::IndexCacheEntry last_index;  // a copy of the entry found last (or empty)
#endif
};

struct lua_State : kv::Collectable {
    uint8_t status;
    uint8_t hook_mask;
    uint8_t hooks_enabled;
    uint8_t tm_pending;  // a Lua metamethod waits on the top for the execution loop (vm_ops.cpp)
    TValue* top;
    TValue* base;
    global_State* g;
    kv::CallRecord* ci;
    const kv::Instruction* resume_pc;
    TValue* stack_last_slot;  // last usable slot (EXTRA_STACK slots follow)
    TValue* stack;
    kv::CallRecord* calls_end;
    kv::CallRecord* first_call;
    int stacksize;
    int call_capacity;
    unsigned nCcalls;       // native depth: calls from C, resumes, syntax levels
    unsigned resume_depth;  // nCcalls at the resume that started this coroutine
    int hook_period;
    int hookcount;
    lua_Hook hook;
    TValue globals_table;            // globals table
    TValue env;                      // scratch slot for native function environments
    kv::Collectable* open_upvalues;  // open upvalues of this stack, highest first
    kv::Collectable* gray_link;
    kv::CatchRecord* catcher;
    lua_State* resumer;       // resumed by the execution loop of this thread (call.cpp), or null
    uint8_t resume_kind;      // what resumed it then: kv::LoopCall::RESUME or WRAPPED
    ptrdiff_t error_handler;  // stack offset of the current error handler
};

namespace kv {

inline global_State* shared_state(lua_State* L) { return L->g; }
inline unsigned& native_depth(lua_State* L) { return L->nCcalls; }
inline bool is_pinned(const lua_State* L) { return (L->marked & MARK_PINNED) != 0; }
inline void pin_stack(lua_State* L) { L->marked |= MARK_PINNED; }
inline void unpin_stack(lua_State* L) { L->marked &= static_cast<uint8_t>(~MARK_PINNED); }
inline bool gc_blocked(const global_State* g) { return (g->gcflags & GCFLAG_BLOCKED) != 0; }

inline ptrdiff_t save_stack(lua_State* L, const TValue* p) {
    return reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(L->stack);
}
inline TValue* restore_stack(lua_State* L, ptrdiff_t n) {
    return reinterpret_cast<TValue*>(reinterpret_cast<char*>(L->stack) + n);
}

// True when the C stack has less room left than `margin` bytes.
bool c_stack_short(lua_State* L, size_t margin);
// Room kept free below each nesting point: what runs beneath it without a
// check of its own must fit (a native function with the runtime library's
// formatted output, the error path, the compiler's deepest frame).
constexpr size_t CALL_STACK_MARGIN = 2048;
constexpr size_t COMPILER_STACK_MARGIN = 1536;
constexpr size_t LOAD_STACK_MARGIN = 1024;
inline bool c_stack_low(lua_State* L) { return c_stack_short(L, COMPILER_STACK_MARGIN); }

}  // namespace kv
