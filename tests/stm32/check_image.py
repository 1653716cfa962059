#!/usr/bin/python3
"""The firmware image, disassembled: the vector table at the start of flash
with the initial stack pointer and the handlers where they belong, a reset
handler that brings up the external memory before anything else, and the
rotables inside the read-only image. Exit 77 (skipped) without the image."""
import os
import re
import subprocess
import sys

elf = sys.argv[1]
if not os.path.exists(elf):
    print(f"{elf} not built: skipped")
    sys.exit(77)

FLASH, FLASH_END = 0x08000000, 0x08080000
RAM, HEAP0_END, STACK_TOP = 0x20000000, 0x2000E000, 0x20010000
EXTERNAL_IRQS = 60
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


symbols = {}
for line in run("arm-none-eabi-nm", elf).splitlines():
    parts = line.split()
    if len(parts) == 3:
        symbols[parts[2]] = int(parts[0], 16)

sections = {}
for m in re.finditer(r"^\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)", run("arm-none-eabi-objdump", "-h", elf), re.M):
    sections[m.group(1)] = (int(m.group(3), 16), int(m.group(2), 16))  # address, size

# Vector table: first thing in flash, 16 system vectors and the chip's 60.
vec_addr, vec_size = sections[".isr_vector"]
check(vec_addr == FLASH, f".isr_vector at {vec_addr:#x}, not {FLASH:#x}")
check(vec_size == 4 * (16 + EXTERNAL_IRQS), f".isr_vector holds {vec_size} bytes")
words = []
for line in run("arm-none-eabi-objdump", "-s", "-j", ".isr_vector", elf).splitlines():
    m = re.match(r"^ ([0-9a-f]{7,8}) ((?:[0-9a-f]{8} ?){1,4})", line)
    if m:
        for w in m.group(2).split():
            words.append(int.from_bytes(bytes.fromhex(w), "little"))
check(words[0] == STACK_TOP, f"initial stack pointer {words[0]:#x}")
expected = {1: "Reset_Handler", 3: "HardFault_Handler", 4: "MemManage_Handler", 5: "BusFault_Handler",
            6: "UsageFault_Handler", 15: "SysTick_Handler", 16 + 11: "DMA1_Channel1_IRQHandler",
            16 + 37: "USART1_IRQHandler", 16 + 38: "USART2_IRQHandler", 16 + 39: "USART3_IRQHandler"}
for index, name in expected.items():
    check(words[index] == symbols[name] | 1, f"vector {index} is {words[index]:#x}, not {name}")
check(words[16] == symbols["Default_Handler"] | 1, "unused interrupts do not end in Default_Handler")

# Reset handler: the external memory first, then the stack pointer, then the
# C run-time set-up.
start = symbols["Reset_Handler"]
dis = run("arm-none-eabi-objdump", "-d", f"--start-address={start:#x}", f"--stop-address={start + 16:#x}", elf)
insns = [l for l in dis.splitlines() if re.match(r"^\s+[0-9a-f]+:\s", l)]
check(insns and "bl" in insns[0] and "<stm32_reset_memory>" in insns[0], f"reset handler starts with {insns[:1]}")
order = [i for i, l in enumerate(insns) if "msr" in l.lower() and "msp" in l.lower()]
branch = [i for i, l in enumerate(insns) if "<stm32_reset_body>" in l]
check(order and branch and order[0] < branch[0], "the stack pointer is not set before the data copy")
mem_dis = run("arm-none-eabi-objdump", "-d", f"--start-address={symbols['stm32_reset_memory']:#x}",
              f"--stop-address={symbols['stm32_reset_memory'] + 8:#x}", elf)
check("fsmc_sram_setup" in mem_dis, "stm32_reset_memory does not set up the external memory")

# Read-only image and the rotables inside it.
stext, etext = symbols["stext"], symbols["etext"]
check(FLASH < stext <= etext <= FLASH_END, f"stext {stext:#x} .. etext {etext:#x} outside flash")
ro_addr, ro_size = sections[".rodata"]
rot_start, rot_stop = symbols["__start_kivo_rotable"], symbols["__stop_kivo_rotable"]
check(ro_addr <= rot_start <= rot_stop <= ro_addr + ro_size, "the rotable section is not inside .rodata")
check(stext <= rot_start and rot_stop <= etext, "the rotables are outside stext..etext")
check(rot_stop > rot_start, "no rotables in the image")
check("kivo_rotable" not in sections, "rotables in an output section of their own")
if "lua_rotable" in symbols:
    check(stext <= symbols["lua_rotable"] < etext, "the master rotable list is not in flash")

# Static data and bss in internal RAM, below heap region 0's end.
for name in (".data", ".bss"):
    addr, size = sections[name]
    check(RAM <= addr and addr + size <= HEAP0_END, f"{name} at {addr:#x} size {size}")
check(symbols["end"] <= HEAP0_END, f"end {symbols['end']:#x} beyond heap region 0")

# The Lua interrupt hooks the image links, unreferenced or not.
for name in ("kivo_int_add", "kivo_int_cleanup"):
    check(name in symbols, f"{name} is not in the image")

# The deliverables beside the image: the sixteen object modules (the RPC
# engine's two source files make the one luarpc.o), and a size report whose
# flash figure is the programmed image, kivo.bin.
build = os.path.dirname(os.path.abspath(elf))
DELIVERED = {"luarpc", "kivo_mmc", "kivo_adc", "mmcfs", "luarpc_kivo_uart", "lrotable", "legc", "genstd",
             "common_tmr", "main", "MyLuaExtension", "arm_cortex_interrupts", "kivo_int", "cortex_utils",
             "client", "kivo_os_io"}
objects = os.path.join(build, "objects")
if os.path.isdir(objects):
    present = {f[:-2] for f in os.listdir(objects) if f.endswith(".o")}
    check(present == DELIVERED, f"objects: extra {sorted(present - DELIVERED)}, missing {sorted(DELIVERED - present)}")
    if "luarpc" in present:
        defs = run("arm-none-eabi-nm", "--defined-only", "-g", os.path.join(objects, "luarpc.o"))
        for name in ("luaopen_rpc", "client_negotiate", "read_cmd_call", "write_variable", "errorString"):
            check(re.search(rf" {name}$", defs, re.M), f"luarpc.o does not define {name}")
report = os.path.join(build, "size_report.txt")
binary = os.path.join(build, "kivo.bin")
if os.path.exists(report) and os.path.exists(binary):
    m = re.search(r"flash image (\d+) of", open(report).read())
    check(m and int(m.group(1)) == os.path.getsize(binary),
          f"size report's flash image {m and m.group(1)}, kivo.bin {os.path.getsize(binary)} bytes")

for f in failures:
    print("FAIL:", f)
print("image layout:", "bad" if failures else "ok")
sys.exit(1 if failures else 0)
