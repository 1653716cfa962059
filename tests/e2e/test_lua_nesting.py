"""Recursion through each construct that nests native calls reaches its
level on the host program and on the qemu image (8 KB of C stack), each
in a fresh boot, and ends in "C stack overflow" (or at the probe's own
cap), never in a fault: the prompt answers after every probe. A case per
probe (the probes and their levels are in nesting_probes.py); every build
reaches the same levels."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import nesting_probes  # noqa: E402


def check(target, path, level, lines):
    got, msg = nesting_probes.run_probe(target, path, lines)
    if got < level or not (msg == "cap" or msg.endswith("C stack overflow")):
        harness.fail("%s: level %d (at least %d), %r" % (target, got, level, msg))


for name, level, lines in nesting_probes.PROBES:
    harness.case(lambda target, path, lv=level, ls=lines: check(target, path, lv, ls),
                 name=re.sub(r"\W+", "_", name))


if __name__ == "__main__":
    harness.main()
