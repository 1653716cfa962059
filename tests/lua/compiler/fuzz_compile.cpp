// libFuzzer target: any bytes as source text through the compiler on the
// stand-in core. A compile must end in a prototype or a syntax or memory
// error, and leave no block behind.
#include <stdlib.h>
#include <string.h>
#include "stub_state.h"
#include "compile.h"

using namespace kv;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    lua_State L;
    // every 7th input also fails one allocation somewhere in the compile
    if (size > 0 && data[0] % 7 == 0) L.fail_after = data[size - 1] * 3;
    Stream in{reinterpret_cast<const char*>(data), size, 0};
    CompileScratch scratch;
    jmp_buf jb;
    L.jump = &jb;
    L.depth = 1;
    int status = setjmp(jb);
    if (status == 0) {
        Proto* p = compile(&L, &in, "=fuzz", &scratch);
        std::vector<unsigned char> chunk;
        stub_dump(p, chunk);
    } else if (status != LUA_ERRSYNTAX && status != LUA_ERRMEM) {
        abort();
    }
    compile_release(&L, &scratch);
    stub_release(&L);
    if (L.heap != 0) abort();
    return 0;
}
