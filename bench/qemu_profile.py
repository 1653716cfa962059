#!/usr/bin/python3
"""Flat profile of one board workload: emulated instructions per function.

    bench/qemu_profile.py IMAGE NAME [--params "N, R = 500, 5"] [--top 30]

Boots IMAGE under -icount shift=0 with QEMU's translation and execution
log (in_asm, exec, nochain) written to a pipe that this script reads as it
comes, types the workload NAME (bench/NAME.lua, as qemu_speed.py does,
with its figures, or --params in their place: the full figures make a log of
several GB, so scale down), and runs it once between two calls of
bit.bxor, which mark the stretch of the log that counts (no workload uses
the bit module). Each translated block's instruction count comes from its
in_asm listing; each execution of a block adds that count to the function
the block starts in. The result is exact for instructions (the unit of
board time under -icount shift=0), not for cycles.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_speed as qs  # noqa: E402

TRACE_RE = re.compile(r"^Trace \d+: (0x[0-9a-f]+) \[[0-9a-f]+/([0-9a-f]+)/[0-9a-f]+/[0-9a-f]+\] ?(\S*)")
MARK = "bit_bxor"


class LogReader(threading.Thread):
    """Reads the emulator's log from a pipe and counts instructions per
    function between the first and the last execution of the marker."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.per_fn = {}
        self.total = 0
        self.error = None

    def run(self):
        try:
            self._read()
        except Exception as e:  # reported by the main thread
            self.error = e

    def _read(self):
        size = {}          # host block address -> instructions
        pending = None     # instruction count of the block just listed
        inside = False
        seen_marker = 0
        region = {}        # counts since the first marker
        region_total = 0
        snapshot = ({}, 0)  # counts at the last marker
        with open(self.path, "r", errors="replace") as f:
            listing = False
            count = 0
            for line in f:
                if line.startswith("Trace "):
                    if listing:
                        pending, listing = count, False
                    m = TRACE_RE.match(line)
                    if not m:
                        continue
                    host, fn = m.group(1), m.group(3) or m.group(2)
                    if pending is not None:
                        size[host] = pending
                        pending = None
                    n = size.get(host, 0)
                    if MARK in fn:
                        seen_marker += 1
                        inside = True
                        snapshot = (dict(region), region_total)
                        continue
                    if inside:
                        region[fn] = region.get(fn, 0) + n
                        region_total += n
                elif line.startswith("IN:"):
                    listing, count = True, 0
                elif listing and line.startswith("0x"):
                    count += 1
                elif listing and not line.strip():
                    pending, listing = count, False
        self.per_fn, self.total = snapshot
        self.markers = seen_marker


def demangle(names):
    tool = shutil.which("arm-none-eabi-c++filt") or shutil.which("c++filt")
    if not tool or not names:
        return {n: n for n in names}
    out = subprocess.run([tool], input="\n".join(names), capture_output=True, text=True,
                         timeout=60).stdout.split("\n")
    return {n: (out[i] if i < len(out) and out[i] else n) for i, n in enumerate(names)}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("image")
    ap.add_argument("name", choices=qs.ORDER)
    ap.add_argument("--params", help="the workload's figures, e.g. 'N, R = 500, 5'")
    ap.add_argument("--top", type=int, default=30)
    ap.add_argument("--timeout", type=int, default=600, help="seconds the run may take on the host")
    a = ap.parse_args()
    image = os.path.abspath(a.image)
    if not os.path.exists(image):
        ap.error("no image %s (make qemu builds build/qemu/kivo.elf)" % image)
    params = a.params or qs.SCALE[a.name][0]
    lines = qs.workload_lines(a.name)

    board = qs.Board.__new__(qs.Board)
    board.dir = __import__("tempfile").mkdtemp(prefix="kivo-qemu-profile-")
    fifo = os.path.join(board.dir, "log")
    os.mkfifo(fifo)
    reader = LogReader(fifo)
    reader.start()
    import pexpect
    board.child = pexpect.spawn("qemu-system-arm", [
        "-M", "mps2-an385", "-nographic", "-no-reboot", "-kernel", image,
        "-monitor", "none", "-semihosting-config", "enable=on,target=native",
        "-icount", "shift=0", "-d", "in_asm,exec,nochain", "-D", fifo,
        "-chardev", "stdio,id=con,signal=off", "-serial", "null", "-serial", "chardev:con",
    ], timeout=60, encoding=None, cwd=board.dir)
    board.child.delaybeforesend = 0.005
    t = time.time()
    try:
        board.wait_prompt(120)
        board.type_line(params, 120)
        for l in lines:
            board.type_line(l, 120)
        board.type_chunk([
            "function P(f)",
            "  collectgarbage()",
            "  bit.bxor(1, 1)",
            "  local r = f()",
            "  bit.bxor(2, 2)",
            "  print('@@', tostring(r))",
            "end",
        ])
        board.child.send(b"P(bench)\r")
        if board.child.expect([rb"@@\t([^\r\n]*)\r", qs.PROMPT_RE], timeout=a.timeout) == 1:
            raise qs.BoardError("the run failed: %r" % board.child.before[-400:])
        result = board.child.match.group(1).decode()
        board.wait_prompt(120)
    except (qs.BoardError, pexpect.ExceptionPexpect) as e:
        print("qemu_profile: %s" % e, file=sys.stderr)
        board.close()
        return 1
    board.child.terminate(force=True)  # closes the log's writing end
    reader.join(timeout=a.timeout)
    board.close()
    if reader.is_alive() or reader.error:
        print("qemu_profile: the log reader failed: %s" % (reader.error or "timed out"),
              file=sys.stderr)
        return 1
    if reader.markers < 2:
        print("qemu_profile: the markers were not seen in the log", file=sys.stderr)
        return 1
    names = demangle(list(reader.per_fn))
    total = reader.total or 1
    print("%s %s (%s), result %s: %.2f M instructions (host %.0f s)"
          % (image,
             a.name, params, result, reader.total / 1e6, time.time() - t))
    print("%12s %6s  %s" % ("instructions", "%", "function"))
    for fn, n in sorted(reader.per_fn.items(), key=lambda kv: -kv[1])[:a.top]:
        print("%12d %6.2f  %s" % (n, 100.0 * n / total, names.get(fn, fn)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
