"""Nesting on the C stack ends in an ordinary Lua error, never a fault: deep
recursion through pcall, __index functions, gsub callbacks, __tostring and
coroutine resumes, and source nested beyond the syntax-level limit, each
typed at the Lua prompt of the host program and of the qemu image (whose C
stack is 8 KB); the prompt answers after every one."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pexpect  # noqa: E402

ANSI = re.compile(rb"\x1b\[[0-9;]*[A-Za-z]")

# (case, setup line or None, line to run, a pattern its output must match)
CASES = [
    ("pcall_recursion", "function f(n) return pcall(f, n + 1) end", "print(select('#', f(1)) > 3)", rb"true"),
    ("index_functions", "mt = {} mt.__index = function(t, k) return setmetatable({}, mt)[k] end",
     "print(pcall(function() return setmetatable({}, mt).x end))", rb"false\s+.*C stack overflow"),
    ("gsub_callbacks", None, "function g(s) return (string.gsub(s, '.', g)) end print(pcall(g, 'ab'))",
     rb"false\s+.*C stack overflow"),
    ("tostring_metamethods", "m2 = {} m2.__tostring = function(t) return tostring(setmetatable({}, m2)) end",
     "print(pcall(tostring, setmetatable({}, m2)))", rb"false\s+.*C stack overflow"),
    ("coroutine_resumes", None, "function c() return coroutine.resume(coroutine.create(c)) end print(c())",
     rb"false\s+.*C stack overflow"),
    ("syntax_levels", None, "print(loadstring(string.rep('(', 300) .. '1' .. string.rep(')', 300)))",
     rb"chunk has too many syntax levels"),
]


def line_out(child, line):
    child.send(line.encode() + b"\r")
    child.expect(rb"\n> ", timeout=60)
    return ANSI.sub(b"", child.before).replace(b"\r", b"")


def check(target, path, setup, line, want):
    child = harness.boot(target, path, timeout=60)
    try:
        child.expect(rb"\n> ")
        if setup:
            line_out(child, setup)
        out = line_out(child, line)
        if not re.search(want, out):
            harness.fail("%s: %s: %r" % (target, line, out[-300:]))
        # the prompt still answers
        if b"\n2\n" not in line_out(child, "print(1 + 1)") + b"\n":
            harness.fail("%s: no answer after %s" % (target, line))
    except pexpect.TIMEOUT:
        harness.fail("%s: timed out: %r" % (target, child.before[-300:]))
    except pexpect.EOF:
        harness.fail("%s: the program ended: %r" % (target, child.before[-300:]))
    finally:
        harness.stop(child)


for name, setup, line, want in CASES:
    harness.case(lambda target, path, s=setup, l=line, w=want: check(target, path, s, l, w), name=name)


if __name__ == "__main__":
    harness.main()
