#!/bin/sh
# Builds one of the engine's fuzz targets with clang and libFuzzer and runs
# it for a bounded time on a copy of its seed corpus.
#   run_fuzz.sh SRC_DIR BUILD_DIR SECONDS [TARGET [SEED_DIR]]
# TARGET names tests/fuzz/TARGET.cpp (default fuzz_lua, seeds tests/fuzz/seeds).
# Exit 77 (skipped) only when clang or libFuzzer is not installed; a target
# that does not build, or a finding, fails.
set -e
SRC=$1
SECS=${3:-30}
TARGET=${4:-fuzz_lua}
SEEDS=${5:-$SRC/tests/fuzz/seeds}
. "$SRC/tests/fuzz/fuzz_common.sh"
fuzz_setup "$2/$TARGET"
BIN=$OUT/$TARGET
fuzz_build_engine "$BIN" "" "$SRC/tests/fuzz/$TARGET.cpp"
rm -rf "$OUT/corpus"
mkdir -p "$OUT/corpus"
cp "$SEEDS"/* "$OUT/corpus/"
cd "$OUT"
exec "$BIN" -max_total_time="$SECS" -max_len=4096 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 corpus
