# Kivo: one entry point for building, running and testing every build.
#   make run    boot the firmware under QEMU, console in this terminal
#   make sim    boot the host build, console in this terminal
#               (both with the SD card image SD=IMAGE, default build/card.img)
#   make test   install what is missing, build everything, run every test
#   make check  the host build and its suites only: the edit-build-test loop
#   make check-format  the layout rules (tools/format applies them)
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD := build
CMAKE_GEN := -G Ninja

.PHONY: all host qemu asan board run sim test check deps clean bench stm32 flash debug

all: host qemu

deps:
	@sh tools/setup.sh

$(BUILD)/host/build.ninja: | deps
	cmake -S . -B $(BUILD)/host $(CMAKE_GEN) -DKIVO_PORT=sim

$(BUILD)/asan/build.ninja: | deps
	cmake -S . -B $(BUILD)/asan $(CMAKE_GEN) -DKIVO_PORT=sim -DKIVO_SANITIZE=ON

# The host with the board's engine settings (32-bit where the toolchain
# allows) under the sanitizers: the engine's and the libraries' suites.
$(BUILD)/board/build.ninja: | deps
	cmake -S . -B $(BUILD)/board $(CMAKE_GEN) -DKIVO_PORT=sim -DKIVO_SANITIZE=ON -DKIVO_BOARD_SETTINGS=ON

$(BUILD)/qemu/build.ninja: | deps
	cmake -S . -B $(BUILD)/qemu $(CMAKE_GEN) -DKIVO_PORT=qemu \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=MinSizeRel

host: deps $(BUILD)/host/build.ninja
	ninja -C $(BUILD)/host -j $(JOBS)

asan: deps $(BUILD)/asan/build.ninja
	ninja -C $(BUILD)/asan -j $(JOBS)

board: deps $(BUILD)/board/build.ninja
	ninja -C $(BUILD)/board -j $(JOBS)

qemu: deps $(BUILD)/qemu/build.ninja
	ninja -C $(BUILD)/qemu -j $(JOBS)

# ---- STM32F103ZE firmware (board: STM3210E-EVAL) ----------------------------
$(BUILD)/stm32/build.ninja: | deps
	cmake -S . -B $(BUILD)/stm32 $(CMAKE_GEN) -DKIVO_PORT=stm32 \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=MinSizeRel

# kivo.elf, .bin, .hex, the deliverable objects and the size report.
stm32: deps $(BUILD)/stm32/build.ninja
	ninja -C $(BUILD)/stm32 -j $(JOBS)

# Programs a board on an ST-LINK through openocd (not run here).
flash: stm32
	openocd -f board/stm3210e_eval.cfg \
	    -c "program $(BUILD)/stm32/kivo.elf verify reset exit"

# The qemu firmware halted under QEMU's gdb server, gdb-multiarch attached
# with its symbols; the console is on TCP port CONSOLE_PORT (nc localhost
# 4444). GDB_ARGS passes more options to gdb (the tests use -batch -ex ...).
GDB_PORT ?= 1234
CONSOLE_PORT ?= 4444
GDB_ARGS ?=
debug: qemu
	qemu-system-arm -M mps2-an385 -nographic -no-reboot -kernel $(BUILD)/qemu/kivo.elf \
	    -monitor none -semihosting-config enable=on,target=native -serial null \
	    -serial tcp:127.0.0.1:$(CONSOLE_PORT),server=on,wait=off \
	    -S -gdb tcp::$(GDB_PORT) & qpid=$$!; \
	gdb-multiarch -q $(BUILD)/qemu/kivo.elf -ex "target remote :$(GDB_PORT)" $(GDB_ARGS); \
	kill $$qpid 2>/dev/null; wait $$qpid 2>/dev/null; true
# ----------------------------------------------------------------------------

# ---- SD card image of make run and make sim ------------------------------
# SD=IMAGE puts that image in the card slot; without it a FAT32 card of
# 64 MB, made with mkfs.fat on first use, is kept in build/card.img.
SD_DEFAULT := $(BUILD)/card.img
SD ?= $(SD_DEFAULT)

$(SD_DEFAULT):
	@mkdir -p $(BUILD)
	mkfs.fat -C -F 32 -n KIVO $@ 65536 >/dev/null
