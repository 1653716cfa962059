"""`recv` against a real XMODEM sender (sx of lrzsz) on the console of every
build: whole files arrive with their exact size, a cancel ends the receive
with an error, and the shell goes on either way."""
import os
import sys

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


def at_shell(target, path):
    if not os.access(SX, os.X_OK):
        harness.skip("no " + SX)
    child = harness.boot(target, path, timeout=60)
    harness.to_shell(child)
    return child


@harness.case
def one_block(target, path):
    child = at_shell(target, path)
    send_file(child, text_file(harness.scratch(), 130), 130)


@harness.case
def many_blocks(target, path):
    child = at_shell(target, path)
    send_file(child, text_file(harness.scratch(), 2000), 2000)


@harness.case
def cancelled_by_the_sender(target, path):
    cancel(at_shell(target, path))


if __name__ == "__main__":
    harness.main()
