// Test-only driver of the compiler on the engine's core (strings,
// prototypes, heap, errors and the chunk writer):
//   kvc [-name CHUNKNAME] [-o OUT.lc] [-peak] [-sweep] [-list] IN.lua
// Compiles IN (chunk name "@IN" unless given) in a fresh state and writes
// the chunk to OUT. A syntax error prints its message on stdout and exits 1.
// -peak reports the compile's peak heap on stderr ("peak BYTES scratch
// BYTES": the heap above what the fresh state held, counted by the
// allocator, and the most the compile's scratch held at once). -sweep
// compiles again and again, failing the first, second, ... allocation, and
// checks that every failed compile gives the memory or syntax error and
// leaves no block behind. -list prints every function's code in the
// instruction set's opcodes, one "PC OP A B C ; line N" per instruction.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "core/compiler_support.h"
#include "core/thread.h"
#include "core/rotable.h"
#include "core/debuginfo.h"
#include "chunk/chunk.h"
#include "compile.h"

extern "C" const luaR_table lua_rotable[] = {{nullptr, nullptr}};

using namespace kv;

namespace {

struct Heap {
    long live = 0, allocations = 0, fail_at = -1;
    size_t bytes = 0, peak = 0;
};
Heap heap;
size_t scratch_peak = 0;

const char* const kOpNames[] = {"MOVE",      "LOADK",    "LOADBOOL", "LOADNIL",  "GETUPVAL", "GETGLOBAL", "GETTABLE",
                                "SETGLOBAL", "SETUPVAL", "SETTABLE", "NEWTABLE", "SELF",     "ADD",       "SUB",
                                "MUL",       "DIV",      "MOD",      "POW",      "UNM",      "NOT",       "LEN",
                                "CONCAT",    "JMP",      "EQ",       "LT",       "LE",       "TEST",      "TESTSET",
                                "CALL",      "TAILCALL", "RETURN",   "FORLOOP",  "FORPREP",  "TFORLOOP",  "SETLIST",
                                "CLOSE",     "CLOSURE",  "VARARG"};
static_assert(sizeof kOpNames / sizeof kOpNames[0] == OP_COUNT);

// The code as the chunk writer gives it: specialised opcodes are listed as
// the instruction they stand for.
void list(const Proto* p) {
    printf("function %d %d params %d vararg %d stack %d\n",
           p->line_defined,
           p->last_line_defined,
           p->param_count,
           p->vararg_flags,
           p->max_stack);
    for (int pc = 0; pc < p->code_size; pc++) {
        Instruction i = p->code[pc];
        if (pc > 0 && source_op(p->code[pc - 1]) == Op::SETLIST && arg_c(p->code[pc - 1]) == 0) {
            printf("%d WORD %u\n", pc, i);  // the block number of a SETLIST past block 511
            continue;
        }
        Op o = source_op(i);
        const char* name = kOpNames[int(o)];
        int line = line_at(p, pc);
        if (o == Op::LOADK || o == Op::GETGLOBAL || o == Op::SETGLOBAL || o == Op::CLOSURE)
            printf("%d %s %d %u ; line %d\n", pc, name, arg_a(i), arg_bx(i), line);
        else if (o == Op::JMP || o == Op::FORLOOP || o == Op::FORPREP)
            printf("%d %s %d %d ; line %d\n", pc, name, arg_a(i), arg_sbx(i), line);
        else
            printf("%d %s %d %d %d ; line %d\n", pc, name, arg_a(i), arg_b(i), arg_c(i), line);
    }
    for (int k = 0; k < p->proto_count; k++) list(p->protos[k]);
}

void* counting_alloc(void*, void* ptr, size_t osize, size_t nsize) {
    if (nsize == 0) {
        if (ptr) {
            heap.live--;
            heap.bytes -= osize;
        }
        free(ptr);
        return nullptr;
    }
    if (heap.fail_at >= 0 && heap.allocations++ == heap.fail_at) return nullptr;
    void* p = realloc(ptr, nsize);
    if (!p) return nullptr;
    if (!ptr) heap.live++;
    heap.bytes = heap.bytes - (ptr ? osize : 0) + nsize;
    if (heap.bytes > heap.peak) heap.peak = heap.bytes;
    return p;
}

struct Job {
    const std::string* src;
    bool given;
    const char* name;
    Proto* proto;
    CompileScratch scratch;
    std::vector<unsigned char>* chunk;
    bool listing;
};

const char* read_all(lua_State*, void* ud, size_t* size) {
    Job* j = static_cast<Job*>(ud);
    if (j->given) {
        *size = 0;
        return nullptr;
    }
    j->given = true;
    *size = j->src->size();
    return j->src->data();
}

int write_chunk(lua_State*, const void* p, size_t n, void* ud) {
    auto* v = static_cast<std::vector<unsigned char>*>(ud);
    v->insert(v->end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
    return 0;
}

void compile_job(lua_State* L, void* ud) {
    Job* j = static_cast<Job*>(ud);
    Stream z;
    stream_init(L, &z, read_all, j);
    native_depth(L) = 1;  // as when loadstring, a native function, calls the loader
    j->proto = compile(L, &z, j->name, &j->scratch);
    if (j->listing) list(j->proto);
    if (j->chunk && luaU_dump(L, j->proto, write_chunk, j->chunk, 0) != 0) {
        fprintf(stderr, "chunk writer failed\n");
        exit(2);
    }
}

// One compile in a fresh state; returns the status, the message in msg.
int compile_once(const std::string& src, const char* name, std::vector<unsigned char>* chunk, std::string* msg,
                 size_t* peak, bool listing = false) {
    lua_State* L = state_open(counting_alloc, nullptr);
    if (!L) return LUA_ERRMEM;
    size_t base = heap.bytes;
    heap.peak = heap.bytes;
    Job job{&src, false, name, nullptr, CompileScratch{}, chunk, listing};
    L->g->gcflags |= GCFLAG_BLOCKED;  // as the loader does for the whole compile
    TValue* top = L->top;
    int status = run_protected(L, compile_job, &job);
    scratch_peak = job.scratch.size;
    compile_release(L, &job.scratch);
    L->g->gcflags &= uint8_t(~GCFLAG_BLOCKED);
    if (status != 0 && L->top > top && is_string(L->top - 1)) *msg = str_data(string_of(L->top - 1));
    if (peak) *peak = heap.peak - base;
    state_close_all(L);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const char* name = nullptr;
    const char* outpath = nullptr;
    bool peak = false, sweep = false, listing = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        if (!strcmp(argv[i], "-name") && i + 1 < argc)
            name = argv[++i];
        else if (!strcmp(argv[i], "-o") && i + 1 < argc)
            outpath = argv[++i];
        else if (!strcmp(argv[i], "-peak"))
            peak = true;
        else if (!strcmp(argv[i], "-sweep"))
            sweep = true;
        else if (!strcmp(argv[i], "-list"))
            listing = true;
    }
    if (i >= argc) {
        fprintf(stderr, "usage: kvc [-name N] [-o OUT] [-peak] [-sweep] [-list] IN\n");
        return 2;
    }
    FILE* f = strcmp(argv[i], "-") ? fopen(argv[i], "rb") : stdin;
    if (!f) {
        perror(argv[i]);
        return 2;
    }
    std::string src;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) src.append(buf, n);
    if (f != stdin) fclose(f);
    std::string chunkname = name ? name : std::string("@") + argv[i];

