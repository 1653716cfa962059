"""Console harness for the end-to-end tests: boots a build with its console
on a pty (pexpect's) and offers waits that are always bounded.

A script is a set of named cases, each a behaviour that runs alone on a
fresh boot; harness.main() runs them:
    python3 tests/e2e/test_sd.py                 every case on every build
    python3 tests/e2e/test_sd.py --list          the case names
    python3 tests/e2e/test_sd.py CASE[.TARGET]   one case (on one build)
A case defined with @case runs on each build (TARGET host or qemu) and takes
(target, path); one defined with @case(on=None) runs once and takes nothing.
Each run reports "ok NAME" or "FAIL NAME: why"; the script exits 0, 1 when a
case failed, or 77 when every case it ran was skipped."""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import traceback
import pexpect

SKIP = 77

# The builds a script tests: ctest sets these; by hand they default to the
# tree's own build/host and build/qemu.
_SRC = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
os.environ.setdefault("KIVO_SRC", _SRC)
os.environ.setdefault("KIVO_BUILD", os.path.join(_SRC, "build", "host"))
os.environ["KIVO_BIN"] = os.path.abspath(
    os.environ.get("KIVO_BIN") or os.path.join(os.environ["KIVO_BUILD"], "kivo"))
os.environ.setdefault("KIVO_QEMU_ELF", os.path.join(_SRC, "build", "qemu", "kivo.elf"))

# KIVO_HOST_ONLY (make check) leaves the emulated board out of every script,
# whatever image an earlier build left behind.
if os.environ.get("KIVO_HOST_ONLY"):
    os.environ["KIVO_QEMU_ELF"] = ""


class Failure(Exception):
    pass


class Skipped(Exception):
    pass


_cases = []          # (name, function, builds or None)
_children = []       # every booted child of the running case
_scratch = []        # the running case's temporary directories
_running = False


def case(fn=None, *, on=("host", "qemu"), name=None):
    """Registers a case under name, by default its function's name (without
    a leading "check_" or "test_"). on: the builds it runs on, None for a
    case that runs once, without a build."""
    def register(f):
        n = name or f.__name__
        for prefix in ("check_", "test_"):
            if n.startswith(prefix):
                n = n[len(prefix):]
        _cases.append((n, f, tuple(on) if on else None))
        return f
    return register(fn) if fn else register


def cases_of(test_class, on=None):
    """Registers each test method of a unittest.TestCase class as a case
    (with on=None, one that runs without a build)."""
    import unittest
    for method in unittest.TestLoader().getTestCaseNames(test_class):
        def run(*_, method=method):
            result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(test_class(method))
            if not result.wasSuccessful():
                fail("%s failed" % method)
            if result.skipped:
                skip(result.skipped[0][1])
        case(run, name=method, on=on)


def skip(why):
    """Ends the running case as skipped, saying why."""
    raise Skipped(why)


def scratch(dir=None, prefix="kivo-e2e-"):
    """A fresh directory (in dir, by default the system's), removed when
    the running case ends."""
    d = tempfile.mkdtemp(prefix=prefix, dir=dir)
    _scratch.append(d)
    return d


def _runs():
    """(id, function, target) for every registered case and build."""
    out = []
    for name, f, builds in _cases:
        if builds is None:
            out.append((name, f, None))
        else:
            out.extend(("%s.%s" % (name, b), f, b) for b in builds)
    return out


def _build_path(target):
    if target == "host":
        return os.environ["KIVO_BIN"]
    elf = os.environ.get("KIVO_QEMU_ELF", "")
    if not elf:
        skip("the emulated board is not tested in this run")
    if not os.path.exists(elf):
        skip("no image at %s (make qemu builds it)" % elf)
    return elf


def _run_one(run_id, f, target):
    global _running
    _running = True
    try:
        if target is None:
            f()
        else:
            f(target, _build_path(target))
        print("ok", run_id)
        return "ok"
    except Skipped as e:
        print("skipped %s: %s" % (run_id, e))
        return "skipped"
    except Failure as e:
        print("FAIL %s: %s" % (run_id, e))
        return "failed"
    except pexpect.ExceptionPexpect as e:
        last = _children[-1].before if _children else b""
        print("FAIL %s: %s\n%r" % (run_id, type(e).__name__, last))
        return "failed"
    except Exception:
        print("FAIL %s:" % run_id)
        traceback.print_exc(file=sys.stdout)
        return "failed"
    finally:
        _running = False
        for child in _children:
            stop(child)
        del _children[:]
        for d in _scratch:
            shutil.rmtree(d, ignore_errors=True)
        del _scratch[:]
        sys.stdout.flush()


