#!/bin/sh
# Builds the compiler's fuzz target (the compiler on its stand-in core) with
# clang and libFuzzer and runs it for a bounded time on the engine's seeds
# and test scripts.   fuzz_compile.sh SRC_DIR BUILD_DIR SECONDS
# Exit 77 (skipped) only when clang or libFuzzer is missing.
set -e
SRC=$1
OUT=$2/fuzz_compile
SECS=${3:-30}
CXX=${FUZZ_CXX:-clang++}
command -v "$CXX" >/dev/null 2>&1 || { echo "no $CXX: fuzzing skipped"; exit 77; }
mkdir -p "$OUT"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > "$OUT/probe.cpp"
"$CXX" -fsanitize=fuzzer "$OUT/probe.cpp" -o "$OUT/probe" >/dev/null 2>&1 || { echo "no libFuzzer: fuzzing skipped"; exit 77; }
T=$SRC/tests/lua/compiler
BIN=$OUT/fuzz_compile
NEWEST=$(ls -t "$SRC"/src/lua/compiler/* "$SRC"/src/lua/chunk/verify.* "$T"/stub/* "$T"/stub/core/* "$T"/fuzz_compile.cpp | head -1)
if [ ! -x "$BIN" ] || [ "$NEWEST" -nt "$BIN" ]; then
    "$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -DKIVO_CHECK_COMPILED -I"$T/stub" -I"$SRC/src/lua/compiler" -I"$SRC/src/lua/include" \
        "$SRC"/src/lua/compiler/*.cpp "$SRC"/src/lua/chunk/verify.cpp "$T/stub/stub_core.cpp" "$T/stub/stub_dump.cpp" "$T/fuzz_compile.cpp" -o "$BIN"
fi
rm -rf "$OUT/corpus"
mkdir -p "$OUT/corpus"
cp "$SRC"/tests/fuzz/seeds/* "$SRC"/tests/lua/test_*.lua "$T"/cases/*.lua "$OUT/corpus/"
cd "$OUT"
exec "$BIN" -max_total_time="$SECS" -max_len=4096 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 corpus
