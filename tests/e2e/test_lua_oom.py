"""Running the heap out at the prompt of the emulated board never wedges it:
after a program fills memory with strings, tables or closures (caught by
pcall, or ending the line in the memory error), the next line compiles and
runs, and a full collection gives the memory back."""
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


def typed(child, line, timeout=30):
    """Sends a line and returns what it printed, line ends as LF."""
    child.send(line + b"\r")
    child.expect(rb"\r*\n> ", timeout=timeout)
    out = child.before.split(b"\n", 1)[1] + b"\n" if b"\n" in child.before else b""
    return re.sub(rb"\r+\n", b"\n", out)


def count(child):
    # the string table gives back half its slots per cycle
    out = typed(child, b"for i = 1, 4 do collectgarbage() end print(collectgarbage('count'))")
    m = re.search(rb"(\d+)\n$", out)
    if not m:
        harness.fail("count: %r" % out)
    return int(m.group(1))


def check(elf):
    child = harness.boot("qemu", elf, timeout=60)
    with harness.session("qemu", child):
        child.expect_exact(b"> ")
        base = count(child)
        for item, caught in CASES:
            prog = FILL % item
            if caught:
                prog = b"print(pcall(function() " + prog + b" end))"
            out = typed(child, prog, timeout=300)
            if not out.endswith(b"not enough memory\n"):
                harness.fail("%r: %r" % (prog, out))
            for line, want in [(b"print(1)", b"1\n"), (b"x = {} print(#x)", b"0\n")]:
                got = typed(child, line)
                if got != want:
                    harness.fail("after %r, %r printed %r" % (item, line, got))
            now = count(child)
            if now > base + 1024:
                harness.fail("after %r: %d bytes held, %d before" % (item, now, base))


def main():
    ran = False
    for target, path in harness.targets():
        if target == "qemu":
            check(path)
            ran = True
            print("ok", target)
    if not ran:
        sys.exit(harness.SKIP)


main()