def main():
    """Runs the cases the command line names (each NAME or NAME.TARGET),
    all of them when it names none; --list prints their names."""
    args = sys.argv[1:]
    runs = _runs()
    if args == ["--list"]:
        for run_id, _, _ in runs:
            print(run_id)
        return
    chosen = runs
    if args:
        chosen = [r for r in runs if r[0] in args or r[0].rsplit(".", 1)[0] in args]
        unknown = [a for a in args if not any(r[0] == a or r[0].rsplit(".", 1)[0] == a for r in runs)]
        if unknown:
            print("no case %s; the cases are:\n  %s" % (", ".join(unknown), "\n  ".join(r[0] for r in runs)))
            sys.exit(2)
    results = [_run_one(*r) for r in chosen]
    if "failed" in results:
        sys.exit(1)
    if results and all(r == "skipped" for r in results):
        sys.exit(SKIP)


def targets():
    """The builds to test: the host program always, the qemu image when it
    is asked for; an image asked for but not built is a skip that shows."""
    out = [("host", os.environ["KIVO_BIN"])]
    elf = os.environ.get("KIVO_QEMU_ELF", "")
    if elf and os.path.exists(elf):
        out.append(("qemu", elf))
    elif elf:
        print("qemu: skipped, no image at %s (make qemu builds it)" % elf)
    return out


def boot(target, path, args=(), timeout=20, uart0=None, sd=None, semihosting=True, cwd=None):
    """Starts one build; returns the pexpect child with the console.
    uart0 (qemu only): a file that receives what UART 0 sends.
    sd: a card image (absolute path) in the SD card slot.
    semihosting=False (qemu only): the emulator without semihosting.
    cwd: the directory it runs in (qemu: what "/semi" shows); the build
    directory by default."""
    cwd = cwd or os.environ.get("KIVO_BUILD", ".")
    semi_opts = ["-semihosting-config", "enable=on,target=native"] if semihosting else []
    if sd:
        semi_opts[-1] += ",arg=kivo,arg=--sd,arg=" + sd
        if target == "host":
            args = ["--sd", sd] + list(args)
    if target == "host":
        child = pexpect.spawn(path, list(args), timeout=timeout, encoding=None,
                              cwd=cwd)
    else:
        child = pexpect.spawn("qemu-system-arm", [
            "-M", "mps2-an385", "-nographic", "-no-reboot", "-kernel", path,
            "-monitor", "none", *semi_opts,
            "-chardev", "stdio,id=con,signal=off",
            "-serial", "file:" + uart0 if uart0 else "null", "-serial", "chardev:con",
        ], timeout=timeout, encoding=None, cwd=cwd)
    child.delaybeforesend = 0.02
    _children.append(child)
    return child


def stop(child):
    if child.isalive():
        child.terminate(force=True)


def fail(msg):
    """Fails the running case (outside a case: the script) with msg."""
    if _running:
        raise Failure(msg)
    print("FAIL:", msg)
    sys.exit(1)


@contextlib.contextmanager
def session(target, child):
    """A with block on a booted child: a wait that times out or meets the
    end of the output fails the test with what the console said last, and
    the build is stopped however the block ends."""
    try:
        yield child
    except pexpect.ExceptionPexpect as e:
        fail("%s: %s\n%r" % (target, type(e).__name__, child.before))
    finally:
        stop(child)


SHELL_PROMPT = b"Kivo# "
SX = "/usr/bin/sx"


def to_shell(child):
    """Past the shell's initial Lua prompt, left with Ctrl+Z, to the shell
    prompt."""
    child.expect(rb"\r+\n> ")
    child.send(b"\x1a")
    child.expect_exact(SHELL_PROMPT)


def xmodem_send(child, path, size):
    """Runs recv at the shell prompt and sends path with sx (lrzsz) from the
    host end of the console, up to "done, got SIZE bytes"."""
    child.send(b"recv\r")
    child.expect_exact(b"Waiting for file ... ")
    # sx talks on the console itself; pexpect does not read meanwhile.
    r = subprocess.run([SX, path], stdin=child.child_fd, stdout=child.child_fd,
                       stderr=subprocess.PIPE, timeout=120)
    if r.returncode != 0:
        fail("sx exited %d: %r" % (r.returncode, r.stderr[-300:]))
    child.expect_exact(b"done, got %d bytes" % size)
