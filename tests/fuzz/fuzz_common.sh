# Shared by the fuzz run scripts (sourced, not run).
#
# fuzz_setup OUT_DIR: makes OUT_DIR (OUT becomes its absolute path) and picks
# the compiler (FUZZ_CXX, default clang++); exits 77 (skipped) when clang or
# libFuzzer is not installed, the only case a fuzz test may skip.
fuzz_setup() {
    mkdir -p "$1"
    OUT=$(cd "$1" && pwd)
    CXX=${FUZZ_CXX:-clang++}
    command -v "$CXX" >/dev/null 2>&1 || { echo "no $CXX: fuzzing skipped"; exit 77; }
    printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > "$OUT/probe.cpp"
    "$CXX" -fsanitize=fuzzer "$OUT/probe.cpp" -o "$OUT/probe" >/dev/null 2>&1 || { echo "no libFuzzer: fuzzing skipped"; exit 77; }
}

# fuzz_build_engine BIN EXTRA_FLAGS FILE...: links BIN from the engine alone
# (its layers and libraries, no front-end, the stand-ins of
# tests/lua/engine_alone.cpp) and the given files, under ASan and UBSan.
# Objects are named by folder and file (core/table and lib/table are
# different sources) and rebuilt only when a source or header is newer.
fuzz_build_engine() {
    bin=$1 flags=$2
    shift 2
    sources="$(ls "$SRC"/src/lua/*.cpp | grep -v -E '/lua\.cpp$')
        $(ls "$SRC"/src/lua/core/*.cpp "$SRC"/src/lua/api/*.cpp "$SRC"/src/lua/compiler/*.cpp "$SRC"/src/lua/chunk/*.cpp "$SRC"/src/lua/lib/*.cpp)
        $SRC/tests/lua/engine_alone.cpp $*"
    newest=$(ls -t $sources "$SRC"/src/lua/*.h "$SRC"/src/lua/*/*.h "$SRC"/src/include/*.h | head -1)
    [ -x "$bin" ] && [ ! "$newest" -nt "$bin" ] && return 0
    rm -rf "$OUT/obj"
    mkdir -p "$OUT/obj"
    for f in $sources; do echo "$f"; done | xargs -P "$(nproc)" -I{} sh -c '
        '"$CXX"' -std=c++20 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -DKIVO_CHECK_COMPILED \
            '"$flags"' -I'"$SRC"'/src/lua/include -I'"$SRC"'/src/lua -I'"$SRC"'/src/include -I'"$SRC"'/src/platform/sim \
            -c {} -o "'"$OUT/obj"'/$(basename $(dirname {}))_$(basename {} .cpp).o"'
    "$CXX" -fsanitize=fuzzer,address,undefined "$OUT/obj"/*.o -o "$bin"
}
