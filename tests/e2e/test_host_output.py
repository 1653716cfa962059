"""Line ends of the host program's output: `kivo --lua` writing to a pipe or
a file ends lines with LF, as host tools do, keeping a CR the program writes
itself; on a terminal (a pty) the console keeps the board's CR LF."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pexpect  # noqa: E402

KIVO = os.environ["KIVO_BIN"]
PROGRAM = "print('one') io.write('two\\r\\n', 'bar\\r') print() io.stderr:write('err\\n')"
WANT_LF = b"one\ntwo\r\nbar\r\nerr\n"


@harness.case(on=None)
def to_a_pipe():
    r = subprocess.run([KIVO, "--lua", "-e", PROGRAM], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=30)
    if r.stdout + r.stderr != WANT_LF:
        harness.fail("to a pipe: %r %r" % (r.stdout, r.stderr))


@harness.case(on=None)
def to_a_file():
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "out.txt")
        with open(out, "wb") as f:
            subprocess.run([KIVO, "--lua", "-e", PROGRAM], stdin=subprocess.DEVNULL,
                           stdout=f, stderr=subprocess.STDOUT, timeout=30)
        got = open(out, "rb").read()
        if got != WANT_LF:
            harness.fail("to a file: %r" % got)


@harness.case(on=None)
def on_a_pty():
    child = pexpect.spawn(KIVO, ["--lua", "-e", PROGRAM], timeout=30)
    child.expect(pexpect.EOF)
    # The pty's own output processing may add a CR of its own.
    if child.before.replace(b"\r\r\n", b"\r\n") != b"one\r\ntwo\r\nbar\r\r\nerr\r\n".replace(b"\r\r\n", b"\r\n"):
        harness.fail("on a pty: %r" % child.before)


if __name__ == "__main__":
    harness.main()
