"""The shell's commands on the console of every build: each command line and
exactly what it prints before the next "Kivo# " prompt."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pexpect  # noqa: E402

PROMPT = b"Kivo# "

HELP = b"""Shell commands:
  exit        - exit from this shell
  help        - print this help
  ls or dir   - lists filesystems files and sizes
  cat or type - lists file contents
  lua [args]  - run Lua with the given arguments
  recv [path] - receive a file via XMODEM and execute it (or save it)
  ver         - print Kivo version
"""
INVALID = b"Invalid command, type 'help' for help\n"


def rom_listing():
    romfs = os.path.join(os.environ["KIVO_SRC"], "romfs")
    out = b"\n/rom"
    total = 0
    for name in sorted(os.listdir(romfs)):
        size = os.path.getsize(os.path.join(romfs, name))
        out += b"\n" + name.encode().ljust(31) + b"%d bytes" % size
        total += size
    return out + b"\n\nTotal on /rom: %d bytes\n" % total


def hello():
    with open(os.path.join(os.environ["KIVO_SRC"], "romfs", "hello.lua"), "rb") as f:
        return f.read()


def web_notice():
    with open(os.path.join(os.environ["KIVO_SRC"], "src", "include", "version.h"), "rb") as f:
        for l in f:
            if l.startswith(b"#define KIVO_WEB_NOTICE"):
                return l.split(b'"')[1]
    harness.fail("no KIVO_WEB_NOTICE in version.h")


def lf(data):
    return re.sub(rb"\r+\n", b"\n", data)


def run(child, line):
    """Types a command line; returns what came between its echo and the
    next prompt, with line ends as LF (the console sends CR LF; a pty in
    between may add a CR of its own)."""
    child.send(line + b"\r")
    child.expect_exact(PROMPT)
    out = lf(child.before)
    if not out.startswith(line + b"\n"):
        harness.fail("%r: echo missing in %r" % (line, out))
    return out[len(line) + 1:]


def to_shell(child):
    child.expect_exact(b"Press CTRL+Z to exit Lua")
    child.expect(rb"\n> ")
    child.send(b"\x1a")
    child.expect_exact(PROMPT)


def check_lua_ran(line, out):
    if not out.startswith(b"Press CTRL+Z to exit Lua\n"):
        harness.fail("%r did not run Lua: %r" % (line, out))


def at_shell(target, path):
    child = harness.boot(target, path)
    child.expect_exact(b"\nKivo trunk pos0.7")
    to_shell(child)
    return child


def exact_commands():
    return [
        (b"help", HELP),
        (b"ver", b"Kivo version trunk pos0.7\n" + web_notice() + b"\n"),
        (b"   ", b""),
        (b"lua 'x", b"Invalid quoted string\n"),
        (b"lua 1 2 3 4 5 6 7 8 9", b"Too many arguments to 'lua' (maxim 8)\n"),
        (b"cat", b"Usage: cat (or type) <filename1> [<filename2> ...]\n"),
        (b"cat /rom/hello.lua /rom/nope.lua", hello() + b"File /rom/nope.lua not found\n"),
        (b"TYPE  /ROM/hello.lua", hello()),
        (b"bogus", INVALID),
        (b"lsx", INVALID),
    ]


@harness.case
def commands_print_exactly(target, path):
    """Each command's output, exactly (a table: one boot for all)."""
    child = at_shell(target, path)
    for line, want in exact_commands():
        got = run(child, line)
        if got != want:
            harness.fail("%s: %r printed %r, expected %r" % (target, line, got, want))


@harness.case
def listings(target, path):
    """File system listings, whatever the command's case and blanks."""
    child = at_shell(target, path)
    listing = rom_listing()
    for line in (b"ls", b"LS", b"Dir", b"   ls    "):
        got = run(child, line)
        if not got.startswith(listing) or not got.endswith(b"\n"):
            harness.fail("%s: %r listed %r, expected %r first" % (target, line, got, listing))


@harness.case
def lua_with_arguments(target, path):
    """Eight arguments are fine, quotes keep their spaces."""
    child = at_shell(target, path)
    for line in (b"lua 1 2 3 4 5 6 7 8", b"lua -e \"print('a b')\""):
        got = run(child, line)
        check_lua_ran(line, got)
        if line.startswith(b"lua -e") and b"\na b\n" not in got:
            harness.fail("%s: %r printed %r" % (target, line, got))


@harness.case
def history_recall(target, path):
    """The arrow key recalls the last line, redrawn after the prompt, and
    it runs again."""
    child = at_shell(target, path)
    run(child, b"ver")
    child.send(b"\x1b[A\r")
    child.expect_exact(b"\x1b[0G" + PROMPT + b"ver\x1b[0K")
    child.expect_exact(b"Kivo version trunk pos0.7")
    child.expect_exact(PROMPT)


@harness.case
def ctrl_z_at_the_prompt(target, path):
    """A line feed, then the prompt again."""
    child = at_shell(target, path)
    child.send(b"\x1a")
    child.expect_exact(PROMPT)
    if lf(child.before) != b"\n":
        harness.fail("%s: Ctrl+Z printed %r" % (target, child.before))


@harness.case
def exit_leaves_the_shell(target, path):
    """The host program ends; the board idles."""
    child = at_shell(target, path)
    child.send(b"exit\r")
    if target == "host":
        child.expect(pexpect.EOF, timeout=10)
    elif child.expect([PROMPT, pexpect.TIMEOUT], timeout=2) == 0:
        harness.fail("qemu: prompt after exit")


if __name__ == "__main__":
    harness.main()
