#!/usr/bin/python3
"""One test script of the suites run twice on the host program: from its
source, and as precompiled chunks written by kivoc (the script and the
helpers it loads, plain or stripped of debug information). Both runs must
end with the same exit code and print the same.
usage: run_dumped.py KIVO KIVOC TESTS_DIR WORK_DIR SCRIPT [-s]
SCRIPT is relative to TESTS_DIR: test_NAME.lua (an engine script, which
requires "helpers") or lib/NAME.lua, modules/NAME.lua (which load
../helpers.lua next to their folder and get a scratch directory as arg[1])."""
import difflib
import os
import shutil
import subprocess
import sys

KIVO, KIVOC, TESTS, WORK, SCRIPT = sys.argv[1:6]
STRIP = "-s" in sys.argv[6:]


def compile_into(root):
    """The script and helpers.lua as chunks under root, with their names."""
    for rel in (SCRIPT, "helpers.lua"):
        out = os.path.join(root, rel)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        # compiled under the name the source run gives it, so messages match
        p = subprocess.run([KIVOC] + (["-s"] if STRIP else []) + ["-o", out, rel],
                           cwd=TESTS, capture_output=True, timeout=60)
        if p.returncode != 0:
            sys.exit("kivoc %s: %s" % (rel, p.stderr.decode(errors="replace")))


def run(root):
    """Runs SCRIPT from root (the sources or their chunks); exit code and output."""
    scratch = os.path.join(WORK, "scratch")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    if os.path.dirname(SCRIPT):
        cmd = [KIVO, "--semi", "/", "--lua", os.path.join(root, SCRIPT), "/semi" + scratch]
        env = None
    else:
        cmd = [KIVO, "--semi", root, "--lua", SCRIPT]
        env = dict(os.environ, LUA_PATH="/semi/?.lua")
    p = subprocess.run(cmd, env=env, capture_output=True, timeout=300)
    # a chunk's own name in a message is the only thing allowed to differ
    text = (p.stdout + p.stderr).decode("latin-1").replace(root, "ROOT")
    return p.returncode, text


def main():
    chunks = os.path.join(WORK, "chunks")
    shutil.rmtree(chunks, ignore_errors=True)
    compile_into(chunks)
    want = run(TESTS)
    got = run(chunks)
    if want != got:
        diff = difflib.unified_diff(want[1].splitlines(), got[1].splitlines(), "source", "chunks", lineterm="")
        sys.exit("%s %s: exit %d from source, %d as chunks\n%s" %
                 (SCRIPT, "stripped" if STRIP else "dumped", want[0], got[0], "\n".join(diff)))
    if want[0] != 0:
        sys.exit("%s fails from source too:\n%s" % (SCRIPT, want[1][-2000:]))
    print("%s: same output %s" % (SCRIPT, "stripped" if STRIP else "dumped"))


main()
