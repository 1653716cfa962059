#!/usr/bin/env python3
"""RPC benchmarks between two host builds (build/host/kivo --lua) joined by
a socket relay on their UART 2:

- round trips per second of h.add(i, 1), a call with a small argument;
- throughput of a 64 KB string argument (h.sink(s));
- the bytes on the wire per call against the payload (the argument values
  as the protocol encodes them).

Each runs on an unpaced line (the host's own speed: the engine's cost) and
on a line paced at 115200 baud as a real one (11520 bytes/s at most).
Times are the best of three runs, less the time of a run that only
connects. Usage: rpc.py KIVO.
"""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from rpc_link import Link  # noqa: E402

RUNS = 3


def session(kivo, mode, what, n):
    """One server and one client; returns (seconds, bytes a->b, bytes b->a, heap line)."""
    with tempfile.TemporaryDirectory() as d:
        link = Link(d)
        server = subprocess.Popen([kivo, "--uart", "2=" + link.paths[0], "--semi", HERE, "--lua",
                                   "rpc_server.lua", mode], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            server.stdout.readline()  # "serving"
            t0 = time.perf_counter()
            out = subprocess.run([kivo, "--uart", "2=" + link.paths[1], "--semi", HERE, "--lua",
                                  "rpc_client.lua", mode, what, str(n)], stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=600)
            t = time.perf_counter() - t0
            server.wait(timeout=30)
        finally:
            if server.poll() is None:
                server.kill()
            link.close()
        heap = out.stdout.decode(errors="replace").strip().splitlines()[-1:] or ["?"]
        if out.returncode != 0 or not heap[0].startswith("heap"):
            sys.exit("client failed: %r" % out.stdout[-300:])
        return t, link.counts[1], link.counts[0], heap[0]


def best(kivo, mode, what, n):
    runs = [session(kivo, mode, what, n) for _ in range(RUNS)]
    return min(runs, key=lambda r: r[0])


def main():
    kivo = sys.argv[1] if len(sys.argv) > 1 else "build/host/kivo"
    # The argument of h.add(i, 1): two numbers, 5 bytes each on the wire.
    payload = 10
    print("RPC between two host builds over a socket relay")
    for mode, calls, strings in (("raw", 20000, 20), ("paced", 300, 1)):
        base = best(kivo, mode, "calls", 0)
        c = best(kivo, mode, "calls", calls)
        s = best(kivo, mode, "string", strings)
        t_call = (c[0] - base[0]) / calls
        out_per_call = (c[1] - base[1]) / calls
        back_per_call = (c[2] - base[2]) / calls
        t_str = (s[0] - base[0]) / strings
        print(f"{mode:5s} line: {1 / t_call:9.0f} calls/s, {t_call * 1e6:8.1f} us per call")
        print(f"{'':11s} 64 KB string: {65536 / t_str / 1024:9.1f} KB/s "
              f"({t_str * 1000:.1f} ms per string)")
        print(f"{'':11s} bytes per call: {out_per_call:.0f} sent + {back_per_call:.0f} answered "
              f"for a payload of {payload} (ratio {(out_per_call + back_per_call) / payload:.1f}); "
              f"client {c[3]} after the calls, {s[3]} with the string")


if __name__ == "__main__":
    main()
