#!/bin/sh
# Builds the compiler's fuzz target (the compiler in the engine's core) with
# clang and libFuzzer and runs it for a bounded time on the engine's seeds
# and test scripts.   fuzz_compile.sh SRC_DIR BUILD_DIR SECONDS
# Exit 77 (skipped) only when clang or libFuzzer is missing.
set -e
SRC=$1
SECS=${3:-30}
. "$SRC/tests/fuzz/fuzz_common.sh"
fuzz_setup "$2/fuzz_compile"
T=$SRC/tests/lua/compiler
BIN=$OUT/fuzz_compile
fuzz_build_engine "$BIN" "-I$SRC/src/lua/compiler" "$T/fuzz_compile.cpp"
rm -rf "$OUT/corpus"
mkdir -p "$OUT/corpus"
cp "$SRC"/tests/fuzz/seeds/* "$SRC"/tests/lua/test_*.lua "$T"/cases/*.lua "$OUT/corpus/"
cd "$OUT"
exec "$BIN" -max_total_time="$SECS" -max_len=4096 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 corpus
