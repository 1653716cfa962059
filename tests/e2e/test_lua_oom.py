"""Running the heap out at the prompt never wedges the board.

Garbage: after a program fills memory with strings, tables or closures that
it drops (caught by pcall, or ending the line in the memory error), the next
line compiles and runs, and a full collection gives the memory back.

Kept data: a line that fills memory through a global keeps it all reachable,
so no collection helps; the prompt's reserve still compiles and runs
`t = nil`, then `collectgarbage()` and a print, and the memory comes back.
The same fill typed again at once fails at once: the reserve is never the
program's. Both for the heap of the emulated board and for the memory limit
of kivo.egc_setup (which the host shows as well)."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

FILL = b"local t = {} for i = 1, 1000000000 do t[i] = %s end"
# (what each item is, whether pcall catches the memory error)
CASES = [
    (b"('x'):rep(20) .. i", True),
    (b"{i, i}", True),
    (b"function() return i end", True),
    (b"('y'):rep(30) .. i", False),
]
# Data kept through the global t: strings, a table of tables, closures, and
# a chain of tables, which fills the heap to its last bytes.
KEPT = [
    b"t = {} for i = 1, 1000000000 do t[i] = ('x'):rep(20) .. i end",
    b"t = {} for i = 1, 1000000000 do t[i] = {i, i} end",
    b"t = {} for i = 1, 1000000000 do t[i] = function() return i end end",
    b"for i = 1, 1000000000 do t = {t} end",
]
LIMIT_ON = b"kivo.egc_setup(kivo.EGC_ON_MEM_LIMIT, 60000)"
LIMIT_OFF = b"kivo.egc_setup(kivo.EGC_ON_ALLOC_FAILURE, 0)"


def typed(child, line, timeout=30):
    """Sends a line and returns what it printed, line ends as LF."""
    child.send(line + b"\r")
    child.expect(rb"\r*\n> ", timeout=timeout)
    out = child.before.split(b"\n", 1)[1] + b"\n" if b"\n" in child.before else b""
    return re.sub(rb"\r+\n", b"\n", out)


def expect_lines(child, what, pairs):
    for line, want in pairs:
        got = typed(child, line)
        if got != want:
            harness.fail("after %r, %r printed %r" % (what, line, got))


def count(child):
    # the string table gives back half its slots per cycle
    out = typed(child, b"for i = 1, 4 do collectgarbage() end print(collectgarbage('count'))")
    m = re.search(rb"(\d+)\n$", out)
    if not m:
        harness.fail("count: %r" % out)
    return int(m.group(1))


def out_of_memory(child, prog):
    out = typed(child, prog, timeout=300)
    if not out.endswith(b"not enough memory\n"):
        harness.fail("%r: %r" % (prog, out))


def check_kept(child, base, fills, setup=None):
    for prog in fills:
        if setup:
            expect_lines(child, prog, [(setup, b"")])
        out_of_memory(child, prog)
        out_of_memory(child, prog)
        if setup:
            expect_lines(child, prog, [(LIMIT_OFF, b"")])
        expect_lines(child, prog, [(b"t = nil", b""), (b"collectgarbage()", b""),
                                   (b"print('back', #{1, 2, 3})", b"back\t3\n")])
        now = count(child)
        if now > base + 1024:
            harness.fail("after %r: %d bytes held, %d before" % (prog, now, base))


def check(target, path):
    child = harness.boot(target, path, timeout=60)
    with harness.session(target, child):
        child.expect_exact(b"> ")
        base = count(child)
        if target == "qemu":
            for item, caught in CASES:
                prog = FILL % item
                if caught:
                    prog = b"print(pcall(function() " + prog + b" end))"
                out_of_memory(child, prog)
                expect_lines(child, item, [(b"print(1)", b"1\n"), (b"x = {} print(#x)", b"0\n")])
                now = count(child)
                if now > base + 1024:
                    harness.fail("after %r: %d bytes held, %d before" % (item, now, base))
            check_kept(child, base, KEPT)
        check_kept(child, base, KEPT[1:], setup=LIMIT_ON)


def main():
    for target, path in harness.targets():
        check(target, path)
        print("ok", target)


main()
