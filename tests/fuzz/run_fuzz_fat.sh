#!/bin/sh
# Builds the FAT module's fuzz target with clang and libFuzzer and runs it
# for a bounded time on card images made with mkfs.fat and mtools.
#   run_fuzz_fat.sh SRC_DIR BUILD_DIR SECONDS
# Exit 77 (skipped) only when clang or libFuzzer is not installed.
set -e
SRC=$1
SECS=${3:-30}
. "$SRC/tests/fuzz/fuzz_common.sh"
fuzz_setup "$2/fuzz_fat"
BIN=$OUT/fuzz_fat
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$SRC"/src/include -I"$SRC"/src/platform/sim \
    "$SRC"/src/fat/*.cpp "$SRC"/tests/fuzz/fuzz_fat.cpp -o "$BIN"
rm -rf "$OUT/corpus" "$OUT/work"
mkdir -p "$OUT/corpus" "$OUT/work"
cd "$OUT/work"
echo 'print("x")' > small.lua
head -c 5000 /dev/zero | tr '\0' 'k' > big.txt
for fat in 12 16; do
    img=$OUT/corpus/fat$fat.img
    if [ $fat = 12 ]; then mkfs.fat -C -F 12 "$img" 64 >/dev/null; else mkfs.fat -C -F 16 -s 1 "$img" 2200 >/dev/null; fi
    mcopy -i "$img" small.lua ::small.lua
    mcopy -i "$img" big.txt "::A long name for a big file.txt"
    mmd -i "$img" ::sub
    mcopy -i "$img" small.lua ::sub/inner.lua
done
# Seeds are the first 256 KB of each image: boot sector, FATs, root and
# the first files; the target pads the card behind them with zeros.
for img in "$OUT"/corpus/*.img; do
    head -c 262144 "$img" > "$img.cut" && mv "$img.cut" "$img"
done
exec "$BIN" -max_total_time="$SECS" -max_len=262144 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 "$OUT/corpus"
