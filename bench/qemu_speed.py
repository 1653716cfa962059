#!/usr/bin/python3
"""Engine speed on the emulated board.

Boots the qemu firmware once per workload, types the workload at the Lua
prompt (the host benchmark bench/NAME.lua up to its "-- host:" line: its
function bench(), after the board's own sizes N and R, scaled to the
board's RAM), and times bench() on the board's own clock:
the free-running 25 MHz APB timer 0 that the firmware keeps as its time
base, read with cpu.r32, its wraps resolved by the 10 Hz virtual timer.
Each workload runs several times in the same boot and the best time
counts. The board also reports how far its heap grew (the C library's
break, found through the image's symbols), which is the RAM the workload
really needed, fragmentation included.

    bench/qemu_speed.py [--icount 0|auto|off] [--runs N] IMAGE [IMAGE_B]
                        [--names fib,loop,...]

With a second image the table gets its times and the ratio B/A (above 1:
image A is faster).

--icount 0 (the default) runs QEMU with -icount shift=0: one emulated
instruction is one nanosecond of board time, whatever the host's load, so
a figure is the workload's instruction count (ms = millions of emulated
instructions) and repeats to the millisecond. --icount auto lets QEMU tie
the instruction rate to host time; --icount off runs without instruction
counting, where board time follows host time (as fast as the host
translates, and as noisy).

Every wait is bounded: a firmware that stops answering ends the run with
an error naming the workload.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import pexpect

HERE = os.path.dirname(os.path.abspath(__file__))
# Each bench/NAME.lua defines bench() from the globals N and R, then, from
# its line starting with HOST_PART, sets the host's sizes and prints the
# result: the board types what comes before.
WORKLOADS = HERE
HOST_PART = "-- host:"

# name: (globals typed before the workload, expected result).
# The host benchmarks' figures are scaled so that every workload's heap
# stays inside heap region 0 (internal RAM, about 53 KB) and one run takes
# about a second of board time under -icount shift=0 (fib and the others
# without a large heap keep or come near the host's figures). The results
# were checked against the same arithmetic done independently.
SCALE = {
    "fib":      ("N = 30", "832040"),
    "loop":     ("N = 4000000", "2060001402"),
    "sieve":    ("N, R = 2000, 600", "303"),
    "concat":   ("N, R = 500, 300", "567600"),
    "strtab":   ("N, R = 200, 3000", "600000"),
    "methods":  ("N = 500000", "507833"),
    "sort":     ("N, R = 1000, 200", "158 65531"),
    "bintrees": ("N, R = 6, 11", "514175"),
    "fannkuch": ("N, R = 8, 3", "1616 22"),
    "patterns": ("N, R = 80, 250", "7072750"),
    "tostring": ("N, R = 500, 100", "139200 497498499500"),
    "numconcat": ("N = 200000", "1688895 key200000"),
}
ORDER = list(SCALE)

PROMPT_RE = re.compile(rb"\r?\n(>>?) $")
# T's line: two time-base readings, virtual ticks between, result, heap.
RESULT_RE = re.compile(rb"@@\t(-?\d+)\t(-?\d+)\t(-?\d+)\t([^\t\r\n]*)\t(\d+)\r")

# The board's time base: APB timer 0, which both the current and the older
# firmware run free from 0xFFFFFFFF down at the core clock (25 MHz on
# QEMU's mps2-an385), read through cpu.r32, so the script needs no timer
# module (the older firmware has none). Its 32-bit wraps (every 171.8 s)
# are resolved by the first 10 Hz virtual timer counter.
TIMEBASE_VALUE = 0x40000004
TIMEBASE_HZ = 25000000
WRAP_MS = 2.0 ** 32 * 1000.0 / TIMEBASE_HZ

# Typed once per boot (after "TB, VT = time base, virtual counter"). T runs
# f after a full collection and prints the two counters before and after,
# the result and the heap in use.
SETUP = [
    "function T(f)",
    "  collectgarbage()",
    "  local r32 = cpu.r32",
    "  local v0, t0 = r32(VT), r32(TB)",
    "  local r = f()",
    "  local t1, v1 = r32(TB), r32(VT)",
    "  print('@@', t0, t1, v1 - v0, tostring(r), collectgarbage('count'))",
    "end",
]

REGION1_START = 0x21000000  # heap region 1 (external SRAM) on the qemu board


class BoardError(Exception):
    pass


def image_symbols(image):
    """Addresses from the image's symbols: the heap's break and region
    index, the ends of heap region 0 ("ptr", "index", "end", "last"), the
    virtual timers' counters ("vtmr"). Whatever cannot be found is left
    out."""
    nm = shutil.which("arm-none-eabi-nm")
    if not nm:
        return {}
    try:
        out = subprocess.run([nm, "-C", image], capture_output=True, text=True,
                             timeout=30, check=True).stdout
    except (subprocess.SubprocessError, OSError):
        return {}
    syms = {}
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3:
            syms[parts[2]] = int(parts[0], 16)
    want = {"ptr": "(anonymous namespace)::heap_ptr",
            "index": "(anonymous namespace)::mem_index",
            "end": "end", "last": "__heap0_last", "vtmr": "vtmr_counters"}
    return {k: syms[v] for k, v in want.items() if v in syms}


class Board:
    def __init__(self, image, icount, timeout):
        self.dir = tempfile.mkdtemp(prefix="kivo-qemu-speed-")
        args = ["-M", "mps2-an385", "-nographic", "-no-reboot", "-kernel", image,
                "-monitor", "none", "-semihosting-config", "enable=on,target=native"]
        if icount != "off":
            args += ["-icount", "shift=" + icount]
        args += ["-chardev", "stdio,id=con,signal=off", "-serial", "null",
                 "-serial", "chardev:con"]
        self.child = pexpect.spawn("qemu-system-arm", args, timeout=timeout,
                                   encoding=None, cwd=self.dir)
        self.child.delaybeforesend = 0.005

    def close(self):
        if self.child.isalive():
            self.child.terminate(force=True)
        shutil.rmtree(self.dir, ignore_errors=True)

    def wait_prompt(self, timeout):
        """The text up to the next prompt, and the prompt (b'>' or b'>>')."""
        try:
            self.child.expect(PROMPT_RE, timeout=timeout)
        except pexpect.TIMEOUT:
            raise BoardError("no prompt within %d s; last output %r"
                             % (timeout, self.child.before[-300:]))
        except pexpect.EOF:
            raise BoardError("the emulator ended; last output %r" % self.child.before[-300:])
        return self.child.before, self.child.match.group(1)

    def type_line(self, line, timeout=20):
        self.child.send(line.encode() + b"\r")
        out, prompt = self.wait_prompt(timeout)
        # Errors at the prompt carry the chunk name.
        if b"stdin:" in out:
            raise BoardError("error typing %r: %r" % (line, out[-300:]))
        return out, prompt

    def type_chunk(self, lines):
        """Types lines; the last one must end the statement."""
        prompt = b">"
        for line in lines:
            _, prompt = self.type_line(line)
        if prompt != b">":
            raise BoardError("statement left open after %r" % lines[-1])

    def lua_value(self, expr):
        out, _ = self.type_line("=" + expr)
        text = out.decode("latin-1").replace("\r", "").split("\n")
        return text[-1].strip() if text else ""


def heap_high_water(board, syms):
    """Bytes of RAM the heap has taken since boot, and whether it spilled
    into region 1 (external SRAM); None, None without the symbols."""
    if not all(k in syms for k in ("ptr", "index", "end", "last")):
        return None, None
    vals = board.lua_value("cpu.r32(%d) .. ' ' .. cpu.r32(%d)" % (syms["ptr"], syms["index"]))
    try:
        ptr, index = (int(v) & 0xFFFFFFFF for v in vals.split())
    except ValueError:
        return None, None
    region0 = syms["last"] + 1 - syms["end"]
    if index == 0:
        return (ptr - syms["end"] if ptr else 0), False
    return region0 + (ptr - REGION1_START if ptr else 0), True


def workload_lines(name):
    """The lines of bench/NAME.lua the board types: those before its host
    part, without blank and comment lines."""
    src = os.path.join(WORKLOADS, name + ".lua")
    with open(src) as f:
        text = f.read().split("\n")
    ends = [i for i, l in enumerate(text) if l.startswith(HOST_PART)]
    if not ends:
        raise BoardError("%s has no %r line before its host part" % (src, HOST_PART))
    return [l for l in text[:ends[0]] if l.strip() and not l.lstrip().startswith("--")]


def run_workload(image, name, icount, runs, run_timeout, syms):
    """Best board time (ms) of runs, the result, heap in use after, heap
    high water, whether the heap left region 0, heap high water at the
    prompt before the workload was typed."""
    lines = workload_lines(name)
    params, _ = SCALE[name]
    board = Board(image, icount, 30)
    try:
        board.wait_prompt(30)
        # Without the virtual counter's address, VT reads the time base
        # too and wraps go unresolved (runs must stay under 171.8 s).
        board.type_line("TB, VT = %d, %d" % (TIMEBASE_VALUE, syms.get("vtmr", TIMEBASE_VALUE)))
        board.type_chunk(SETUP)
        base, _ = heap_high_water(board, syms)
        board.type_line(params)
        board.type_chunk(lines)
        times, result, count = [], None, None
        for _ in range(runs):
            board.child.send(b"T(bench)\r")
            try:
                # A prompt before the figures: the run raised an error.
                if board.child.expect([RESULT_RE, PROMPT_RE], timeout=run_timeout) == 1:
                    raise BoardError("%s: the run failed: %r" % (name, board.child.before[-400:]))
            except pexpect.TIMEOUT:
                raise BoardError("%s: no result within %d s; last output %r"
                                 % (name, run_timeout, board.child.before[-300:]))
            except pexpect.EOF:
                raise BoardError("%s: the emulator ended; last output %r"
                                 % (name, board.child.before[-300:]))
            g = board.child.match.groups()
            t0, t1 = int(g[0]), int(g[1])
            coarse = int(g[2]) * 100 if "vtmr" in syms else 0
            fine = ((t0 - t1) & 0xFFFFFFFF) * 1000.0 / TIMEBASE_HZ
            # The fine count wrapped k times: the k that lands nearest the
            # virtual timer's 100 ms figure.
            k = max(0, round((coarse - fine) / WRAP_MS))
            ms = fine + k * WRAP_MS
            result, count = g[3].decode(), int(g[4])
            times.append(ms)
            board.wait_prompt(20)
        high, spilled = heap_high_water(board, syms)
        return min(times), result, count, high, spilled, base, times
    finally:
        board.close()


def measure(image, names, icount, runs, run_timeout):
    syms = image_symbols(image)
    if "vtmr" not in syms:
        print("  (no symbols: wraps of the time base go unresolved, no heap figures)",
              file=sys.stderr)
    res = {}
    for name in names:
        t = time.time()
        r = run_workload(image, name, icount, runs, run_timeout, syms)
        res[name] = r
        expect = SCALE[name][1]
        ok = "" if r[1] == expect else "  WRONG RESULT %r (expected %r)" % (r[1], expect)
        print("  %-9s %9.1f ms  (runs %s; host %.1f s)%s"
              % (name, r[0], " ".join("%.1f" % v for v in r[6]), time.time() - t, ok),
              file=sys.stderr, flush=True)
    return res


def kb(v):
    return "%6.1f" % (v / 1024.0) if v is not None else "     -"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("image")
    ap.add_argument("image_b", nargs="?")
    ap.add_argument("--icount", default="0", choices=["0", "auto", "off"])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--names", default=",".join(ORDER))
    ap.add_argument("--timeout", type=int, default=300, help="seconds one run may take on the host")
    a = ap.parse_args()
    names = [n for n in a.names.split(",") if n]
    for n in names:
        if n not in SCALE:
            ap.error("unknown workload %r (known: %s)" % (n, ", ".join(ORDER)))
    images = [os.path.abspath(i) for i in [a.image] + ([a.image_b] if a.image_b else [])]
    for im in images:
        if not os.path.exists(im):
            ap.error("no image %s (make qemu builds build/qemu/kivo.elf)" % im)
    results = []
    try:
        for im in images:
            print("%s (icount %s, best of %d):" % (im, a.icount, a.runs), file=sys.stderr)
            results.append(measure(im, names, a.icount, a.runs, a.timeout))
    except (BoardError, pexpect.ExceptionPexpect) as e:
        print("qemu_speed: %s" % e, file=sys.stderr)
        return 1

    mode = {"off": "no icount: board time follows host time"}.get(
        a.icount, "-icount shift=%s" % a.icount)
    print("board times in ms (%s), best of %d; heap KB = RAM the heap took (high water)"
          % (mode, a.runs))
    if len(results) == 1:
        print("%-10s %10s %8s  %s" % ("workload", "A ms", "heap KB", "result"))
    else:
        print("%-10s %10s %8s %10s %8s %8s  %s"
              % ("workload", "A ms", "heap KB", "B ms", "heap KB", "B/A", "result"))
    logs = []
    for n in names:
        ra = results[0][n]
        flag = "" if ra[1] == SCALE[n][1] else " (expected %s)" % SCALE[n][1]
        spill = "*" if ra[4] else " "
        if len(results) == 1:
            print("%-10s %10.1f %7s%s  %s%s" % (n, ra[0], kb(ra[3]), spill, ra[1], flag))
            logs.append(ra[0])
        else:
            rb = results[1][n]
            spill_b = "*" if rb[4] else " "
            if rb[1] != ra[1]:
                flag += " (B gave %s)" % rb[1]
            ratio = rb[0] / ra[0] if ra[0] > 0 else float("nan")
            logs.append(ratio)
            print("%-10s %10.1f %7s%s %10.1f %7s%s %8.2f  %s%s"
                  % (n, ra[0], kb(ra[3]), spill, rb[0], kb(rb[3]), spill_b, ratio, ra[1], flag))
    if len(results) == 2 and logs:
        prod = 1.0
        for v in logs:
            prod *= v
        print("%-10s %48.2f" % ("geomean", prod ** (1.0 / len(logs))))
    if any(r[4] for res in results for r in res.values()):
        print("* the heap grew past internal RAM (heap region 0) into external SRAM")
    for label, im, res in zip("AB", images, results):
        bases = [r[5] for r in res.values() if r[5] is not None]
        print("%s = %s (heap at the prompt before a workload: %s KB)"
              % (label, im, kb(min(bases) if bases else None).strip()))
    wrong = [n for res in results for n, r in res.items() if r[1] != SCALE[n][1]]
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
