#!/bin/sh
# Heap that a bare state takes on the emulated Cortex-M3: links bench/heap_probe.cpp
# with the objects of a qemu build and boots it under QEMU.   heap_qemu.sh [QEMU_BUILD_DIR]
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
B=${1:-$ROOT/build/qemu}
T=$(mktemp -d)
FLAGS="-mcpu=cortex-m3 -mthumb -Os -std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics -ffunction-sections -fdata-sections"
INC="-I$ROOT/src/include -I$ROOT/src/lua/include -I$ROOT/src/lua -I$ROOT/src/platform/qemu"
arm-none-eabi-g++ $FLAGS $INC -c "$ROOT/bench/heap_probe.cpp" -o "$T/probe.o"
# the firmware's boot steps without its main
arm-none-eabi-g++ $FLAGS $INC -c "$ROOT/src/main.cpp" -o "$T/main.o"
arm-none-eabi-objcopy --strip-symbol=main "$T/main.o" "$T/boot.o"
# The objects the build has now (its ninja targets), not whatever a renamed
# source left behind in the object folder.
OBJS=$(ninja -C "$B" -t targets all | sed -n "s|^\(CMakeFiles/kivo_fw\.dir/[^:]*\.obj\):.*|$B/\1|p")
arm-none-eabi-g++ -mcpu=cortex-m3 -mthumb -T "$ROOT/src/platform/qemu/kivo.ld" -nostartfiles --specs=nano.specs \
    -Wl,--gc-sections "$T/probe.o" "$T/boot.o" $OBJS -o "$T/probe.elf"
timeout 10 qemu-system-arm -M mps2-an385 -nographic -no-reboot -kernel "$T/probe.elf" -monitor none \
    -semihosting-config enable=on,target=native -serial null -serial stdio 2>/dev/null | sed '/^done/q'
rm -rf "$T"
