"""Boot to the shell on every build; the host program's own options: --lua,
--console on a pty, unknown options, and the terminal put back on exit."""
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pexpect  # noqa: E402

# QEMU's stdio console keeps the host terminal's output processing on, so
# its line ends arrive as CR CR LF: patterns accept one or more CRs.
BANNER = rb"\r+\nKivo trunk pos0\.7"
VERSION = rb"Kivo version trunk pos0\.7\r+\n"


def to_shell(child):
    """From power-on to the shell prompt: the banner first, then the shell's
    initial Lua prompt, left with Ctrl+Z, then "Kivo# "."""
    child.expect(BANNER)
    if child.before.strip(b"\r\n\x00"):
        harness.fail("output before the banner: %r" % child.before)
    child.expect(rb"\r+\n> ")
    child.send(b"\x1a")
    child.expect_exact(b"Kivo# ")


@harness.case
def boots_to_shell(target, path):
    with harness.session(target, harness.boot(target, path)) as child:
        to_shell(child)
        child.send(b"ver\r")
        child.expect(VERSION)
        child.expect_exact(b"Kivo# ")


@harness.case(on=("host",))
def lua_option(_, kivo):
    """--lua runs the front-end on the booted devices and exits with its
    result; a script word naming no device is read through "/semi"."""
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "t.lua"), "w") as f:
            f.write('print("from semi")\n')
        child = pexpect.spawn(kivo, ["--semi", d, "--lua", "t.lua"], timeout=20)
        try:
            child.expect(rb"from semi\r+\n")
            child.expect(pexpect.EOF)
        except pexpect.ExceptionPexpect as e:
            harness.fail("--lua: %s %r" % (type(e).__name__, child.before))
        child.close()
        if child.exitstatus != 0:
            harness.fail("--lua exit status %r, wanted 0" % child.exitstatus)


def read_until(fd, want, timeout=10):
    got = b""
    end = time.time() + timeout
    while want not in got:
        left = end - time.time()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            harness.fail("no %r on the console pty; got %r" % (want, got))
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            harness.fail("console pty closed; got %r" % got)
        got += chunk
    return got


def raw_to_shell(fd):
    """The raw-descriptor form of to_shell: past the initial Lua prompt,
    left with Ctrl+Z, to "Kivo# "."""
    got = b""
    end = time.time() + 10
    while b"Kivo# " not in got:
        if b"\n> " in got:
            os.write(fd, b"\x1a")
            got = got.replace(b"\n> ", b"")
        left = end - time.time()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            harness.fail("no shell prompt on the console; got %r" % got)
        try:
            got += os.read(fd, 4096)
        except OSError:
            harness.fail("console closed; got %r" % got)


def console_option(kivo, kind):
    """--console PATH: the whole console on a pty or a unix socket the test
    owns; the process's standard streams are not used. Leaving the shell
    ends the process; so does a socket peer that hangs up."""
    with tempfile.TemporaryDirectory() as d:
        if kind == "pty":
            master, slave = os.openpty()
            path, ours = os.ttyname(slave), [master, slave]
        else:
            path = os.path.join(d, "con.sock")
            server = socket.socket(socket.AF_UNIX)
            server.bind(path)
            server.listen(1)
            server.settimeout(10)
        proc = subprocess.Popen([kivo, "--console", path], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            if kind == "socket":
                conn, _ = server.accept()
                master, ours = conn.fileno(), [conn, server]
            raw_to_shell(master)
            os.write(master, b"ver\r")
            read_until(master, b"Kivo version trunk pos0.7\r\n")
            if kind == "pty":
                os.write(master, b"exit\r")
            else:
                conn.close()
            out, err = proc.communicate(timeout=10)
            if proc.returncode != 0 or out:
                harness.fail("--console %s: status %r, stdout %r, stderr %r"
                             % (kind, proc.returncode, out, err))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            for o in ours:
                if isinstance(o, int):
                    os.close(o)
                else:
                    o.close()


@harness.case(on=("host",))
def console_on_a_pty(_, kivo):
    console_option(kivo, "pty")


@harness.case(on=("host",))
def console_on_a_socket(_, kivo):
    console_option(kivo, "socket")


@harness.case(on=("host",))
def terminal_restored(_, kivo):
    """The console terminal is raw while Kivo runs and as it was after it,
    whether the shell is left or the process is killed."""
    for how in ("exit", "SIGTERM", "SIGHUP", "SIGSEGV"):
        master, slave = os.openpty()
        before = termios.tcgetattr(slave)
        proc = subprocess.Popen([kivo], stdin=slave, stdout=slave, stderr=subprocess.DEVNULL)
        try:
            raw_to_shell(master)
            raw = termios.tcgetattr(slave)
            if raw[3] & (termios.ECHO | termios.ICANON | termios.ISIG):
                harness.fail("%s: terminal not in raw mode while running" % how)
            if how == "exit":
                os.write(master, b"exit\r")
            else:
                proc.send_signal(getattr(signal, how))
            proc.wait(timeout=10)
            after = termios.tcgetattr(slave)
            if after != before:
                harness.fail("%s: terminal left changed: %r -> %r" % (how, before, after))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(master)
            os.close(slave)


@harness.case(on=("host",))
def bad_option(_, kivo):
    r = subprocess.run([kivo, "--bogus"], stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
    if r.returncode != 2 or b"usage: kivo" not in r.stderr:
        harness.fail("--bogus: status %r, stderr %r" % (r.returncode, r.stderr))


if __name__ == "__main__":
    harness.main()
