// Test-only driver of the compiler on the stand-in core.
//   kvc_oracle [-name CHUNKNAME] [-o OUT.lc] [-peak] [-sweep] [-list] IN.lua
// Compiles IN (chunk name "@IN" unless given) and writes the chunk to OUT.
// A syntax error prints its message on stdout and exits 1. -peak reports the
// compile's peak heap on stderr ("peak BYTES scratch BYTES": the second is
// the most the arena, token buffer and constant indexes held at once). -sweep compiles again and
// again, failing the first, second, ... allocation, and checks that every
// failed compile gives the memory error and leaves no block behind. -list
// prints every function's code, one "OP A B C" (or "OP A Bx") per line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "stub_state.h"
#include "compile.h"

using namespace kv;

static const char* const kOpNames[] = {
    "MOVE", "LOADK", "LOADBOOL", "LOADNIL", "GETUPVAL", "GETGLOBAL", "GETTABLE", "SETGLOBAL",
    "SETUPVAL", "SETTABLE", "NEWTABLE", "SELF", "ADD", "SUB", "MUL", "DIV", "MOD", "POW", "UNM",
    "NOT", "LEN", "CONCAT", "JMP", "EQ", "LT", "LE", "TEST", "TESTSET", "CALL", "TAILCALL",
    "RETURN", "FORLOOP", "FORPREP", "TFORLOOP", "SETLIST", "CLOSE", "CLOSURE", "VARARG"};

static void list(const Proto* p) {
    printf("function %d %d params %d vararg %d stack %d\n", p->line_defined, p->last_line_defined,
           p->param_count, p->vararg_flags, p->max_stack);
    for (int pc = 0; pc < p->code_size; pc++) {
        Instruction i = p->code[pc];
        int op = int(op_of(i));
        if (op > 37) {  // the raw block-number word after a SETLIST with C = 0
            printf("%d WORD %u\n", pc, i);
            continue;
        }
        Op o = op_of(i);
        if (o == Op::LOADK || o == Op::GETGLOBAL || o == Op::SETGLOBAL || o == Op::CLOSURE)
            printf("%d %s %d %u ; line %d\n", pc, kOpNames[op], arg_a(i), arg_bx(i), p->lines[pc]);
        else if (o == Op::JMP || o == Op::FORLOOP || o == Op::FORPREP)
            printf("%d %s %d %d ; line %d\n", pc, kOpNames[op], arg_a(i), arg_sbx(i), p->lines[pc]);
        else
            printf("%d %s %d %d %d ; line %d\n", pc, kOpNames[op], arg_a(i), arg_b(i), arg_c(i), p->lines[pc]);
    }
    for (int k = 0; k < p->proto_count; k++) list(p->protos[k]);
}

static size_t scratch_peak = 0;

static int compile_once(lua_State* L, const std::string& src, const char* name, Proto** out) {
    Stream in{src.data(), src.size(), 0};
    CompileScratch scratch;
    jmp_buf jb;
    L->jump = &jb;
    L->depth = 1;
    int status = setjmp(jb);
    if (status == 0) *out = compile(L, &in, name, &scratch);
    scratch_peak = scratch.size;
    compile_release(L, &scratch);
    return status;
}

int main(int argc, char** argv) {
    const char* name = nullptr;
    const char* outpath = nullptr;
    bool peak = false, sweep = false, listing = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        if (!strcmp(argv[i], "-name") && i + 1 < argc) name = argv[++i];
        else if (!strcmp(argv[i], "-o") && i + 1 < argc) outpath = argv[++i];
        else if (!strcmp(argv[i], "-peak")) peak = true;
        else if (!strcmp(argv[i], "-sweep")) sweep = true;
        else if (!strcmp(argv[i], "-list")) listing = true;
    }
    if (i >= argc) {
        fprintf(stderr, "usage: kvc_oracle [-name N] [-o OUT] [-peak] [-sweep] IN\n");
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
            lua_State L;
            L.fail_after = k;
            Proto* p = nullptr;
            int st = compile_once(&L, src, chunkname.c_str(), &p);
            stub_release(&L);
            if (L.heap != 0) {
                printf("leak of %zu bytes when allocation %ld fails\n", L.heap, k);
                return 1;
            }
            if (st == 0) {
                printf("sweep ok: %ld failure points\n", k);
                return 0;
            }
            if (st != LUA_ERRMEM && st != LUA_ERRSYNTAX) {
                printf("status %d when allocation %ld fails\n", st, k);
                return 1;
            }
        }
    }

    lua_State L;
    Proto* p = nullptr;
    int st = compile_once(&L, src, chunkname.c_str(), &p);
    if (st != 0) {
        printf("%s\n", L.message);
        stub_release(&L);
        return 1;
    }
    if (peak) fprintf(stderr, "peak %zu scratch %zu\n", L.peak, scratch_peak);
    if (listing) list(p);
    if (outpath) {
        std::vector<unsigned char> chunk;
        stub_dump(p, chunk);
        FILE* o = fopen(outpath, "wb");
        if (!o) {
            perror(outpath);
            return 2;
        }
        fwrite(chunk.data(), 1, chunk.size(), o);
        fclose(o);
    }
    stub_release(&L);
    if (L.heap != 0) {
        printf("leak of %zu bytes\n", L.heap);
        return 1;
    }
    return 0;
}
