"""`recv` against a real XMODEM sender (sx of lrzsz) on the console of every
build: whole files arrive with their exact size, a cancel ends the receive
with an error, and the shell goes on either way."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SX = harness.SX
PROMPT = b"Kivo# "


def text_file(d, size):
    # Text, so no trailing byte looks like XMODEM's padding.
    line = b"print('kivo xmodem test line')\n"
    data = (line * (size // len(line) + 1))[:size - 1] + b"\n"
    path = os.path.join(d, "f%d.lua" % size)
    with open(path, "wb") as f:
        f.write(data)
    return path


def send_file(child, path, size):
    harness.xmodem_send(child, path, size)
    child.expect_exact(PROMPT)


def cancel(child):
    child.send(b"recv\r")
    child.expect_exact(b"Waiting for file ... ")
    child.send(b"\x18\x18\x18")
    child.expect_exact(b"XMODEM error")
    child.expect_exact(PROMPT)


def main():
    if not os.access(SX, os.X_OK):
        print("skipped: no", SX)
        sys.exit(harness.SKIP)
    with tempfile.TemporaryDirectory() as d:
        files = [(text_file(d, n), n) for n in (130, 2000)]
        for target, path in harness.targets():
            with harness.session(target, harness.boot(target, path, timeout=60)) as child:
                harness.to_shell(child)
                for f, n in files:
                    send_file(child, f, n)
                cancel(child)
    print("ok")


if __name__ == "__main__":
    main()
