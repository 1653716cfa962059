"""The system as a user without peripherals meets it, on the host program
and on the qemu image: the shell's `lua` command with a chunk and with a ROM
script, programs received over XMODEM running in a state of their own,
precompiled chunks from the host's chunk compiler run from "/semi" and
through `require`, and the chunk header string.dump writes on each build."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pexpect  # noqa: E402

SX = harness.SX
SHELL = b"Kivo# "
BUILD = os.environ.get("KIVO_BUILD", ".")
KIVOC = os.path.join(BUILD, "kivoc")

RECEIVED = b"received_global = 41\nprint('received ran', received_global + 1)\n"
BROKEN = b"print('never'\n"
MODULE = b"local M = {}\nfunction M.twice(x) return x * 2 end\nreturn M\n"
PROGRAM = (b"local t = {}\nfor i = 1, 5 do t[#t + 1] = i * i end\n"
           b"print('chunk ran', table.concat(t, ','), ...)\n")
# Finds the module only as a precompiled chunk in the directory of the test.
REQUIRER = (b"package.path = '/semi/%s/?.lc'\nlocal m = require('mod')\n"
            b"print('required', m.twice(21), package.loaded.mod == m)\n")


def shell(child, line, want, what):
    """Types a shell line; checks that the line `want` comes before the next
    prompt (the builds end lines with CR LF or CR CR LF)."""
    child.send(line + b"\r")
    try:
        child.expect(re.escape(want) + rb"\r*\n")
        before = child.before
        child.expect_exact(SHELL)
    except pexpect.TIMEOUT:
        harness.fail("%s: no %r: %r" % (what, want, child.before))
    return before


def to_shell(child):
    child.expect(rb"\r+\n> ")
    child.send(b"\x1a")
    child.expect_exact(SHELL)


def kivoc(*args):
    r = subprocess.run([KIVOC, *args], capture_output=True, timeout=30)
    if r.returncode != 0:
        harness.fail("kivoc %r: %r" % (args, r.stderr))


def workdir():
    """The case's files, in a folder that both builds see under "/semi"
    (the build directory: the host program's default, qemu's working
    directory in the harness); names stay short, as a shell line holds 50
    characters. Returns the folder and its name."""
    if not os.access(KIVOC, os.X_OK):
        harness.skip("no " + KIVOC)
    work = harness.scratch(dir=BUILD, prefix="ls_")
    sub = os.path.basename(work).encode()
    files = {"received.lua": RECEIVED, "broken.lua": BROKEN, "mod.lua": MODULE,
             "prog.lua": PROGRAM,
             "dump.lua": b"print(string.dump(function() end):byte(1, 12))\n", "req.lua": REQUIRER % sub}
    for name, data in files.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    for name in ("mod", "prog", "req"):
        kivoc("-o", os.path.join(work, name + ".lc"), os.path.join(work, name + ".lua"))
    return work, sub


def at_shell(target, path):
    child = harness.boot(target, path, timeout=60)
    to_shell(child)
    return child


@harness.case
def board_name(target, path):
    shell(at_shell(target, path), b'lua -e "print(pd.board())"', b"STM3210E-EVAL", target + " pd.board")


@harness.case
def rom_program(target, path):
    out = shell(at_shell(target, path), b"lua /rom/bisect.lua", b"14 steps, root 1.3247, error 0.0001",
                target + " bisect")
    if b"step 1\t1.0000\t2.0000" not in out or b"step 14\t1.3247\t1.3248" not in out:
        harness.fail("%s: bisect steps missing: %r" % (target, out))


@harness.case
def chunk_header(target, path):
    _, sub = workdir()
    shell(at_shell(target, path), b"lua /semi/%s/dump.lua" % sub,
          b"27\t76\t117\t97\t81\t0\t1\t4\t4\t4\t4\t1", target + " dump header")


@harness.case
def chunk_script_with_arguments(target, path):
    _, sub = workdir()
    shell(at_shell(target, path), b"lua /semi/%s/prog.lc a b" % sub, b"chunk ran\t1,4,9,16,25\ta\tb",
          target + " .lc script")


@harness.case
def require_finds_a_chunk(target, path):
    _, sub = workdir()
    shell(at_shell(target, path), b"lua /semi/%s/req.lc" % sub, b"required\t42\ttrue", target + " require .lc")


def received(target, path):
    if not os.access(SX, os.X_OK):
        harness.skip("no " + SX)
    work, _ = workdir()
    return work, at_shell(target, path)


@harness.case
def received_program_leaves_no_state(target, path):
    work, child = received(target, path)
    harness.xmodem_send(child, os.path.join(work, "received.lua"), len(RECEIVED))
    child.expect(rb"received ran\t42\r*\n")
    child.expect_exact(SHELL)
    # a new Lua prompt has no trace of it
    child.send(b"lua\r")
    child.expect(rb"\n> ")
    child.send(b"=received_global\r")
    child.expect(rb"=received_global\r*\n(.*)\r*\n> ")
    if child.match.group(1).strip() != b"nil":
        harness.fail("%s: global of the received program survived: %r" % (target, child.match.group(1)))
    child.send(b"\x1a")
    child.expect_exact(SHELL)
    shell(child, b'lua -e "print(1 + 1)"', b"2", target + " shell after recv")


@harness.case
def broken_received_program_refused(target, path):
    work, child = received(target, path)
    harness.xmodem_send(child, os.path.join(work, "broken.lua"), len(BROKEN))
    child.expect_exact(b"Error: [string \"xmodem\"]:2: ')' expected (to close '(' at line 1) near '<eof>'")
    child.expect_exact(SHELL)
    if b"never" in child.before:
        harness.fail("%s: the broken program ran" % target)
    shell(child, b'lua -e "print(1 + 1)"', b"2", target + " shell after recv")


@harness.case(on=("host",))
def host_lua_runs_a_chunk(_, kivo):
    """The stand-alone interpreter of the host program runs a chunk from
    /semi."""
    _, sub = workdir()
    r = subprocess.run([kivo, "--lua", "/semi/%s/prog.lc" % sub.decode(), "x"],
                       capture_output=True, timeout=30, cwd=BUILD)
    if r.returncode != 0 or r.stdout.replace(b"\r\n", b"\n") != b"chunk ran\t1,4,9,16,25\tx\n":
        harness.fail("kivo --lua prog.lc: %d %r %r" % (r.returncode, r.stdout, r.stderr))


if __name__ == "__main__":
    harness.main()
