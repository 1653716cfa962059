#!/usr/bin/env python3
"""Integer benchmarks: each Lua program against the same algorithm in C.

Usage: run.py LUADRV [--against OTHER_LUADRV] [--runs N] [names...]
Builds the C versions with the host compiler at -O2, runs every program
several times and keeps the best wall time; prints the time of both, the
ratio, and the peak heap of the Lua state (reported by the driver's -peak
option in one more run: -peak wraps the state's allocator, which costs time,
so the timed runs go without it). The results of both versions must agree.

With --against, a second driver (another build of the engine) runs the
same programs, its runs interleaved with the first's so that a change in
the machine's speed touches both alike; its time and the speed-up of the
first over it are printed too.
"""
import math
import os
import subprocess
import sys
import tempfile
import time

BENCHES = ["fib", "loop", "sieve", "concat", "strtab", "methods", "sort", "bintrees", "fannkuch", "patterns", "tostring", "numconcat"]
RUNS = 5
HERE = os.path.dirname(os.path.abspath(__file__))


def best_time(cmd, runs=RUNS):
    best, out = None, None
    for _ in range(runs):
        t0 = time.perf_counter()
        res = subprocess.run(cmd, capture_output=True, text=True, check=True)
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
        out = res
    return best, out


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    luadrv, other, runs = args.pop(0), None, RUNS
    names = []
    while args:
        a = args.pop(0)
        if a == "--against" and args:
            other = args.pop(0)
        elif a == "--runs" and args:
            runs = int(args.pop(0))
        else:
            names.append(a)
    names = names or BENCHES
    cc = os.environ.get("CC", "cc")
    tmp = tempfile.mkdtemp(prefix="kivo-bench-")
    ratios, speedups = [], []
    head = f"{'benchmark':<10} {'C (s)':>8} {'Lua (s)':>8} {'ratio':>7} {'peak heap':>10}"
    if other:
        head += f" {'other (s)':>9} {'speed-up':>8}"
    print(head)
    failed = False
    for name in names:
        exe = os.path.join(tmp, name)
        subprocess.run([cc, "-O2", "-o", exe, os.path.join(HERE, name + ".c")], check=True)
        script = os.path.join(HERE, name + ".lua")
        cmds = [[exe], [luadrv, script]] + ([[other, script]] if other else [])
        best = [None] * len(cmds)
        outs = [None] * len(cmds)
        for _ in range(runs):
            for j, cmd in enumerate(cmds):
                t, out = best_time(cmd, 1)
                best[j] = t if best[j] is None else min(best[j], t)
                outs[j] = out
        tc, tl = best[0], best[1]
        rc, rl = outs[0], outs[1]
        peak = "?"
        probe = subprocess.run([luadrv, "-peak", script], capture_output=True, text=True, check=True)
        for line in probe.stderr.splitlines():
            if line.startswith("peak "):
                peak = line.split()[1]
        for out in outs[1:]:
            if rc.stdout.split() != out.stdout.split():
                print(f"{name}: results differ: C {rc.stdout.split()} Lua {out.stdout.split()}")
                failed = True
        ratio = tl / tc
        ratios.append(ratio)
        line = f"{name:<10} {tc:8.3f} {tl:8.3f} {ratio:7.1f} {peak:>10}"
        if other:
            speedups.append(best[2] / tl)
            line += f" {best[2]:9.3f} {best[2] / tl:8.2f}"
        print(line)
    gmean = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
    line = f"{'geomean':<10} {'':8} {'':8} {gmean:7.1f}"
    if other:
        line += f" {'':10} {'':9} {math.exp(sum(math.log(r) for r in speedups) / len(speedups)):8.2f}"
    print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
