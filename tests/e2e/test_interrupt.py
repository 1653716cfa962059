"""Ctrl+C on the console stops a running program on every build: a busy
loop at the prompt, a loop inside pcall (the stop reaches the prompt), a
program waiting in io.read, a program received with recv and a boot script
on the card; the prompt, the shell and the next program work afterwards."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_C = b"\x03"
PROMPT = b"\r\n> "


def make_card(tmp, files):
    img = os.path.join(tmp, "card.img")
    if os.path.exists(img):
        os.remove(img)
    subprocess.run(["mkfs.fat", "-C", "-F", "16", "-s", "2", img, "16384"],
                   check=True, capture_output=True, timeout=60)
    for name, data in files.items():
        src = os.path.join(tmp, "src")
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run(["mcopy", "-i", img, src, "::" + name], check=True, timeout=60)
    return img


def interrupt(child, started, stopped):
    """Waits for `started`, lets the program spin a little, sends Ctrl+C
    and waits for `stopped`."""
    child.expect_exact(started)
    time.sleep(0.3)
    child.send(CTRL_C)
    child.expect(stopped)


# (what is typed, the line it prints before it spins, what Ctrl+C prints,
# what must not appear)
PROMPT_CASES = [
    ("while_loop", b"print('spin') while true do end", b"spin",
     rb"stdin:1: interrupted!\r*\nstack traceback:", None),
    ("repeat_loop", b"print('spin') local n = 0 repeat n = n + 1 until n < 0", b"spin",
     rb"stdin:1: interrupted!", None),
    ("for_loop_allocating", b"print('spin') for i = 1, 2^30 do local t = {} end", b"spin",
     rb"stdin:1: interrupted!", None),
    # A pcall does not swallow the stop: nothing after it runs.
    ("through_pcall", b"print('spin') print(pcall(function() while true do end end)) print('after')", b"spin",
     rb"interrupted!\r*\nstack traceback:", b"after"),
    # A read of the console returns at once, and the program ends there.
    ("console_read", b"print('reading') local l = io.read() print('got', l)", b"reading",
     rb"interrupted!", b"got"),
]


def at_prompt(target, path):
    child = harness.boot(target, path, timeout=30)
    child.expect_exact(b"> ")
    return child


def prompt_case(line, started, stopped, never):
    def run(target, path):
        child = at_prompt(target, path)
        child.send(line + b"\r")
        interrupt(child, started + b"\r", stopped)
        child.expect_exact(PROMPT)
        if never and never in child.before:
            harness.fail("%s: %r printed %r" % (target, line, child.before))
        # The prompt works afterwards (a stale stop would end this too).
        child.send(b"print(6 * 7)\r")
        child.expect_exact(b"42")
        child.expect_exact(PROMPT)
    return run


for name, line, started, stopped, never in PROMPT_CASES:
    harness.case(prompt_case(line, started, stopped, never), name=name)


@harness.case
def check_idle_ctrl_c(target, path):
    """Ctrl+C while nothing runs is an editing key: the prompt stays."""
    child = at_prompt(target, path)
    child.send(CTRL_C + b"print('still here')\r")
    child.expect_exact(b"still here")
    child.expect_exact(PROMPT)


@harness.case
def check_recv(target, path):
    if not os.access(harness.SX, os.X_OK):
        harness.skip("no " + harness.SX)
    body = b"print('received spin')\nlocal x = 0\nwhile true do x = x + 1 end\n"
    prog = os.path.join(harness.scratch(), "spin.lua")
    with open(prog, "wb") as f:
        f.write(body)
    child = at_prompt(target, path)
    size = len(body)
    child.send(b"\x1a")
    child.expect_exact(harness.SHELL_PROMPT)
    harness.xmodem_send(child, prog, size)
    interrupt(child, b"received spin", rb"Error: \[string \"xmodem\"\]:3: interrupted!")
    child.expect_exact(harness.SHELL_PROMPT)
    child.send(b"ver\r")
    child.expect_exact(b"Kivo version")
    child.expect_exact(harness.SHELL_PROMPT)


@harness.case
def check_autorun(target, path):
    img = make_card(harness.scratch(), {"autorun.lua": b"print('autorun spins')\nwhile true do end\n"})
    with harness.session(target, harness.boot(target, path, sd=img, timeout=30)) as child:
        interrupt(child, b"autorun spins", rb"/mmc/autorun.lua:2: interrupted!")
        child.expect_exact(PROMPT)
        child.send(b"print(6 * 7)\r")
        child.expect_exact(b"42")


if __name__ == "__main__":
    harness.main()
