// The compiler's shared state: the expression tree, labels, the per-function
// state (registers, locals, upvalues, constants, code) and the Parser that
// ties the lexer, the arena and the code generator together.
//
// Invariants kept throughout:
// - registers are a stack: active locals take 0..active_locals-1, temporaries are
//   taken at free_reg and released in reverse order (a register >= active_locals
//   in an operand is a temporary and is released when the operand is used);
// - every Proto array's count field equals its allocated capacity (the
//   collector frees by it); unused slots are null/nil until the function is
//   closed, when the arrays shrink to their used sizes;
// - a tree node never outlives the statement (or list item) it was parsed
//   in: the arena is rewound after each.
#pragma once
#include "lexer.h"

namespace kv {

constexpr int kMaxLocals = 50;  // active locals of one function
constexpr int kMaxUpvalues = 10;
constexpr int kMaxRegisters = 250;  // a function needs fewer registers than this
constexpr int kMaxLevels = 200;     // nesting of syntax levels (shared native depth)
constexpr int kMaxLocalRecords = 32767;
constexpr int kMaxConstructorItems = 2147483645;
constexpr int kMaxCode = 2147483645;
constexpr int kNoJump = -1;

// The next capacity of a growing array of the function being built, whose
// entries take `size` bytes: by half while it is small, by an eighth from
// 256 entries on, and by 1 KB at most, so that a long function (a main
// chunk, a data table) holds little beyond its size when it closes, which
// is when the heap is fullest.
constexpr int grown_capacity(int cap, size_t size) {
    if (cap < 4) return 4;
    if (cap < 256) return cap + cap / 2;
    int step = cap / 8, most = int(1024 / size);
    return cap + (step < most ? step : most);
}
constexpr int kNext = -1;  // destination: the next free register

// Forward jumps to a place not yet known, chained through their sBx fields.
struct Label {
    int head = kNoJump;  // pc of the newest jump in the chain
};

enum class NK : uint8_t {
    Nil,
    True,
    False,
    Number,
    String,   // constants (not yet in the constant table)
    Vararg,   // '...' (VARARG emitted by the consumer)
    Local,    // an active local: reg
    Reg,      // a value already in register reg (temporary if >= active_locals)
    Upval,    // upvalue: index
    Global,   // global: index = constant of the name
    Index,    // obj[key]: obj register, key RK operand (both already placed)
    Call,     // CALL already emitted at pc, function at base
    Binary,   // arithmetic op(l, r); l is already placed
    Compare,  // EQ/LT/LE (l, r) == cond; l is already placed
    Unary,    // UNM, LEN, NOT of l
    Concat,   // registers first.. hold the operands, then `last`
    And,
    Or,  // left already tested: jumps go when it decides; then r
};

struct Expr {
    NK kind;
    Op op;
    bool paren;  // in parentheses: one value, not assignable
    bool cond;   // Compare: the A operand (true for ==, <, <=)
    int line;
    union {
        lua_Number num;
        String* str;
        int reg;
        int index;
        struct {
            int obj, key;
        } ix;
        struct {
            int pc, base;
        } call;
        struct {
            Expr* l;
            Expr* r;
        } bin;
        struct {
            int first;
            Expr* last;
        } cat;
        struct {
            Label jumps;
            Expr* r;
        } logic;
    };
};

struct BlockScope {
    BlockScope* parent;
    Label breaks;       // exits of a loop block
    int active_locals;  // active locals outside the block
    bool captured;      // some local of the block is an upvalue of an inner function
    bool loop;
};

struct UpvalDesc {
    String* name;
    bool from_local;  // a local of the enclosing function (else its upvalue)
    uint8_t index;
};

struct FunctionBuilder {
    Proto* f;
    FunctionBuilder* parent;
    BlockScope* block;
    int pc;
    int last_target;  // pc of the newest jump target: no LOADNIL merging there
    int free_reg;
    int active_locals;
    int nconst, nproto, local_record_count;
    int nups;
    int k_nil, k_true, k_false;  // constant indices of nil and the booleans, -1 if none
    void* kslots;                // index of the constants (scratch, emit.cpp), null while few
    int kcap, kused;             // its slots, and the constants in it
    // line information, already in the prototype's packed form, in the
    // prototype's raw_lines block of line_cap bytes (a multiple of 4, the
    // block being line_count ints): lines.bytes are used
    uint8_t* lineinfo;
    int line_cap;
    LineRuns lines;
    uint16_t active_slots[kMaxLocals];  // locvar record of each active (or pending) local
    UpvalDesc upvals[kMaxUpvalues];
};

class Parser {
public:
    Proto* run(lua_State* L, Stream* in, const char* chunkname, CompileScratch* s);

