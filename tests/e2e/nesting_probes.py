"""Recursion through each construct that nests native calls, typed at the
Lua prompt of a freshly booted build: how deep it gets before it stops,
and with which message. Shared by the e2e check (tests/e2e) and the
benchmark that prints the table (bench/nesting.py).

Every probe counts its level in the global d and stops by itself at CAP
levels, so a construct that the native-call limit does not count ends at
the cap instead of running into the call-record limit or the heap. The
prelude names S for setmetatable and C for coroutine, T for table (the lines stay
within the prompt's 128 bytes); the last line prints "D=<deepest level> M=<message>"; the message is the
error that ended the recursion (or "cap")."""
import re

import harness

CAP = 250

# name, minimum level on every build, lines typed at the prompt (each
# within the prompt's 128 bytes). Every probe leaves its message in m.
PROBES = [
    ("pcall", 190, [
        "function f(n) d=n if n>=%d then return end" % CAP +
        " local ok,e=pcall(f,n+1) if not ok then m=e end end",
        "f(1)",
    ]),
    ("xpcall", 190, [
        "function h(e) return e end",
        "function f(n) d=n if n>=%d then return end" % CAP +
        " local ok,e=xpcall(function() f(n+1) end,h) if not ok then m=e end end",
        "f(1)",
    ]),
    ("coroutine.resume", 190, [
        "function c(n) d=n if n>=%d then return end" % CAP +
        " local ok,e=C.resume(C.create(c),n+1) if not ok then m=e end end",
        "c(1)",
    ]),
    ("coroutine.wrap", 190, [
        "function w(n) d=n if n<%d then C.wrap(w)(n+1) end end" % CAP,
        "local ok,e=pcall(w,1) if not ok then m=e end",
    ]),
    ("__index", 190, [
        "mt={} mt.__index=function(t,k) d=k if k>=%d then return 0 end" % CAP +
        " return S({},mt)[k+1] end",
        "local ok,e=pcall(function() return S({},mt)[1] end) if not ok then m=e end",
    ]),
    ("__newindex", 190, [
        "mt={} mt.__newindex=function(t,k,v) d=k if k<%d then" % CAP +
        " S({},mt)[k+1]=v end end",
        "local ok,e=pcall(function() S({},mt)[1]=0 end) if not ok then m=e end",
    ]),
    ("__call", 190, [
        "mt={} mt.__call=function(s,n) d=n if n>=%d then return 0 end" % CAP +
        " local r=s(n+1) return r end",
        "local ok,e=pcall(S({},mt),1) if not ok then m=e end",
    ]),
    ("__add", 190, [
        "mt={} mt.__add=function(a,n) d=n if n>=%d then return 0 end" % CAP +
        " local r=S({},mt)+(n+1) return r end",
        "local ok,e=pcall(function() return S({},mt)+1 end) if not ok then m=e end",
    ]),
    ("__lt", 190, [
        "mt={} mt.__lt=function(a,b) d=d+1 if d>=%d then return true end" % CAP +
        " local r=S({},mt)<b return r end",
        "local ok,e=pcall(function() return S({},mt)<S({},mt) end)" +
        " if not ok then m=e end",
    ]),
    ("__concat", 190, [
        "mt={} mt.__concat=function(a,n) d=n if n>=%d then return '' end" % CAP +
        " local r=S({},mt)..(n+1) return r end",
        "local ok,e=pcall(function() return S({},mt)..1 end) if not ok then m=e end",
    ]),
    ("__tostring", 190, [
        "mt={} mt.__tostring=function(t) d=d+1 if d>=%d then return '' end" % CAP +
        " local r=tostring(S({},mt)) return r end",
        "local ok,e=pcall(tostring,S({},mt)) if not ok then m=e end",
    ]),
    ("string.gsub", 190, [
        "function g(s) d=d+1 if d>=%d then return '' end" % CAP +
        " local r=string.gsub(s,'.',g) return r end",
        "local ok,e=pcall(g,'a') if not ok then m=e end",
    ]),
    ("string.gmatch", 190, [
        "function g(s) d=d+1 if d>=%d then return end" % CAP +
        " for c in string.gmatch(s,'.') do g(c) end end",
        "local ok,e=pcall(g,'a') if not ok then m=e end",
    ]),
    ("for iterator", 190, [
        "function it(s, n) if n then return end d=d+1 if d>=%d then return end" % CAP +
        " for x in it, nil, nil do end end",
        "local ok,e=pcall(function() for x in it,nil,nil do end end) if not ok then m=e end",
    ]),
    ("table.sort", 190, [
        "function s(n) d=n if n>=%d then return end local o=1" % CAP +
        " T.sort({2,1},function(a,b) if o then o=nil s(n+1) end return a<b end) end",
        "local ok,e=pcall(s,1) if not ok then m=e end",
    ]),
]

PRELUDE = "d=0 m='cap' S=setmetatable C=coroutine T=table"
RESULT = rb"D=(\d+) M=([^\r\n]*)"


def line_out(child, line):
    child.send(line.encode() + b"\r")
    child.expect(rb"\n> ", timeout=120)
    return child.before


def run_probe(target, path, lines):
    """(deepest level, message) of one probe in a fresh boot."""
    child = harness.boot(target, path, timeout=120)
    with harness.session(target, child):
        child.expect(rb"\n> ")
        for line in [PRELUDE] + lines:
            assert len(line) < 128, line
            line_out(child, line)
        out = line_out(child, "io.write('D=',d,' M=',tostring(m),'\\n')")
        found = re.search(RESULT, out.replace(b"\r", b"").split(b"\n", 1)[-1])
        if not found:
            harness.fail("%s: no result: %r" % (target, out[-300:]))
        if b"\n2\n" not in line_out(child, "print(1 + 1)").replace(b"\r", b"") + b"\n":
            harness.fail("%s: no answer after the probe" % target)
        return int(found.group(1)), found.group(2).decode(errors="replace")
