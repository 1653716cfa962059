#!/bin/sh
# Builds the RPC server's fuzz target with clang and libFuzzer (the engine,
# the rpc module and a transport over the input) and runs it for a bounded
# time on seeds of well-formed requests.
#   run_fuzz_rpc.sh SRC_DIR BUILD_DIR SECONDS
# Exit 77 (skipped) only when clang or libFuzzer is not installed.
set -e
SRC=$1
SECS=${3:-30}
. "$SRC/tests/fuzz/fuzz_common.sh"
fuzz_setup "$2/fuzz_rpc"
BIN=$OUT/fuzz_rpc
fuzz_build_engine "$BIN" -DKIVO_WITH_RPC \
    "$SRC/src/modules/luarpc.cpp" "$SRC/src/modules/luarpc_wire.cpp" "$SRC/tests/fuzz/fuzz_rpc.cpp"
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
