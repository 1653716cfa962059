#!/usr/bin/python3
"""Bytes per item of the data a Lua program holds, on the emulated board
and on the host: boots each build to its Lua prompt, reads the heap of the
fresh state there (collectgarbage('count') at the first prompt and after a
full collection), then runs bench/mem_items.lua through "/semi", which
builds each kind, keeps it, and measures it after two full collections.

    mem.py [--qemu ELF] [--host KIVO]

The qemu figures are the board's (32-bit values and pointers); the host
build is 64-bit, so its figures are larger. "ref" is the same data held by
MicroPython's port for the same emulated board (576 KB heap), measured the
same way; "ratio" is ours over it (qemu)."""
import argparse
import math
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402

# Bytes per item of the reference, in tenths, and its fresh state.
REFERENCE = {
    "array of 10000 integers": 66,
    "map of 2000 short string keys": 407,
    "1000 three-field records": 524,
    "1000 closures over one local": 523,
    "1000 strings of 24 bytes": 521,
    "200 small functions from source": 1770,
}
REFERENCE_FRESH = 304

ITEM_RE = re.compile(rb"@@\t([^\t]+)\t(\d+)\t(\d+)\r*\n")
NUMBER_RE = rb"\n(\d+)\r*\n> "


def measure(target, path):
    args = ["--semi", HERE] if target == "host" else []
    child = harness.boot(target, path, args=args, timeout=120, cwd=HERE)
    try:
        child.expect(b"> ")
        fresh = []
        for line in (b"=collectgarbage('count')",
                     b"collectgarbage() print(collectgarbage('count'))"):
            child.send(line + b"\r")
            child.expect(NUMBER_RE)
            fresh.append(int(child.match.group(1)))
        child.send(b"dofile('/semi/mem_items.lua') print('@@end')\r")
        items = {}
        while True:
            i = child.expect([ITEM_RE, rb"@@end\r*\n", rb"\n[^\n]*(error|stdin:)[^\n]*\n"])
            if i == 0:
                name = child.match.group(1).decode()
                items[name] = (int(child.match.group(2)), int(child.match.group(3)))
            elif i == 1:
                break
            else:
                raise RuntimeError("%s: %r" % (target, child.match.group(0)))
        return fresh, items
    finally:
        harness.stop(child)


def tenths(bytes_, n):
    return (bytes_ * 10 + n // 2) // n


def fmt(t):
    return "%d.%d" % (t // 10, t % 10)


def main():
    root = os.path.join(HERE, "..")
    ap = argparse.ArgumentParser()
    ap.add_argument("--qemu", default=os.path.join(root, "build", "qemu", "kivo.elf"))
    ap.add_argument("--host", default=os.path.join(root, "build", "host", "kivo"))
    args = ap.parse_args()
    results = {}
    for target, path in (("qemu", os.path.abspath(args.qemu)), ("host", os.path.abspath(args.host))):
        if os.path.exists(path):
            results[target] = measure(target, path)
        else:
            print("(no %s build at %s)" % (target, path))
    print("bytes per item after two full collections")
    print("%-34s %8s %8s %8s %7s" % ("what is held", "qemu", "host", "ref", "ratio"))
    logs = []
    for name, ref in REFERENCE.items():
        cells = []
        q = None
        for target in ("qemu", "host"):
            if target in results and name in results[target][1]:
                n, b = results[target][1][name]
                t = tenths(b, n)
                cells.append(fmt(t))
                if target == "qemu":
                    q = t
            else:
                cells.append("-")
        ratio = "-"
        if q is not None:
            ratio = "%.2f" % (q / ref)
            logs.append(math.log(q / ref))
        print("%-34s %8s %8s %8s %7s" % (name, cells[0], cells[1], fmt(ref), ratio))
    if len(logs) == len(REFERENCE):
        print("%-34s %8s %8s %8s %7.2f" % ("geometric mean of the ratios", "", "", "",
                                           math.exp(sum(logs) / len(logs))))
    line = "%-34s" % "fresh state (first prompt/collected)"
    cells = ["%d/%d" % tuple(results[t][0]) if t in results else "-" for t in ("qemu", "host")]
    print("%s %8s %8s %8d" % (line, cells[0], cells[1], REFERENCE_FRESH))


if __name__ == "__main__":
    main()