    // ---- emit.cpp: code, registers, constants, labels, locals ----
    int emit(Instruction i, int line);
    void put_line(int line);
    void set_last_line(int line);  // the line of the newest instruction
    int emit_abc(Op o, int a, int b, int c, int line) { return emit(make_abc(o, a, b, c), line); }
    int emit_abx(Op o, int a, unsigned bx, int line) { return emit(make_abx(o, a, bx), line); }
    void emit_nil(int from, int n, int line);
    void emit_loadk(int reg, int k, int line);
    void reserve(int n);
    void need_frame(int n);  // the frame holds n registers above free_reg (taken by the machine, not the compiler)
    void free_reg(int r);
    void free_two(int a, int b);  // releases the temporaries of two operands, higher first
    int const_number(lua_Number n);
    int const_string(String* s);
    int const_nil();
    int const_bool(bool b);
    // jumps and labels
    int emit_jump(int line);          // a JMP to be chained into a label
    void add_jump(Label& l, int pc);  // chains the JMP at pc
    void merge(Label& into, Label& from);
    void drop_values(Label& l);                      // its TESTSETs become TESTs: the jumps carry no value
    void jump_to(int target, int line);              // a backward JMP
    void patch_to(Label& l, int target);             // binds a chain to an earlier or the current pc
    void bind_here(Label& l);                        // binds the chain here; TESTSETs become TESTs
    void bind_value(Label& l, int reg, bool sense);  // here, with the value in reg
    int here_target();                               // the current pc, marked as a jump target
    void set_jump(int pc, int target);
    // locals and scopes
    void declare_local(String* name, int n);  // the n-th pending local of a statement
    void declare_local(const char* name, int n);
    void activate_locals(int n);
    void enter_block(BlockScope& b, bool loop);
    void leave_block();
    void close_upvalues_for_break();
    [[noreturn]] void limit_error(FunctionBuilder* f, int limit, const char* what);

    // ---- gen.cpp: trees toward destinations ----
    int gen_value(Expr* e, int dest);  // into dest (a register, or kNext); returns the register
    int gen_any(Expr* e);              // into some register (a local's own, or a new one)
    int gen_rk(Expr* e);               // a constant-or-register operand
    void gen_next(Expr* e) { gen_value(e, kNext); }
    void gen_multi(Expr* e, int n);  // n values (-1: open) from the next register
    void gen_branch(Expr* e, bool jump_if, Label& target, bool keep_value);
    void gen_discard(Expr* e);    // evaluate for effects only
    void place_operand(Expr* e);  // an operand that must not move later (left of a binary op)
    bool multi(const Expr* e) const { return !e->paren && (e->kind == NK::Call || e->kind == NK::Vararg); }
    void set_results(Expr* e, int n);  // results of a call or vararg node (-1 open)

    // ---- expr.cpp: expressions ----
    Expr* node(NK k, int line);
    Expr* expr();
    Expr* operand_chain(int limit);
    Expr* simple_expr();
    Expr* primary_expr();
    Expr* suffixed_expr();
    Expr* constructor();
    Expr* function_body(bool method, int line, int dest);
    void call_args(Expr* fn_placed, int base, int line);
    int expr_list_to_top(Expr** last);  // all but the last item placed at the top; count of items
    void adjust(int nvars, int nexps, Expr* last);
    Expr* single_var(String* name, int line);
    Expr* index_key(int obj, Expr* key, int line);
    void enter_level();
    void leave_level() { native_depth(L)--; }

    // ---- stat.cpp: statements ----
    void block_body();  // statements until a block end
    bool statement();
    void open_function(FunctionBuilder& fs, int line);
    Proto* close_function();
    void expect(int kind);  // the current token must be kind
    void check(int kind);   // ... and is consumed
    void expect_closing(int what, int who, int line);
    String* check_name();

    lua_State* L;
    CompileScratch* scratch;
    Lexer lex;
    Arena arena;
    FunctionBuilder* fs = nullptr;
    String* source;

private:
    void if_stat(int line);
    void while_stat(int line);
    void repeat_stat(int line);
    void for_stat(int line);
    void for_num(String* var, int line);
    void for_in(String* first, int line);
    void for_body(int base, int line, int nvars, bool numeric);
    void func_stat(int line);
    void local_stat();
    void local_func();
    void return_stat();
    void expr_stat();
    void assignment(Expr* first);
    void store(Expr* target, Expr* value);
    void store_reg(Expr* target, int reg);
    int search_upvalue(FunctionBuilder* f, String* name, bool from_local, int index);
    int resolve(FunctionBuilder* f, String* name, bool base, int* kind);
    void grow_kslots();
    int find_const(const TValue* key);  // a number or string constant, added if new
};

}  // namespace kv
