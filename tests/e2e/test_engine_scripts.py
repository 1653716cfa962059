"""The engine's and the libraries' own test scripts (tests/lua/test_*.lua,
tests/lua/lib/*.lua and tests/lua/modules/*.lua, which the host runs with
its test driver and its `kivo --lua`) run on the emulated board too: its
engine has 32-bit values, its own handler shapes and its memory limit.
Each script runs in a fresh boot, read through semihosting from a copy of
tests/lua, with a scratch directory of its own as arg[1], and must finish
without an error. A few scripts need more than the board has; they are
named below with the reason and not run."""
import glob
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

LUA_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lua")
HOST_SIZED = {
    "test_functions.lua": "recursion to the stack limit needs more heap than the board has",
    "test_limits.lua": "the engine's limits are reached with more memory than the board has",
    "test_syntax.lua": "nesting to the syntax-level limit needs more C stack than the board's",
    "lib/test_table.lua": "its tables need more heap than the board has",
    "modules/test_kivo.lua": "it checks that nothing was typed at the prompt",
    "modules/test_tmr.lua": "it checks the clocks of the host's timer model",
}


def run_script(elf, root, rel, scratch):
    child = harness.boot("qemu", elf, timeout=180, cwd=root)
    with harness.session("qemu " + rel, child):
        if child.expect([rb"\r+\n> ", harness.SHELL_PROMPT]) == 1:
            child.send(b"lua\r")
            child.expect(rb"\r+\n> ")
        # Short lines (the console's line is bounded), and a verdict that
        # the echo of the typed line cannot match.
        for line in (b"package.preload.helpers = loadfile('/semi/lua/helpers.lua')",
                     b"arg = {[0] = '/semi/lua/" + rel.encode() + b"', '/semi/" + scratch.encode() + b"'}",
                     b"ok, e = pcall(dofile, arg[0])",
                     b"print(ok and 'R' .. 'ESULT ok' or 'R' .. 'ESULT ' .. tostring(e))"):
            child.send(line + b"\r")
            child.expect(rb"\r+\n> ")
        result = re.search(rb"\nRESULT ([^\r\n]*)", child.before)
        if not result:
            harness.fail(f"qemu {rel}: no verdict\n{child.before!r}")
        return result.group(1).decode(errors="replace")


def main():
    elf = os.environ.get("KIVO_QEMU_ELF", "")
    if not elf or not os.path.exists(elf):
        print("skipped: no qemu build")
        sys.exit(harness.SKIP)
    with tempfile.TemporaryDirectory() as root:
        shutil.copytree(LUA_DIR, os.path.join(root, "lua"),
                        ignore=shutil.ignore_patterns("*.cpp", "*.cmake", "*.py", "*.json", "compiler"))
        scripts = sorted(glob.glob(os.path.join(root, "lua", "test_*.lua")) +
                         glob.glob(os.path.join(root, "lua", "lib", "*.lua")) +
                         glob.glob(os.path.join(root, "lua", "modules", "*.lua")))
        if not scripts:
            harness.fail("no test scripts found in " + LUA_DIR)
        failed = []
        for n, path in enumerate(scripts):
            rel = os.path.relpath(path, os.path.join(root, "lua"))
            if rel in HOST_SIZED:
                print(f"{rel}: not run ({HOST_SIZED[rel]})")
                continue
            scratch = f"scratch/{n}"
            os.makedirs(os.path.join(root, scratch))
            result = run_script(elf, root, rel, scratch)
            print(f"{rel}: {result}")
            if result != "ok":
                failed.append(rel)
        if failed:
            harness.fail("failed on the board: " + ", ".join(failed))
    print("ok")


if __name__ == "__main__":
    main()
