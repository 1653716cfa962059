#!/usr/bin/python3
"""The compiler against the engine as the oracle:
  - every test script of the engine, the libraries and the modules, the fuzz
    seeds and the ROM scripts, compiled by the compiler driver kvc (the
    engine's core and chunk writer) and run as precompiled chunks, must pass
    as they do from source;
  - the programs in cases/ must print what is kept in cases/NAME.out;
    generated and random programs must print the same as chunks as from
    source;
  - bad sources must fail with the message, position and "near" token kept
    in syntax_errors.json;
  - the code of some sources must have the shapes the execution loop, the
    debug interface and the limits rely on;
  - compiling must free everything, also when any allocation fails.
usage: run_oracle.py SRC_DIR BUILD_DIR [--record]
--record writes the kept outputs again from the engine's own compile of the
sources (only right when that compiler is trusted); a .out may be corrected
by hand where a recorded output was wrong (see cases/or_constants_in_loops.lua)."""
import json, os, shutil, subprocess, sys, tempfile

SRC, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
RECORD = "--record" in sys.argv
ARGS = [a for a in sys.argv[1:] if a != "--record"]
KVC = os.path.join(BUILD, "tests", "kvc")
HERE = os.path.join(SRC, "tests", "lua", "compiler")
DRV = os.path.join(BUILD, "tests", "luadrv")
KIVO = os.path.join(BUILD, "kivo")
TESTS = os.path.join(SRC, "tests", "lua")
failures = []


