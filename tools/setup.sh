#!/bin/sh
# Installs the Debian packages the builds and tests need, when one is missing.
# As root it runs apt-get; otherwise it prints the one command to run.
set -e
PKGS="cmake ninja-build g++ make libgtest-dev gcc-arm-none-eabi libnewlib-arm-none-eabi \
libstdc++-arm-none-eabi-newlib qemu-system-arm lrzsz clang libfuzzer-14-dev libclang-rt-14-dev \
python3-pexpect dosfstools mtools hyperfine gdb-multiarch openocd g++-multilib lib32asan8 lib32ubsan1 \
sigrok-cli gtkwave python3-matplotlib clang-format-14"
[ -n "$1" ] && PKGS="$*"
missing=""
for p in $PKGS; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null || true
    apt-get install -y -q --no-install-recommends $missing
else
    echo "Missing packages:$missing"
    echo "Run: sudo apt-get install -y$missing"
    exit 1
fi
