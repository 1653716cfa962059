# Kivo: one entry point for building, running and testing every build.
#   make run    boot the firmware under QEMU, console in this terminal
#   make sim    boot the host build, console in this terminal
#   make test   install what is missing, build everything, run every test
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD := build
CMAKE_GEN := -G Ninja

.PHONY: all host qemu asan run sim test deps clean bench

all: host qemu

deps:
	@sh tools/setup.sh

$(BUILD)/host/build.ninja: | deps
	cmake -S . -B $(BUILD)/host $(CMAKE_GEN) -DKIVO_PORT=sim

$(BUILD)/asan/build.ninja: | deps
	cmake -S . -B $(BUILD)/asan $(CMAKE_GEN) -DKIVO_PORT=sim -DKIVO_SANITIZE=ON

$(BUILD)/qemu/build.ninja: | deps
	cmake -S . -B $(BUILD)/qemu $(CMAKE_GEN) -DKIVO_PORT=qemu \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=MinSizeRel

host: deps $(BUILD)/host/build.ninja
	ninja -C $(BUILD)/host -j $(JOBS)

asan: deps $(BUILD)/asan/build.ninja
	ninja -C $(BUILD)/asan -j $(JOBS)

qemu: deps $(BUILD)/qemu/build.ninja
	ninja -C $(BUILD)/qemu -j $(JOBS)

run: qemu
	qemu-system-arm -M mps2-an385 -nographic -no-reboot -kernel $(BUILD)/qemu/kivo.elf \
	    -monitor none -semihosting-config enable=on,target=native \
	    -echr 0x1d -chardev stdio,id=con,mux=on,signal=off -serial null -serial chardev:con

sim: host
	$(BUILD)/host/kivo

test: host qemu asan
	ctest --test-dir $(BUILD)/host --output-on-failure -j $(JOBS)
	ctest --test-dir $(BUILD)/asan --output-on-failure -j $(JOBS)

# Integer benchmarks of the Lua engine against the same algorithms in C,
# then the heap of a fresh Lua state at the first prompt (qemu and host).
bench: host qemu
	/usr/bin/python3 bench/run.py $(BUILD)/host/tests/luadrv
	/usr/bin/python3 bench/fresh_state.py --qemu $(BUILD)/qemu/kivo.elf --host $(BUILD)/host/kivo
	/usr/bin/python3 bench/periph.py $(BUILD)/host/kivo

clean:
	rm -rf $(BUILD)