def run(cmd, cwd=None, env=None, timeout=120):
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run(cmd, cwd=cwd, env=e, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def compile_to(src_path, out_path, name):
    rc, out, err = run([KVC, "-name", name, "-o", out_path, src_path])
    if rc != 0:
        failures.append("compile %s: %s%s" % (src_path, out, err))
        return False
    return True


work = tempfile.mkdtemp(prefix="kvc_")
try:
    # 1. the engine's scripts, as chunks named like their sources ("helpers"
    # too: the loader tells a chunk from source by its first byte)
    eng = os.path.join(work, "engine")
    os.makedirs(eng)
    for f in sorted(os.listdir(TESTS)):
        if f.endswith(".lua"):
            compile_to(os.path.join(TESTS, f), os.path.join(eng, f), "@" + f)
    for f in sorted(os.listdir(eng)):
        if f.startswith("test_"):
            for flags in ([], ["-egc"]):
                rc, out, err = run([DRV] + flags + [f], cwd=eng, env={"LUA_PATH": "./?.lua"})
                if rc != 0:
                    failures.append("engine script %s %s: %s%s" % (f, flags, out[-400:], err[-400:]))

    # 2. library and module scripts through the whole system, in a mirror of
    # the tree (they find helpers.lua next to their folder)
    tree = os.path.join(work, "tree")
    for sub in ("lib", "modules"):
        os.makedirs(os.path.join(tree, sub))
        for f in sorted(os.listdir(os.path.join(TESTS, sub))):
            if not f.endswith(".lua"):
                continue
            src = os.path.join(TESTS, sub, f)
            dst = os.path.join(tree, sub, f)
            if not compile_to(src, dst, "@" + src):
                continue
    compile_to(os.path.join(TESTS, "helpers.lua"), os.path.join(tree, "helpers.lua"), "@helpers.lua")
    for sub in ("lib", "modules"):
        for f in sorted(os.listdir(os.path.join(tree, sub))):
            scratch = os.path.join(work, "scratch_" + f)
            os.makedirs(scratch)
            rc, out, err = run([KIVO, "--semi", "/", "--lua", os.path.join(tree, sub, f), "/semi" + scratch])
            if rc != 0 or "ok" not in out:
                failures.append("library script %s: rc %d %s%s" % (f, rc, out[-400:], err[-400:]))

    # 3. programs whose output must match the host compiler's
    progs = []
    cases = os.path.join(SRC, "tests", "lua", "compiler", "cases")
    for f in sorted(os.listdir(cases)):
        if f.endswith(".lua"):
            progs.append((f, open(os.path.join(cases, f), "rb").read()))
    for f in sorted(os.listdir(os.path.join(SRC, "tests", "fuzz", "seeds"))):
        progs.append(("seed " + f, open(os.path.join(SRC, "tests", "fuzz", "seeds", f), "rb").read()))
    # generated: a constructor past the 511th SETLIST block, a long sum,
    # a long data table, deep but legal nesting, many constants
    items = ",".join(str(i) for i in range(1, 26001))
    progs.append(("big constructor", ("local t = {%s} print(#t, t[25551], t[26000])" % items).encode()))
    progs.append(("open constructor", ("local function f() return 1, 2, 3 end local t = {%s, f()} print(#t, t[25553])" % items).encode()))
    progs.append(("long sum", ("local x = 1 print(" + " + ".join(["x"] * 1000) + ")").encode()))
    rows = ",\n".join("{id = %d, name = 'n%d', [%d] = true}" % (i, i, i) for i in range(500))
    progs.append(("data table", ("local t = {%s} print(#t, t[500].name, t[1][0])" % rows).encode()))
    progs.append(("deep parens", ("print(" + "(" * 150 + "1" + ")" * 150 + ")").encode()))
    progs.append(("deep blocks", (("do " * 150) + "print('deep')" + (" end" * 150)).encode()))
    consts = "\n".join("k%d = %d + 0" % (i, i * 7 + 100000) for i in range(400))
    progs.append(("constants", (consts + "\nprint(k399, k0, k255 + k256)").encode()))
    for name, text in progs:
        # run from the work folder under a relative name, so messages are the same everywhere
        src = os.path.join(work, "prog.lua")
        open(src, "wb").write(text)
        rc1, want, werr = run([DRV, "prog.lua"], cwd=work)
        kept = os.path.join(cases, name[:-4] + ".out") if not name.startswith("seed ") and name.endswith(".lua") else None
        if kept and RECORD:
            open(kept, "w").write(want + werr)
        if kept and os.path.exists(kept):
            rc1, want, werr = 0, open(kept).read(), ""
        if not compile_to(src, os.path.join(work, "prog.lc"), "@prog.lua"):
            continue
        rc2, got, gerr = run([DRV, "prog.lc"], cwd=work)
        if kept:
            got, gerr, rc2 = got + gerr, "", 0
        if (rc1, want, werr) != (rc2, got, gerr):
            failures.append("program %s:\n--- host compiler\n%s%s\n--- this compiler\n%s%s" % (name, want, werr, got, gerr))

    # 3b. random programs: as chunks from the driver's compile they must
    # print what the engine prints compiling them itself (compiler, chunk
    # writer and reader together)
    sys.path.insert(0, HERE)
    import random_programs
    shown = 0
    for seed in range(1, 121):
        src = os.path.join(work, "rand.lua")
        open(src, "w").write(random_programs.program(seed))
        rc1, want, werr = run([DRV, "rand.lua"], cwd=work, timeout=60)
        if not compile_to(src, os.path.join(work, "rand.lc"), "@rand.lua"):
            continue
        rc2, got, gerr = run([DRV, "rand.lc"], cwd=work, timeout=60)
        if (rc1, want, werr) != (rc2, got, gerr) and shown < 3:
            shown += 1
            failures.append("random program %d (tests/lua/compiler/random_programs.py) prints differently" % seed)

    # 4. syntax errors: message, line and near token as the host compiler's
    bad = [
        "x = = 1", "x = 'abc", "x = 'ab\nc'", "x = [[abc", "--[[ open", "x = [==x", "x = '\\300'",
        "f(\n)\n(g)()", "break", "if x then", "while true do\n\nx = 1", "for i do end",
        "local function 1() end", "function f(a, 1) end", "x = }", "x", "x.y", "(x) = 1", "f() = 1",
        "return 1 x = 2", "x = 1 ~ 2", "x = \1", "a.b:c = 1", "x = {1, 2", "local a <const> = 1",
        "x = 3.14", "x = 1e3", "x = 0x", "x = 12abc", "x = .5", "x = 1..2",
        "x =", "if x then y = 1", "f(", "local t = {", "for i = 1, 2 do", "return return",
        "function f() return ... end", "x = ...", "local function f(...) return ... end x = arg",
        "repeat x = 1", "repeat local y until", "t = {[1] 2}", "t = {x = }", "a, b", "a, b() = 1",
        "x = function", "x = function(", "local", "local 1", "for 1", "for a, b", "for a = 1 do end",
        "if x y", "x = #", "x = not", "x = (1", "x = a[1", "x = a.1", "x = a:b", "x = a:b.c()",
        "::l::", "goto x", "x = 1 // 2", "x = 'a' 'b'", "f 'a' 'b' x", "\n\n\n  x = = 1",
        "x = [[\n\n\n", "x = \"a\\\nb", "x = '\\9999'", "-- c\n--[==[ x ]=] ]==] y", "#!", "x = 1\r\ny = = 2",
        "x = 1\n\ry = = 2", "local a, a = 1", "return;;", "do end end", "elseif", "until x",
        "x = {,}", "x = {;}", "x = {1,,2}", "print('a' .. )", "x = y z", "x.y.z",
        "x = [=[ ]==] ]=] y", "x = 'é' .. ~",
        "local " + ", ".join("v%d" % i for i in range(51)),
        "\n".join("local s%d" % i for i in range(51)),
        "local function f()\n" + "local " + ", ".join("v%d" % i for i in range(51)) + "\nend",
        "\n".join("local u%d = %d" % (i, i) for i in range(11)) + "\nlocal function f() return " + " + ".join("u%d" % i for i in range(11)) + " end",
        "local a = 1 local function f() local function g() return " + " + ".join("u%d" % i for i in range(12)) + " end end",
        "return " + "(" * 300 + "1" + ")" * 300, "do " * 300 + "end " * 300,
        "x = " + "-" * 300 + "1", "x = " + " .. ".join(["'a'"] * 300), "x = " + "{" * 300 + "}" * 300,
        "x = " + "f(" * 300 + ")" * 300, "x = " + "not " * 300 + "1",
        ", ".join("a%d" % i for i in range(205)) + " = 1",
        "local t = {} " + ", ".join("t.a%d" % i for i in range(100)) + " = 1",
        "f(" + "1, " * 300 + "1)", "local t = {" + "1, " * 300 + "}",
        "x = " + " + ".join("a%d" % i for i in range(300)),
        "local a " + "".join("a = a .. a%d " % i for i in range(10)) + " = ",
        "if x then\n" + "a = 1\n" * 140000 + "end", "while x do\n" + "a = 1\n" * 140000 + "end",
        "do local a end\n" * 32800, "local t = {" + ",".join(str(i) for i in range(262200)) + "}",
    ]
    msgscript = os.path.join(work, "msg.lua")
    open(msgscript, "w").write('local f = io.open(arg[1], "rb") local s = f:read("*a") f:close() '
                               'local fn, m = loadstring(s, "=src") print(m or "ok")\n')
    kept_path = os.path.join(HERE, "syntax_errors.json")
    kept = json.load(open(kept_path)) if os.path.exists(kept_path) and not RECORD else None
    recorded = []
    for i, text in enumerate(bad):
        src = os.path.join(work, "bad%d.lua" % i)
        open(src, "wb").write(text.encode("latin-1") if isinstance(text, str) else text)
        if kept is not None and i < len(kept):
            want = kept[i]
        else:
            rc, want, _ = run([DRV, msgscript, src])
        recorded.append(want)
        rc2, got, err = run([KVC, "-name", "=src", src])
        got = got if rc2 != 0 else "ok\n"
        if want != got:
            failures.append("error for %r:\n  host compiler: %s  this compiler: %s%s" % (text[:80], want, got, err))

    if RECORD:
        json.dump(recorded, open(kept_path, "w"), indent=0)

    # 5. code shapes the execution loop, the debug interface and the limits
    # rely on: (source, lines that must appear in this order, texts that must not)
    shapes = [
        ("return (f())", ["GETGLOBAL 0 0", "CALL 0 1 2", "RETURN 0 2 0"], ["TAILCALL"]),
        ("return f()", ["TAILCALL 0 1 0", "RETURN 0 0 0"], []),
        ("local t = {...}", ["NEWTABLE 0 1 0", "VARARG 1 0 0", "SETLIST 0 0 1"], []),
        ("local t = {" + "0," * 25600 + "}", ["SETLIST 0 50 511", "SETLIST 0 50 0", "WORD 512"], []),
        ("while x do local a; f = function() return a end; if y then break end end",
         ["CLOSE 0 0 0", "JMP", "CLOSE 0 0 0", "JMP"], []),
        ("repeat local a; f = function() return a end until g(a)",
         ["TEST", "JMP 0 2", "CLOSE 0 0 0", "JMP", "CLOSE 0 0 0"], []),
        ("local a; repeat local b; b = 1 until b", ["LOADNIL 1 1 0", "LOADK 1 0", "JMP 0 -4"], ["LOADNIL 0 1"]),
        ("local a, b; local c", ["RETURN 0 1 0"], ["LOADNIL"]),
        ("local t = {} t.x = 1 local y = t.x", ["SETTABLE 0 256 257", "GETTABLE 1 0 256"], []),
        ("local a = {} a = a.x + a.y", ["GETTABLE 1 0 256", "GETTABLE 2 0 257", "ADD 0 1 2"], []),
        ("local x = 1 + 2 + y", ["GETGLOBAL 0 0", "ADD 0 257 0"], []),
        ("local x = y + 1 + 2", ["ADD 0 0 257", "ADD 0 0 258"], []),
        ("local x = 1 / 0 local z = 2 % 0", ["DIV 0 257 256", "MOD 1 258 256"], []),
        ("local x = -2 ^ 2 local y = #'abc' local z = - -3", ["LOADK 0 0", "LOADK 1 1", "LEN 1 1 0", "LOADK 2 2"], []),
        ("local a, b = x, y a, b = b, a", ["MOVE 2 1 0", "MOVE 3 0 0", "MOVE 1 3 0", "MOVE 0 2 0"], []),
        ("local x = a and b", ["GETGLOBAL 0 0", "TEST 0 0 0", "JMP 0 1", "GETGLOBAL 0 1"], ["TESTSET"]),
        ("local y; local x = y or z", ["TESTSET 1 0 1", "JMP 0 1", "GETGLOBAL 1 0"], []),
        ("local x = a < b", ["LT 1 0 1", "JMP 0 1", "LOADBOOL 0 0 1", "LOADBOOL 0 1 0"], []),
        ("local o; o:m(1)", ["SELF 1 0 256", "LOADK 3 1", "CALL 1 3 1"], []),
        ("local function f(...) return arg end", ["function 1 1 params 0 vararg 7"], []),
        ("local function f(a, ...) return ... end", ["function 1 1 params 1 vararg 3", "VARARG 2 0 0", "RETURN 2 0 0"], []),
        ("local u function f() u = 1 end", ["CLOSURE 1 0", "MOVE 0 0 0", "SETGLOBAL 1 0"], []),
    ]
    for text, want, never in shapes:
        src = os.path.join(work, "shape.lua")
        open(src, "w").write(text)
        rc, listing, err = run([KVC, "-list", src])
        lines = [l.split(" ", 1)[1] if l[:1].isdigit() else l for l in listing.splitlines()]
        pos = 0
        for w in want:
            while pos < len(lines) and not lines[pos].startswith(w):
                pos += 1
            if pos == len(lines):
                failures.append("code of %r lacks %r in order:\n%s" % (text[:60], w, listing[:2000]))
                break
            pos += 1
        for n in never:
            if n in listing:
                failures.append("code of %r has %r:\n%s" % (text[:60], n, listing[:2000]))

    # 6. no leaks, also when any allocation of a compile fails
    for f in ("test_syntax.lua", "test_functions.lua"):
        rc, out, err = run([KVC, "-sweep", os.path.join(TESTS, f)], timeout=600)
        if rc != 0:
            failures.append("allocation failure sweep of %s: %s%s" % (f, out, err))
finally:
    shutil.rmtree(work)

for f in failures:
    print("FAIL", f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