# --------------------------------------------------------------------------

# make run / make sim: CONSOLE=pty puts the console on a new pty (its path
# is printed) for a terminal program or tools/kivo-send; SEMI=DIR is the
# host directory behind "/semi" (default build/semi); SD=IMAGE is the card.
# make sim TRACE=FILE.vcd writes a waveform trace of the board's pins and
# buses (TRACE_SIGNALS=PA_5,PWM0,UART1 chooses them); the emulated board
# does not trace.
CONSOLE ?=
SEMI ?= $(BUILD)/semi
TRACE ?=
TRACE_SIGNALS ?=

run: qemu $(if $(filter $(SD_DEFAULT),$(SD)),$(SD_DEFAULT))
	@[ -z "$(TRACE)" ] || { echo "make run: tracing is a simulator feature: make sim TRACE=$(TRACE)" >&2; exit 2; }
	@tools/run-board qemu $(BUILD)/qemu/kivo.elf "$(SEMI)" "$(CONSOLE)" "$(SD)"

sim: host $(if $(filter $(SD_DEFAULT),$(SD)),$(SD_DEFAULT))
	@tools/run-board sim $(BUILD)/host/kivo "$(SEMI)" "$(CONSOLE)" "$(SD)" "$(TRACE)" "$(TRACE_SIGNALS)"

test: host qemu asan board stm32
	ctest --test-dir $(BUILD)/host --output-on-failure -j $(JOBS)
	ctest --test-dir $(BUILD)/asan --output-on-failure -j $(JOBS)
	ctest --test-dir $(BUILD)/board --output-on-failure -j $(JOBS)

# The host build and its suites, without the fuzzers and the checks of the
# other builds' images; the end-to-end scripts test the host program alone (KIVO_HOST_ONLY), so an
# old build/qemu image is not booted. make test stays the whole check.
CHECK_SKIP := ^fuzz\.|^e2e\.debug(\.|$$)|^stm32\.image_layout$$|\.qemu$$
check: host
	KIVO_HOST_ONLY=1 ctest --test-dir $(BUILD)/host --output-on-failure -j $(JOBS) -E '$(CHECK_SKIP)'

# The layout of the tree: the .editorconfig rules over every text file and
# .clang-format over the C and C++ files (tools/check-format; tools/format
# puts them right). make test runs it too when CHECK_FORMAT is 1.
CHECK_FORMAT ?= 1
.PHONY: check-format
check-format: deps
	@tools/check-format
test: $(if $(filter 1,$(CHECK_FORMAT)),check-format)

# Integer benchmarks of the Lua engine against the same algorithms in C,
# then the heap of a fresh Lua state at the first prompt (qemu and host).
bench: host qemu
	/usr/bin/python3 bench/run.py $(BUILD)/host/tests/luadrv
	/usr/bin/python3 bench/fresh_state.py --qemu $(BUILD)/qemu/kivo.elf --host $(BUILD)/host/kivo
	/usr/bin/python3 bench/mem.py --qemu $(BUILD)/qemu/kivo.elf --host $(BUILD)/host/kivo
	/usr/bin/python3 bench/periph.py $(BUILD)/host/kivo
	/usr/bin/python3 bench/sd.py $(BUILD)/host
	/usr/bin/python3 bench/rpc.py $(BUILD)/host/kivo
	/usr/bin/python3 bench/trace.py $(BUILD)/host/kivo

# The engine's speed on the emulated board: the workloads typed at the Lua
# prompt and timed by the board's clock under -icount shift=0. Options go
# in QEMU_BENCH_ARGS, e.g. a second image to compare with and --runs 5.
# Bytes per item of the data programs hold most (arrays, maps, records,
# closures, strings, functions), on the emulated board and the host.
.PHONY: bench-mem
bench-mem: host qemu
	/usr/bin/python3 bench/mem.py --qemu $(BUILD)/qemu/kivo.elf --host $(BUILD)/host/kivo

.PHONY: bench-qemu
bench-qemu: qemu
	/usr/bin/python3 bench/qemu_speed.py $(BUILD)/qemu/kivo.elf $(QEMU_BENCH_ARGS)

clean:
	rm -rf $(BUILD)
