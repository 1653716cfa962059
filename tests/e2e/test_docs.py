"""The manual stays true: every Lua snippet in docs/ that shows its output
is run on the simulated board (kivo --lua) and its output compared, and every
relative link, every file and every make target the manual names exists.

Snippet convention: a ```lua block followed by an ```output block is run,
and what it prints (standard output and standard error, in order) must be
the output block. A block marked ```lua no-run is only illustrative. Any
other ```lua block is an error, so no snippet goes unchecked by accident.

`test_docs.py --show FILE` prints what each snippet of FILE prints (for
writing the manual)."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SRC = os.environ.get("KIVO_SRC", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
KIVO = os.environ.get("KIVO_BIN", os.path.join(SRC, "build", "host", "kivo"))
DOCS = os.path.join(SRC, "docs")
FENCE = re.compile(r"^```(.*)$")


def doc_files():
    out = [os.path.join(SRC, "README.md")]
    for root, _, files in os.walk(DOCS):
        out += [os.path.join(root, f) for f in sorted(files) if f.endswith(".md")]
    return out


def blocks(path):
    """(info string, text, line number) of each fenced block."""
    out, info, start, body = [], None, 0, []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            m = FENCE.match(line.rstrip("\n"))
            if info is None:
                if m:
                    info, start, body = m.group(1).strip(), n, []
            elif m and not m.group(1).strip():
                out.append((info, "".join(body), start))
                info = None
            else:
                body.append(line)
    return out


def snippets(path):
    """(code, expected output or None, line) of each runnable snippet;
    raises for a ```lua block that is neither marked nor followed by an
    output block."""
    bs = blocks(path)
    out = []
    for i, (info, text, line) in enumerate(bs):
        if info == "lua no-run" or not info.startswith("lua"):
            continue
        if info != "lua":
            raise ValueError("%s:%d: unknown block marking %r" % (path, line, info))
        nxt = bs[i + 1] if i + 1 < len(bs) else None
        if not nxt or nxt[0] != "output":
            raise ValueError("%s:%d: a lua snippet without an output block (mark it lua no-run)" % (path, line))
        out.append((text, nxt[1], line))
    return out


# Runs the snippet as a chunk named "stdin", as the prompt names its lines.
DRIVER = """local f = assert(io.open("/semi/snippet.lua", "rb"))
local code = f:read("*a")
f:close()
assert(loadstring(code, "=stdin"))()
"""


def run_snippet(code, tmp):
    with open(os.path.join(tmp, "snippet.lua"), "w") as f:
        f.write(code)
    with open(os.path.join(tmp, "driver.lua"), "w") as f:
        f.write(DRIVER)
    r = subprocess.run([KIVO, "--semi", tmp, "--lua", "driver.lua"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60, cwd=tmp)
    return r.stdout.decode("latin-1")


def normal(text):
    return "\n".join(l.rstrip() for l in text.strip("\n").split("\n"))


def check_snippets(path):
    try:
        found = snippets(path)
    except ValueError as e:
        harness.fail(str(e))
    failures = []
    tmp = harness.scratch()
    for code, want, line in found:
        got = run_snippet(code, tmp)
        if normal(got) != normal(want):
            failures.append("%s:%d: printed\n%s\nwanted\n%s" % (os.path.relpath(path, SRC), line, got, want))
    if failures:
        harness.fail("\n\n".join(failures))


def snippet_case_name(path):
    """snippets_NAME for docs/NAME.md (docs/modules/pio.md: modules_pio),
    snippets_top_NAME for a page at the top of the tree."""
    inside = path.startswith(DOCS + os.sep)
    rel = os.path.splitext(os.path.relpath(path, DOCS if inside else SRC))[0]
    return "snippets_" + ("" if inside else "top_") + re.sub(r"[^A-Za-z0-9]+", "_", rel).lower()


def has_snippets(path):
    try:
        return bool(snippets(path))
    except ValueError:
        return True   # its case reports the fault


# One case per page whose examples run: the output of each, as the page shows it.
for page in doc_files():
    if has_snippets(page):
        harness.case(lambda p=page: check_snippets(p), name=snippet_case_name(page), on=None)


def make_targets():
    targets = set()
    with open(os.path.join(SRC, "Makefile")) as f:
        for line in f:
            m = re.match(r"^([A-Za-z0-9_.-]+)\s*:(?!=)", line)
            if m:
                targets.add(m.group(1))
            m = re.match(r"^\.PHONY:(.*)", line)
            if m:
                targets.update(m.group(1).split())
    return targets


LINK = re.compile(r"\]\(([^)\s]+)\)")
# Files of the tree named in the text: a top folder of ours, then a path.
NAMED = re.compile(r"(?<![\w/.-])((?:docs|examples|tools|src|tests|bench|romfs|build/host|build/qemu|build/stm32)/[\w./-]*\w)")
# "make X" in inline code or at the start of a line of a text block.
MAKE = re.compile(r"(?:`|^\s*)make ([a-z][\w-]*)", re.M)
# Outputs that a build or a run creates.
GENERATED = ("build/",)


@harness.case(on=None)
def check_links():
    """Links, named files of the tree and make targets in the text exist."""
    failures = []
    targets = make_targets()
    for path in doc_files():
        text = open(path, encoding="utf-8").read()
        here = os.path.dirname(path)
        for target in LINK.findall(text):
            if re.match(r"[a-z]+:", target) or target.startswith("#"):
                continue
            file_part = target.split("#")[0]
            if not os.path.exists(os.path.normpath(os.path.join(here, file_part))):
                failures.append("%s: link to %s: no such file" % (os.path.relpath(path, SRC), target))
        for name in NAMED.findall(text):
            if name.startswith(GENERATED):
                continue
            if not os.path.exists(os.path.join(SRC, name)):
                failures.append("%s: names %s: no such file" % (os.path.relpath(path, SRC), name))
        for t in MAKE.findall(text):
            if t not in targets:
                failures.append("%s: make %s: no such target" % (os.path.relpath(path, SRC), t))
    if failures:
        harness.fail("\n".join(failures))


def show(path):
    with tempfile.TemporaryDirectory() as tmp:
        for code, want, line in snippets(path):
            print("---- line %d" % line)
            print(run_snippet(code, tmp), end="")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--show":
        show(sys.argv[2])
    else:
        harness.main()
