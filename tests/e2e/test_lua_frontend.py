"""The interpreter front-end: `kivo --lua ARGS` as the stand-alone
interpreter (options, arg, messages, exit status), and the interactive
prompt over the console of every build."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pexpect  # noqa: E402

BANNER = b"Lua 5.1.4"
USAGE = b"""usage: lua [options] [script [args]].
Available options are:
  -e stat  execute string 'stat'
  -l name  require library 'name'
  -m limit set memory limit. (units are in Kbytes)
  -i       enter interactive mode after executing 'script'
  -v       show version information
  --       stop handling options
  -        execute stdin and stop handling options
"""

SCRIPTS = {
    "args.lua": b"print('n', select('#', ...), ...)\n"
                b"for i = -3, 3 do io.write(i, '=', tostring(arg[i]), ' ') end\nprint()\n",
    "err.lua": b"local function f() error('bad thing') end\nf()\n",
    "lim.lua": b"print('limit', collectgarbage('getmemlimit'))\n",
}

# (words after --lua, output with LF line ends: exact bytes or a compiled
# pattern to search for, exit status)
CASES = [
    (["-e", "print(1+1)"], b"2\n", 0),
    (["-eprint(3)", "-e", "print(4)"], b"3\n4\n", 0),
    (["-e", "x = 5", "-e", "print(x * 2)"], b"10\n", 0),
    (["-l", "hello", "-e", "print(package.loaded.hello)"], b"Hello, World!\ntrue\n", 0),
    (["-lhello", "-v"], re.compile(rb"^" + re.escape(BANNER) + rb"[^\n]*\nHello, World!\n$"), 0),
    (["-m", "20", "-e", "print(collectgarbage('getmemlimit'))"], b"20\n", 0),
    (["-m30", "lim.lua"], b"limit\t30\n", 0),
    (["-m", "junk", "-e", "print(collectgarbage('getmemlimit'))"], b"0\n", 0),
    (["-v"], re.compile(re.escape(BANNER) + rb"[^\n]*\n$"), 0),
    (["-v", "-e", "print(1)"], re.compile(re.escape(BANNER) + rb"[^\n]*\n1\n$"), 0),
    (["args.lua", "a", "b"],
     b"n\t2\ta\tb\n-3=nil -2=nil -1=lua 0=/semi/args.lua 1=a 2=b 3=nil \n", 0),
    (["-e", "y=1", "args.lua", "z"],
     b"n\t1\tz\n-3=lua -2=-e -1=y=1 0=/semi/args.lua 1=z 2=nil 3=nil \n", 0),
    (["--", "args.lua", "-e"],
     b"n\t1\t-e\n-3=nil -2=lua -1=-- 0=/semi/args.lua 1=-e 2=nil 3=nil \n", 0),
    # errors: once, with the program name, a traceback, status 1
    (["-e", "error('boom')"],
     re.compile(rb"^lua: \(command line\):1: boom\nstack traceback:\n(\t[^\n]*\n)+$"), 1),
    (["err.lua"],
     re.compile(rb"^lua: /semi/err.lua:1: bad thing\nstack traceback:\n(\t[^\n]*\n)*\t/semi/err.lua:2: in main chunk\n"), 1),
    (["-e", "error({})"], b"lua: (error object is not a string)\n", 1),
    (["-e", "x = = 1"], re.compile(rb"^lua: \(command line\):1: unexpected symbol near '='\n$"), 1),
    (["-l", "nosuch"], re.compile(rb"^lua: module 'nosuch' not found:\n\tno field package.preload\['nosuch'\]\n"), 1),
    (["missing.lua"], b"lua: cannot open /semi/missing.lua: No such file or directory\n", 1),
    # an error stops before later options, the script and the prompt
    (["-e", "error('first')", "-e", "print('second')", "-i"], re.compile(re.escape(BANNER) + rb"[^\n]*\nlua: \(command line\):1: first\n(?:(?!second)[^>])*$"), 1),
    (["-e", "print(1)", "err.lua", "-e"], re.compile(rb"^1\nlua: /semi/err.lua:1: bad thing\n"), 1),
    # malformed option lists
    (["-m"], USAGE, 1),
    (["-e"], USAGE, 1),
    (["-l"], USAGE, 1),
    (["-x"], USAGE, 1),
    (["-iv"], USAGE, 1),
    (["-vx"], USAGE, 1),
    (["--x"], USAGE, 1),
    (["-e", "print(1)", "-q", "args.lua"], USAGE, 1),
]


def lf(data):
    return re.sub(rb"\r+\n", b"\n", data)


def spawn_lua(path, semi, words, env=None):
    return pexpect.spawn(path, ["--semi", semi, "--lua"] + words, timeout=20, encoding=None,
                         cwd=semi, env=env)


def finish(child):
    child.expect(pexpect.EOF)
    out = lf(child.before)
    child.close()
    return out, child.exitstatus


def check_case(path, semi, words, want, status):
    child = spawn_lua(path, semi, words)
    out, rc = finish(child)
    ok = out == want if isinstance(want, bytes) else want.search(out) is not None
    if not ok or rc != status:
        harness.fail("lua %r: status %r, output %r; wanted %r, status %d" % (words, rc, out, want, status))


def semi_folder():
    semi = harness.scratch(prefix="kivo_fe_")
    for name, text in SCRIPTS.items():
        with open(os.path.join(semi, name), "wb") as f:
            f.write(text)
    return semi


@harness.case(on=("host",))
def options(_, path):
    """Each command line of the table: its output and exit status."""
    semi = semi_folder()
    for words, want, status in CASES:
        check_case(path, semi, words, want, status)


@harness.case(on=("host",))
def interactive_after_a_chunk(_, path):
    """-i after a chunk: the banner, the chunk, then the prompt."""
    child = spawn_lua(path, semi_folder(), ["-e", "print('pre')", "-i"])
    child.expect_exact(b"> ")
    if not re.search(re.escape(BANNER) + rb"[^\n]*\r?\n+pre\r?\n$", child.before):
        harness.fail("-e then -i: %r" % child.before)
    child.send(b"\x1a")
    out, rc = finish(child)
    if rc != 0 or out != b"\n":
        harness.fail("Ctrl+Z after -i: status %r, %r" % (rc, out))


@harness.case(on=("host",))
def standard_input_script(_, path):
    """"-" runs the standard input (the console) up to Ctrl+Z."""
    child = spawn_lua(path, semi_folder(), ["-"])
    child.send(b"print(6*7)\r")
    child.send(b"\x1a")
    out, rc = finish(child)
    if rc != 0 or not out.endswith(b"\n42\n"):
        harness.fail("lua -: status %r, %r" % (rc, out))


@harness.case(on=("host",))
def read_number_from_the_console(_, path):
    child = spawn_lua(path, semi_folder(), ["-e", "print(io.read('*n') + 1)"])
    child.send(b"41\r")
    out, rc = finish(child)
    if rc != 0 or not out.endswith(b"42\n"):
        harness.fail("io.read('*n'): status %r, %r" % (rc, out))


@harness.case(on=("host",))
def lua_init(_, path):
    """LUA_INIT runs first; its failure stops everything."""
    semi = semi_folder()
    for init, want, status in [("print('init')", b"init\n2\n", 0),
                               ("@init.lua", b"from file\n2\n", 0),
                               ("error('no')", b"lua: LUA_INIT:1: no\n", 1)]:
        with open(os.path.join(semi, "init.lua"), "wb") as f:
            f.write(b"print('from file')\n")
        env = dict(os.environ, LUA_INIT=init.replace("@", "@/semi/"))
        child = spawn_lua(path, semi, ["-e", "print(2)"], env=env)
        out, rc = finish(child)
        if rc != status or not out.startswith(want):
            harness.fail("LUA_INIT=%s: status %r, %r" % (init, rc, out))


UP = b"\x1b[A"


def expect_prompt(child, prompt=b"> "):
    """Waits for the prompt at the start of a line; returns what came
    before it, LF line ends."""
    child.expect(rb"\n" + re.escape(prompt))
    return lf(child.before + b"\n")


def typed(child, line, prompt=b"> "):
    """Types a line; returns its output (after the echoed line)."""
    child.send(line + b"\r")
    out = expect_prompt(child, prompt)
    echo = line + b"\n"
    if echo not in out:
        harness.fail("%r: echo missing in %r" % (line, out))
    return out[out.index(echo) + len(echo):]


def at_prompt(target, path):
    child = harness.boot(target, path)
    child.expect_exact(b"Press CTRL+Z to exit Lua")
    child.expect(rb"\n> ")
    if BANNER not in child.before:
        harness.fail("%s: no banner before the first prompt: %r" % (target, child.before))
    return child


@harness.case
def prompt_answers(target, path):
    child = at_prompt(target, path)
    if typed(child, b"=1+1") != b"2\n":
        harness.fail("%s: =1+1" % target)
    if typed(child, b"for i=1,2 do", b">> ") != b"":
        harness.fail("%s: for without >>" % target)
    if typed(child, b"print(i) end") != b"1\n2\n":
        harness.fail("%s: loop body" % target)
    out = typed(child, b"error('x')")
    if not out.startswith(b"stdin:1: x\n") or b"lua:" in out:
        harness.fail("%s: interactive error %r" % (target, out))
    if typed(child, b"=nil, 3, 'z'") != b"nil\t3\tz\n":
        harness.fail("%s: several results" % target)


@harness.case
def print_replaced(target, path):
    """Results go through the global print: one that is not callable is an
    error; with it removed, the library's is found again."""
    child = at_prompt(target, path)
    typed(child, b"print = 5")
    out = typed(child, b"=1")
    if not out.startswith(b"error calling 'print' ("):
        harness.fail("%s: print not callable: %r" % (target, out))
    typed(child, b"print = nil")  # the library's print again, through the globals' hook
    if typed(child, b"=2") != b"2\n":
        harness.fail("%s: print restored" % target)


