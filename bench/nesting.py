"""Deep nesting: how many levels a Lua program reaches through each
construct that nests native calls before "C stack overflow", on the
emulated board (8 KB C stack) and on the host, each probe in a freshly
booted build typed at its Lua prompt (the prompt's own protected call
counts). A probe stops by itself at 250 levels ("250 cap").

    nesting.py [--qemu ELF] [--host KIVO]"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import nesting_probes  # noqa: E402


def cell(level, msg):
    if msg == "cap":
        return "%d cap" % level
    return "%d %s" % (level, "C stack overflow" if "C stack overflow" in msg else repr(msg[-40:]))


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    ap = argparse.ArgumentParser()
    ap.add_argument("--qemu", default=os.path.join(root, "build", "qemu", "kivo.elf"))
    ap.add_argument("--host", default=os.path.join(root, "build", "host", "kivo"))
    args = ap.parse_args()
    builds = [(t, p) for t, p in (("qemu", args.qemu), ("host", args.host)) if os.path.exists(p)]
    print("deepest level through   target  " + "".join("%-28s" % t for t, _ in builds))
    for name, target, lines in nesting_probes.PROBES:
        row = "%-24s %5d  " % (name, target)
        for t, p in builds:
            row += "%-28s" % cell(*nesting_probes.run_probe(t, p, lines))
        print(row, flush=True)


if __name__ == "__main__":
    main()
