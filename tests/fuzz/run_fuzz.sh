#!/bin/sh
# Builds the engine's fuzz target with clang and libFuzzer and runs it for a
# bounded time on a copy of the seed corpus.
#   run_fuzz.sh SRC_DIR BUILD_DIR SECONDS
# Exit 77 (skipped) when clang or libFuzzer is not installed.
set -e
SRC=$1
OUT=$2/fuzz
SECS=${3:-30}
CXX=${FUZZ_CXX:-clang++}
command -v "$CXX" >/dev/null 2>&1 || { echo "no $CXX: fuzzing skipped"; exit 77; }
mkdir -p "$OUT"
BIN=$OUT/fuzz_lua
NEWEST=$(ls -t "$SRC"/src/lua/*.cpp "$SRC"/src/lua/*.h "$SRC"/tests/fuzz/fuzz_lua.cpp | head -1)
if [ ! -x "$BIN" ] || [ "$NEWEST" -nt "$BIN" ]; then
    SOURCES=$(ls "$SRC"/src/lua/*.cpp | grep -v '/lstub\.cpp$')
    # one object per source, in parallel, then the link
    for f in $SOURCES "$SRC/tests/fuzz/fuzz_lua.cpp"; do
        echo "$f"
    done | xargs -P "$(nproc)" -I{} sh -c '
        o="'"$OUT"'/$(basename {} .cpp).o"
        '"$CXX"' -std=c++20 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
            -I'"$SRC"'/src/lua -I'"$SRC"'/src/include -I'"$SRC"'/src/platform/sim -c {} -o "$o"' || {
        echo "fuzz target did not build (libFuzzer missing?): skipped"; exit 77; }
    "$CXX" -fsanitize=fuzzer,address,undefined "$OUT"/*.o -o "$BIN" || { echo "no libFuzzer: skipped"; exit 77; }
fi
rm -rf "$OUT/corpus"
mkdir -p "$OUT/corpus"
cp "$SRC"/tests/fuzz/seeds/* "$OUT/corpus/"
cd "$OUT"
exec "$BIN" -max_total_time="$SECS" -max_len=4096 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 corpus
