"""Console harness for the end-to-end tests: boots a build with its console
on a pty (pexpect's) and offers waits that are always bounded."""
import contextlib
import os
import subprocess
import sys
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
    return child


def stop(child):
    if child.isalive():
        child.terminate(force=True)


def fail(msg):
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
