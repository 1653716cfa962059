#!/usr/bin/env python3
"""Peripheral benchmarks on the host program (build/host/kivo --lua):

- pin toggles per second from Lua (pio.pin.sethigh / setlow in a loop);
- the cost of one module call (a light function: pio.decode with an
  argument and two results, cpu.clock with none) against a plain Lua
  function doing the same work, net of the loop itself;
- UART throughput from Lua at 115200 baud on the host model, which paces a
  line as a real one (8N1: 11520 bytes/s at most), to a file on UART 2.

Usage: periph.py KIVO. Every program runs five times; the best wall time
counts, less the time of booting the board and running an empty chunk.
"""
import os
import subprocess
import sys
import tempfile
import time

RUNS = 5
N = 2000000

PROGRAMS = {
    "empty": "local x = 0",
    "loop": f"for i = 1, {N} do end",
    "toggle": f"""local p, hi, lo = pio.PA_1, pio.pin.sethigh, pio.pin.setlow
pio.pin.setdir(pio.OUTPUT, p)
for i = 1, {N} do hi(p) lo(p) end""",
    "module_call": f"local f = pio.decode for i = 1, {N} do f(i) end",
    "lua_call": f"local function f(c) return c, c end for i = 1, {N} do f(i) end",
    "module_call0": f"local f = cpu.clock for i = 1, {N} do f() end",
    "lua_call0": f"local function f() return 72000000 end for i = 1, {N} do f() end",
    "uart": """uart.setup(2, 115200, 8, uart.PAR_NONE, uart.STOP_1)
local s = string.rep("0123456789abcdef", 360)  -- 5760 bytes
uart.write(2, s, s)""",
}
UART_BYTES = 11520


def best(kivo, code, extra=()):
    t = None
    for _ in range(RUNS):
        t0 = time.perf_counter()
        subprocess.run([kivo, *extra, "--lua", "-e", code], check=True, capture_output=True)
        dt = time.perf_counter() - t0
        t = dt if t is None else min(t, dt)
    return t


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    kivo = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="kivo-bench-")
    out = os.path.join(tmp, "uart2.out")
    times = {name: best(kivo, code, ("--uart", "2=" + out) if name == "uart" else ())
             for name, code in PROGRAMS.items()}
    base = times["empty"]
    loop = times["loop"] - base
    toggles = 2 * N / max(times["toggle"] - base - loop, 1e-9)
    module_ns = (times["module_call"] - base - loop) / N * 1e9
    lua_ns = (times["lua_call"] - base - loop) / N * 1e9
    module0_ns = (times["module_call0"] - base - loop) / N * 1e9
    lua0_ns = (times["lua_call0"] - base - loop) / N * 1e9
    uart_s = times["uart"] - base
    sent = os.path.getsize(out)
    print(f"pin toggles from Lua     {toggles / 1e6:8.2f} M/s")
    print(f"module call (pio.decode) {module_ns:8.1f} ns")
    print(f"Lua function call        {lua_ns:8.1f} ns   module/Lua {module_ns / lua_ns:5.2f}")
    print(f"module call (cpu.clock)  {module0_ns:8.1f} ns")
    print(f"Lua function call        {lua0_ns:8.1f} ns   module/Lua {module0_ns / lua0_ns:5.2f}")
    print(f"UART 2 at 115200         {sent / uart_s:8.0f} bytes/s of {UART_BYTES} "
          f"({sent} bytes in {uart_s:.2f} s, line rate ratio {sent / uart_s / UART_BYTES:4.2f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
