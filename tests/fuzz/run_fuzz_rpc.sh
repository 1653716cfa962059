#!/bin/sh
# Builds the RPC server's fuzz target with clang and libFuzzer (the engine,
# the rpc module and a transport over the input) and runs it for a bounded
# time on seeds of well-formed requests.
#   run_fuzz_rpc.sh SRC_DIR BUILD_DIR SECONDS
# Exit 77 (skipped) only when clang or libFuzzer is not installed.
set -e
SRC=$1
mkdir -p "$2/fuzz_rpc"
OUT=$(cd "$2/fuzz_rpc" && pwd)
SECS=${3:-30}
CXX=${FUZZ_CXX:-clang++}
command -v "$CXX" >/dev/null 2>&1 || { echo "no $CXX: fuzzing skipped"; exit 77; }
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > "$OUT/probe.cpp"
"$CXX" -fsanitize=fuzzer "$OUT/probe.cpp" -o "$OUT/probe" >/dev/null 2>&1 || { echo "no libFuzzer: fuzzing skipped"; exit 77; }
BIN=$OUT/fuzz_rpc
SOURCES="$(ls "$SRC"/src/lua/*.cpp | grep -v -E '/(lstub|lua)\.cpp$')
    $(ls "$SRC"/src/lua/core/*.cpp "$SRC"/src/lua/api/*.cpp "$SRC"/src/lua/compiler/*.cpp "$SRC"/src/lua/lib/*.cpp)
    $SRC/tests/lua/engine_alone.cpp
    $SRC/src/modules/luarpc.cpp $SRC/src/modules/luarpc_wire.cpp $SRC/tests/fuzz/fuzz_rpc.cpp"
NEWEST=$(ls -t $SOURCES "$SRC"/src/lua/*.h "$SRC"/src/lua/*/*.h "$SRC"/src/include/luarpc.h | head -1)
if [ ! -x "$BIN" ] || [ "$NEWEST" -nt "$BIN" ]; then
    rm -rf "$OUT/obj"
    mkdir -p "$OUT/obj"
    for f in $SOURCES; do echo "$f"; done | xargs -P 4 -I{} sh -c '
        '"$CXX"' -std=c++20 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
            -DKIVO_WITH_RPC -I'"$SRC"'/src/lua/include -I'"$SRC"'/src/lua -I'"$SRC"'/src/include -I'"$SRC"'/src/platform/sim \
            -c {} -o "'"$OUT/obj"'/$(basename $(dirname {}))_$(basename {} .cpp).o"'
    "$CXX" -fsanitize=fuzzer,address,undefined "$OUT/obj"/*.o -o "$BIN"
fi
rm -rf "$OUT/corpus"
mkdir -p "$OUT/corpus"
cd "$OUT/corpus"
# Seeds: a handshake, then requests of each kind (little-endian, width 4).
HELLO='\003LRPC\003\001\004\001'
printf "$HELLO"'\002\001\000\000\000t' > get
printf "$HELLO"'\001\004\000\000\000echo\003\000\000\000\001\005\000\000\000\003\002\000\000\000hi\004\003\001\000\000\000k\002\001\005' > call
printf "$HELLO"'\004\000\000\000\000\003\001\000\000\000y\001\007\000\000\000\010\001\000\000\000x' > newindex
printf "$HELLO"'\001\005\000\000\000apply\001\000\000\000\006\003\011\000\000\000return 42\007' > function
printf "$HELLO"'\177\000\003LRPC\003\000\002\001\002\000\000\000\001x' > mixed
cd "$OUT"
exec "$BIN" -max_total_time="$SECS" -max_len=2048 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 corpus
