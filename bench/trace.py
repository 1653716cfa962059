#!/usr/bin/env python3
"""The cost of the waveform trace (kivo --trace) on the host program.

Each program runs with the trace off and on (every signal, to a file in a
temporary directory); the best of five wall times counts, less the time of
booting the board and running an empty chunk. Programs:

- busy: a program at work that drives the board as it goes: arithmetic
  and table work in a loop, a marker pin toggled every 32 turns, PWM 0
  running at 1 kHz and a line of text on UART 2 (115200 baud) every 4096
  turns;
- toggle: the worst case, a pin toggled in a tight loop (every call an
  edge in the file).

Prints the time off and on, the slow-down (target for busy: 20 % at most)
and the size of the trace.

Usage: trace.py KIVO
"""
import os
import subprocess
import sys
import tempfile
import time

RUNS = 5
N = 1000000

PROGRAMS = {
    "empty": "local x = 0",
    "busy": f"""local p, hi, lo = pio.PA_1, pio.pin.sethigh, pio.pin.setlow
pio.pin.setdir(pio.OUTPUT, p)
pwm.setup(0, 1000, 50) pwm.start(0)
uart.setup(2, 115200, 8, uart.PAR_NONE, uart.STOP_1)
local t, s = {{}}, 0
for i = 1, {N} do
  s = (s * 31 + i) % 65521
  t[i % 256 + 1] = s
  if i % 32 == 0 then hi(p) lo(p) end
  if i % 4096 == 0 then uart.write(2, "tick " .. s .. "\\n") end
end""",
    "toggle": f"""local p, hi, lo = pio.PA_1, pio.pin.sethigh, pio.pin.setlow
pio.pin.setdir(pio.OUTPUT, p)
for i = 1, {N} do hi(p) lo(p) end""",
}


def best(kivo, code, extra=()):
    t = None
    for _ in range(RUNS):
        t0 = time.perf_counter()
        subprocess.run([kivo, *extra, "--lua", "-e", code], check=True, capture_output=True)
        dt = time.perf_counter() - t0
        t = dt if t is None else min(t, dt)
    return t


def main():
    kivo = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        vcd = os.path.join(tmp, "t.vcd")
        uart = ["--uart", "2=" + os.path.join(tmp, "uart2.out")]
        base_off = best(kivo, PROGRAMS["empty"], uart)
        base_on = best(kivo, PROGRAMS["empty"], uart + ["--trace", vcd])
        for name in ("busy", "toggle"):
            off = best(kivo, PROGRAMS[name], uart) - base_off
            on = best(kivo, PROGRAMS[name], uart + ["--trace", vcd]) - base_on
            size = os.path.getsize(vcd)
            print(f"trace {name:7s} off {off * 1000:8.1f} ms  on {on * 1000:8.1f} ms  "
                  f"slow-down {100 * (on - off) / off:6.1f} %  trace {size / 1024:8.0f} KB")


if __name__ == "__main__":
    main()
