#!/bin/sh
# Builds the engine's fuzz target with clang and libFuzzer and runs it for a
# bounded time on a copy of the seed corpus.
#   run_fuzz.sh SRC_DIR BUILD_DIR SECONDS
# Exit 77 (skipped) only when clang or libFuzzer is not installed; a target
# that does not build, or a finding, fails.
set -e
SRC=$1
OUT=$2/fuzz
SECS=${3:-30}
CXX=${FUZZ_CXX:-clang++}
command -v "$CXX" >/dev/null 2>&1 || { echo "no $CXX: fuzzing skipped"; exit 77; }
mkdir -p "$OUT"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > "$OUT/probe.cpp"
"$CXX" -fsanitize=fuzzer "$OUT/probe.cpp" -o "$OUT/probe" >/dev/null 2>&1 || { echo "no libFuzzer: fuzzing skipped"; exit 77; }
BIN=$OUT/fuzz_lua
# the engine alone (no placeholder, no front-end): its layers and libraries
SOURCES=$(ls "$SRC"/src/lua/*.cpp | grep -v -E '/(lstub|lua)\.cpp$'; \
          ls "$SRC"/src/lua/core/*.cpp "$SRC"/src/lua/api/*.cpp "$SRC"/src/lua/compiler/*.cpp)
NEWEST=$(ls -t $SOURCES "$SRC"/src/lua/*.h "$SRC"/src/lua/*/*.h "$SRC"/tests/lua/engine_alone.cpp "$SRC"/tests/fuzz/fuzz_lua.cpp | head -1)
if [ ! -x "$BIN" ] || [ "$NEWEST" -nt "$BIN" ]; then
    rm -rf "$OUT/obj"
    mkdir -p "$OUT/obj"
    # one object per source in parallel
    for f in $SOURCES "$SRC/tests/lua/engine_alone.cpp" "$SRC/tests/fuzz/fuzz_lua.cpp"; do
        echo "$f"
    done | xargs -P "$(nproc)" -I{} sh -c '
        '"$CXX"' -std=c++20 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
            -I'"$SRC"'/src/lua/include -I'"$SRC"'/src/lua -I'"$SRC"'/src/include -I'"$SRC"'/src/platform/sim \
            -c {} -o "'"$OUT/obj"'/$(basename $(dirname {}))_$(basename {} .cpp).o"'
    "$CXX" -fsanitize=fuzzer,address,undefined "$OUT/obj"/*.o -o "$BIN"
fi
rm -rf "$OUT/corpus"
mkdir -p "$OUT/corpus"
cp "$SRC"/tests/fuzz/seeds/* "$OUT/corpus/"
cd "$OUT"
exec "$BIN" -max_total_time="$SECS" -max_len=4096 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 corpus
