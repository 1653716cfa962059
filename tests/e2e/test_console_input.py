"""The console as a user at the Lua prompt meets it, on every build: lines
pasted in one go, keys that send unknown escape sequences, redraws with an
empty prompt, cursor moves far off the screen, recall of a long statement of
several lines, a refused seek on "/rom"; and, on the host, a Lua front-end
whose input ends."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pexpect  # noqa: E402

LUA_PROMPT = b"\n> "
LONG_A = "a" * 60
LONG_B = "b" * 60

# (case, what is typed in one write, what the console must show after it)
CASES = [
    # The byte after the line io.read() took must reach the line editor.
    ("byte_after_io_read", b"x=io.read()\rhello\rprint('got', x)\r", b"got\thello"),
    # A pasted block of 62 lines (about 800 bytes) arrives whole.
    ("pasted_block", b"x=0\r" + b"".join(b"x = x + %d\r" % i for i in range(1, 61)) + b"print('total', x)\r",
     b"total\t1830"),
    # The same block typed while the board is busy with a loop: the receiver
    # holds the line instead of dropping what its buffer cannot take.
    ("pasted_while_busy", b"for i = 1, 400000 do end\rx=0\r" + b"".join(b"x = x + %d\r" % i for i in range(1, 61)) +
     b"print('total', x)\r", b"total\t1830"),
    # F5 and ESC [ 7 ~ are consumed whole: no "~" is left as typed input.
    ("unknown_keys_consumed", b"\x1b[15~\x1b[7~print('k'..1)\r", b"k1"),
    # Clamped to the screen, the sequence stays whole and "after" follows it.
    ("cursor_clamped", b"term.moveto(2147483647, -5) print('after')\r", b"\x1b[0;80Hafter"),
    ("rom_seek_refused", b"print(io.open('/rom/hello.lua'):seek('set', 1000))\r", b"nil\tInvalid argument\t22"),
]


def at_prompt(child):
    child.expect(rb"\r+\n> ")


def typed_case(typed, want):
    def run(target, path):
        child = booted(target, path)
        child.send(typed)
        try:
            child.expect_exact(want, timeout=10)
        except pexpect.TIMEOUT:
            harness.fail("%s: typed %r, want %r, got %r" % (target, typed, want, child.before))
        at_prompt(child)
    return run


def booted(target, path):
    child = harness.boot(target, path)
    at_prompt(child)
    return child


for name, typed, want in CASES:
    harness.case(typed_case(typed, want), name=name)


@harness.case
def check_empty_prompt(target, path):
    child = booted(target, path)
    # Home with an empty prompt puts the cursor on column 0: no "move right
    # by 0", which terminals take as one column.
    child.send(b"_PROMPT=''\r")
    child.expect(rb"_PROMPT=''\r+\n")
    child.send(b"ab\x1b[1~")
    child.expect_exact(b"\x1b[0Gab\x1b[0K\x1b[0G")
    child.send(b"\x15_PROMPT=nil\r")  # Ctrl+U, then back to "> "
    at_prompt(child)
    if b"\x1b[0C" in child.before:
        harness.fail("%s: zero cursor move sent: %r" % (target, child.before))


@harness.case
def check_long_recall(target, path):
    child = booted(target, path)
    # 4 lines, 146 characters in all: more than the prompt's 127 fit.
    lines = ["for i=1,1 do", "  print('%s')" % LONG_A, "  print('%s')" % LONG_B, "end"]
    for line in lines:
        child.send(line.encode() + b"\r")
        child.expect(rb"\r+\n>>? ")
    child.send(b"\x1b[A")
    # The recalled first part ends at a line end, drawn as one column, so the
    # cursor sent after it is where the text ends.
    child.expect_exact(b"\x1b[0K\x1b[0G\x1b[79C")
    shown = child.before
    if b"\n" in shown[shown.rfind(b"\x1b[0G> "):]:
        harness.fail("%s: a raw line end in the redraw: %r" % (target, shown))
    child.send(b"\r")
    # The rest of the statement comes back on the continuation line.
    child.expect_exact(b">>   print('%s')" % LONG_B.encode())
    child.send(b"\r")
    try:
        child.expect(b"\n%s\r+\n%s" % (LONG_A.encode(), LONG_B.encode()), timeout=10)
    except pexpect.TIMEOUT:
        harness.fail("%s: recalled statement did not run whole: %r" % (target, child.before))
    at_prompt(child)


@harness.case(on=("host",))
def check_host_input_ends(_, kivo):
    cases = [
        (["--lua", "-"], b"print(1+1)\n", b"2\n"),
        (["--lua", "-e", "print(io.read())"], None, b"nil\n"),
    ]
    for args, given, want in cases:
        try:
            r = subprocess.run([kivo, *args], input=given, stdin=None if given else subprocess.DEVNULL,
                               capture_output=True, timeout=10)
        except subprocess.TimeoutExpired:
            harness.fail("kivo %s does not end when its input ends" % " ".join(args))
        if r.returncode != 0 or not r.stdout.replace(b"\r", b"").endswith(want):
            harness.fail("kivo %s: rc %d, output %r" % (" ".join(args), r.returncode, r.stdout))


if __name__ == "__main__":
    harness.main()
