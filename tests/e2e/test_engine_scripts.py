"""The engine's and the libraries' own test scripts (tests/lua/test_*.lua,
tests/lua/lib/*.lua and tests/lua/modules/*.lua, which the host runs with
its test driver and its `kivo --lua`) run on the emulated board too: its
engine has 32-bit values, its own handler shapes and its memory limit.
Each script runs in a fresh boot, read through semihosting from a copy of
tests/lua, with a scratch directory of its own as arg[1], and must finish
without an error. It runs four times: from source; dumped with the board's
own string.dump and loaded back; and as the host's kivoc chunks of the
whole copy, plain and stripped (the scripts about the debug interface check
what stripping removes, so they run plain only). A few scripts need more
than the board has; they are named below with the reason, and their cases
say so and skip. A case is a script: `test_engine_scripts.py strings lib_io`
runs tests/lua/test_strings.lua and tests/lua/lib/test_io.lua."""
import glob
import os
import re
import shutil
import subprocess
import sys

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


NEEDS_DEBUG_INFO = {"test_debug.lua", "lib/test_debug.lua"}

# (name, tree under the root, whether the board dumps and reloads the script)
VARIANTS = [("source", "lua", False), ("dumped on the board", "lua", True),
            ("kivoc", "plain", False), ("kivoc stripped", "strip", False)]


def run_script(elf, root, tree, rel, scratch, dump):
    child = harness.boot("qemu", elf, timeout=180, cwd=root)
    with harness.session("qemu " + rel, child):
        if child.expect([rb"\r+\n> ", harness.SHELL_PROMPT]) == 1:
            child.send(b"lua\r")
            child.expect(rb"\r+\n> ")
        # Short lines (the console's line is bounded), and a verdict that
        # the echo of the typed line cannot match. The dumped script keeps
        # only its chunk: the board's heap holds one copy of the code.
        t = tree.encode()
        run = [b"f = loadfile(arg[0])"]
        if dump:
            run += [b"d = string.dump(f) f = nil", b"f = loadstring(d, '@' .. arg[0]) d = nil"]
        run += [b"ok, e = pcall(f)"]
        for line in (b"package.preload.helpers = loadfile('/semi/" + t + b"/helpers.lua')",
                     b"arg = {[0] = '/semi/" + t + b"/" + rel.encode() + b"', '/semi/" + scratch.encode() + b"'}",
                     *run,
                     b"f = nil print(ok and 'R' .. 'ESULT ok' or 'R' .. 'ESULT ' .. tostring(e))"):
            child.send(line + b"\r")
            child.expect(rb"\r+\n> ")
        result = re.search(rb"\nRESULT ([^\r\n]*)", child.before)
        if not result:
            harness.fail(f"qemu {rel}: no verdict\n{child.before!r}")
        return result.group(1).decode(errors="replace")


def compile_tree(kivoc, src, dst, strip):
    """Every .lua file under src as a chunk under the same name in dst."""
    for dirpath, _, files in os.walk(src):
        for f in files:
            if not f.endswith(".lua"):
                continue
            rel = os.path.relpath(os.path.join(dirpath, f), src)
            out = os.path.join(dst, rel)
            os.makedirs(os.path.dirname(out), exist_ok=True)
            p = subprocess.run([kivoc] + (["-s"] if strip else []) + ["-o", out, rel],
                               cwd=src, capture_output=True, timeout=60)
            if p.returncode != 0:
                harness.fail(f"kivoc {rel}: {p.stderr.decode(errors='replace')}")


def run_on_board(elf, rel):
    """The script rel (under tests/lua) in each variant, on a copy of the
    tree with its kivoc chunks beside it."""
    if rel in HOST_SIZED:
        harness.skip(HOST_SIZED[rel])
    kivoc = os.path.join(os.environ.get("KIVO_BUILD", "build/host"), "kivoc")
    if not os.path.exists(kivoc):
        harness.fail("no kivoc at " + kivoc)
    root = harness.scratch()
    shutil.copytree(LUA_DIR, os.path.join(root, "lua"),
                    ignore=shutil.ignore_patterns("*.cpp", "*.cmake", "*.py", "*.json", "compiler"))
    compile_tree(kivoc, os.path.join(root, "lua"), os.path.join(root, "plain"), False)
    compile_tree(kivoc, os.path.join(root, "lua"), os.path.join(root, "strip"), True)
    failed = []
    for v, (name, tree, dump) in enumerate(VARIANTS):
        if tree == "strip" and rel in NEEDS_DEBUG_INFO:
            continue
        scratch = f"scratch/{v}"
        os.makedirs(os.path.join(root, scratch))
        result = run_script(elf, root, tree, rel, scratch, dump)
        print(f"{rel} ({name}): {result}")
        if result != "ok":
            failed.append(f"{name}: {result}")
    if failed:
        harness.fail("failed on the board: " + "; ".join(failed))


def case_name(rel):
    """strings for test_strings.lua, lib_io for lib/test_io.lua."""
    return re.sub(r"(^|/)test_", r"\1", rel[:-len(".lua")]).replace("/", "_")


SCRIPTS = sorted(os.path.relpath(p, LUA_DIR) for p in
                 glob.glob(os.path.join(LUA_DIR, "test_*.lua")) +
                 glob.glob(os.path.join(LUA_DIR, "lib", "*.lua")) +
                 glob.glob(os.path.join(LUA_DIR, "modules", "*.lua")))
for script in SCRIPTS:
    harness.case(lambda _, elf, rel=script: run_on_board(elf, rel), name=case_name(script), on=("qemu",))


if __name__ == "__main__":
    harness.main()
