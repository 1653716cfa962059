#!/usr/bin/env python3
"""Integer benchmarks: each Lua program against the same algorithm in C.

Usage: run.py LUADRV [names...]
Builds the C versions with the host compiler at -O2, runs every program
several times and keeps the best wall time; prints the time of both, the
ratio, and the peak heap of the Lua state (reported by the driver's -peak
option). The results of both versions must agree.
"""
import math
import os
import subprocess
import sys
import tempfile
import time

BENCHES = ["fib", "loop", "sieve", "concat", "strtab", "methods", "sort", "bintrees", "fannkuch", "patterns"]
RUNS = 5
HERE = os.path.dirname(os.path.abspath(__file__))


def best_time(cmd):
    best, out = None, None
    for _ in range(RUNS):
        t0 = time.perf_counter()
        res = subprocess.run(cmd, capture_output=True, text=True, check=True)
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
        out = res
    return best, out


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    luadrv = sys.argv[1]
    names = sys.argv[2:] or BENCHES
    cc = os.environ.get("CC", "cc")
    tmp = tempfile.mkdtemp(prefix="kivo-bench-")
    ratios = []
    print(f"{'benchmark':<10} {'C (s)':>8} {'Lua (s)':>8} {'ratio':>7} {'peak heap':>10}")
    failed = False
    for name in names:
        exe = os.path.join(tmp, name)
        subprocess.run([cc, "-O2", "-o", exe, os.path.join(HERE, name + ".c")], check=True)
        tc, rc = best_time([exe])
        tl, rl = best_time([luadrv, "-peak", os.path.join(HERE, name + ".lua")])
        peak = "?"
        for line in rl.stderr.splitlines():
            if line.startswith("peak "):
                peak = line.split()[1]
        if rc.stdout.split() != rl.stdout.split():
            print(f"{name}: results differ: C {rc.stdout.split()} Lua {rl.stdout.split()}")
            failed = True
        ratio = tl / tc
        ratios.append(ratio)
        print(f"{name:<10} {tc:8.3f} {tl:8.3f} {ratio:7.1f} {peak:>10}")
    gmean = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
    print(f"{'geomean':<10} {'':8} {'':8} {gmean:7.1f}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
