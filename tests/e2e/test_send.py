"""Sending programs to a running board the way the README tells users to:
the board started by tools/run-board (make run / make sim CONSOLE=pty) with
its console on a pty, and tools/kivo-send typing recv and running sx
(lrzsz). A text program of about 100 KB, a precompiled chunk whose bytes
take every value, and a file larger than the board's memory, after which the
shell goes on and the next transfer succeeds."""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SRC = os.environ.get("KIVO_SRC", ".")
RUN_BOARD = os.path.join(SRC, "tools", "run-board")
SEND = os.path.join(SRC, "tools", "kivo-send")
KIVOC = os.path.join(os.environ.get("KIVO_BUILD", "build/host"), "kivoc")


def text_program(path):
    # About 100 KB: functions between comment lines; prints a sum at the end.
    out = ["local sum, F = 0, {}"]
    for i in range(400):
        out.append("-- %s" % ("step %d of the text program, " % i) * 6)
        out.append("F[%d] = function(x) return x + %d end sum = F[%d](sum)" % (i, i, i))
    out.append("print('text sum', sum)")
    data = ("\n".join(out) + "\n").encode()
    with open(path, "wb") as f:
        f.write(data)
    return len(data), "text sum\t%d" % sum(range(400))


def chunk_program(d):
    # Several hundred lines; the string constant puts every byte value into
    # the chunk, and the program checks that it arrived intact.
    lines = ["local all = '%s'" % "".join("\\%d" % b for b in range(256)),
             "assert(#all == 256)",
             "for i = 1, 256 do assert(all:byte(i) == i - 1) end",
             "local t = {}"]
    for i in range(400):
        lines.append("t[#t + 1] = %d * 3" % i)
    lines.append("local s = 0 for _, v in ipairs(t) do s = s + v end")
    lines.append("print('chunk sum', s)")
    src = os.path.join(d, "prog.lua")
    with open(src, "w") as f:
        f.write("\n".join(lines) + "\n")
    out = os.path.join(d, "prog.lc")
    subprocess.run([KIVOC, "-o", out, src], check=True, timeout=30)
    data = open(out, "rb").read()
    if set(data) != set(range(256)):
        harness.fail("the chunk lacks byte values: %r" % sorted(set(range(256)) - set(data)))
    return out, "chunk sum\t%d" % (3 * sum(range(400)))


def big_file(path, size):
    line = b"-- a comment line of a program larger than the board's memory\n"
    with open(path, "wb") as f:
        f.write((line * (size // len(line) + 1))[:size])


def start(target, image, semi):
    p = subprocess.Popen([RUN_BOARD, "qemu" if target == "qemu" else "sim", image, semi, "pty"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seen = b""
    end = time.monotonic() + 20
    while time.monotonic() < end:
        seen += p.stdout.readline()
        m = re.search(rb"(/dev/pts/\d+)", seen)
        if m:
            return p, m.group(1).decode()
    p.kill()
    harness.fail("%s: no pty path printed: %r" % (target, seen))


def send(pty, path, wait=60):
    r = subprocess.run([SEND, "--wait", str(wait), pty, path], capture_output=True, timeout=300)
    return r.returncode, r.stdout.replace(b"\r", b"").decode("latin-1"), r.stderr.decode("latin-1")


def send_all(target, image, steps):
    """Sends each (file, exit status, texts its output holds) to a fresh
    board in turn."""
    if not os.access(harness.SX, os.X_OK):
        harness.skip("no " + harness.SX)
    board, pty = start(target, image, os.path.join(harness.scratch(), "semi"))
    try:
        for path, rc, wants in steps:
            got_rc, out, err = send(pty, path)
            print("%s %s: %s" % (target, os.path.basename(path), err.strip().splitlines()[-1:]))
            if got_rc != rc or any(w not in out for w in wants) or not out.rstrip().endswith("Kivo#"):
                harness.fail("%s: sending %s: rc %d, output %r, stderr %r"
                             % (target, os.path.basename(path), got_rc, out[-500:], err[-500:]))
    finally:
        board.kill()
        board.wait(timeout=10)


@harness.case
def text_program_runs(target, image):
    text = os.path.join(harness.scratch(), "text.lua")
    text_size, text_want = text_program(text)
    send_all(target, image, [(text, 0, ["done, got %d bytes" % text_size, text_want])])


@harness.case
def chunk_runs(target, image):
    chunk, chunk_want = chunk_program(harness.scratch())
    send_all(target, image, [(chunk, 0, [chunk_want])])


@harness.case
def too_big_refused_then_next_runs(target, image):
    d = harness.scratch()
    big = os.path.join(d, "big.lua")
    big_file(big, 600 * 1024)  # more RAM than the board has
    small = os.path.join(d, "small.lua")
    with open(small, "w") as f:
        f.write("print('small ' .. 6 * 7)\n")
    send_all(target, image, [(big, 1, ["file too big"]), (small, 0, ["small 42"])])


if __name__ == "__main__":
    harness.main()