@harness.case
def statement_of_lines_is_one_history_entry(target, path):
    child = at_prompt(target, path)
    typed(child, b"for i=1,2 do", b">> ")
    typed(child, b"print(i) end")
    typed(child, b"=2")
    child.send(UP * 2 + b"\r")
    try:
        child.expect(rb"\n1\r*\n2\r*\n> ")
    except pexpect.TIMEOUT:
        harness.fail("%s: recalled statement: %r" % (target, child.before))
    if b"for i=1,2 do" not in child.before:
        harness.fail("%s: recall did not show the statement: %r" % (target, child.before))


@harness.case
def own_prompt_and_ctrl_z_on_a_continuation(target, path):
    child = at_prompt(target, path)
    typed(child, b"_PROMPT = 'lua> '", b"lua> ")
    if typed(child, b"=3", b"lua> ") != b"3\n":
        harness.fail("%s: own prompt" % target)
    # Ctrl+Z at a continuation line drops the statement and leaves.
    typed(child, b"if true then", b">> ")
    child.send(b"\x1a")
    child.expect_exact(b"Kivo# ")


@harness.case
def each_run_a_fresh_state(target, path):
    """A new run has a fresh state and an empty history."""
    child = at_prompt(target, path)
    typed(child, b"_PROMPT = 'lua> '", b"lua> ")
    typed(child, b"return 3", b"lua> ")
    child.send(b"\x1a")
    child.expect_exact(b"Kivo# ")
    child.send(b"lua\r")
    out = expect_prompt(child)
    if BANNER not in out:
        harness.fail("%s: no banner on the second run: %r" % (target, out))
    # UP on an empty history does nothing; the marker line shows where
    # the output of the two lines ends.
    child.send(UP + b"\r" + b"=7\r")
    child.expect(rb"\n7\r*\n> ")
    if b"return 3" in child.before:
        harness.fail("%s: history survived the state: %r" % (target, child.before))
    if typed(child, b"=_PROMPT") != b"nil\n":
        harness.fail("%s: globals survived the state" % target)
    child.send(b"\x1a")
    child.expect_exact(b"Kivo# ")


harness.main()