    if (sweep) {
        for (long k = 0;; k++) {
            heap = Heap{};
            heap.fail_at = k;
            std::string msg;
            int st = compile_once(src, chunkname.c_str(), nullptr, &msg, nullptr);
            if (heap.live != 0) {
                printf("%ld blocks left when allocation %ld fails\n", heap.live, k);
                return 1;
            }
            if (st == 0 && heap.allocations <= k) {
                printf("sweep ok: %ld failure points\n", k);
                return 0;
            }
            if (st != 0 && st != LUA_ERRMEM && st != LUA_ERRSYNTAX) {
                printf("status %d when allocation %ld fails\n", st, k);
                return 1;
            }
        }
    }
    std::vector<unsigned char> chunk;
    std::string msg;
    size_t used = 0;
    int st = compile_once(src, chunkname.c_str(), &chunk, &msg, &used, listing);
    if (heap.live != 0) {
        printf("%ld blocks left\n", heap.live);
        return 1;
    }
    if (st != 0) {
        printf("%s\n", msg.c_str());
        return 1;
    }
    if (peak) fprintf(stderr, "peak %zu scratch %zu\n", used, scratch_peak);
    if (outpath) {
        FILE* o = fopen(outpath, "wb");
        if (!o) {
            perror(outpath);
            return 2;
        }
        fwrite(chunk.data(), 1, chunk.size(), o);
        fclose(o);
    }
    return 0;
}
