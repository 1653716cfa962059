"""The programs in examples/ run by the host program and on the emulated
board, each with its effect checked: two boards exchanging CAN frames, the
RPC host program driving the board program, a kivoc chunk, the logger's CSV
on the card read back with mtools, and on the emulated board the examples
that need no outside peer, typed at its prompt, and the CAN pair on two
emulated boards. (The device-model checks of pins, PWM, ADC and time-outs
are the unit test Examples.)"""
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pexpect  # noqa: E402
from rpc_link import Link  # noqa: E402

SRC = os.environ["KIVO_SRC"]
KIVO = os.environ["KIVO_BIN"]
KIVOC = os.path.join(os.environ.get("KIVO_BUILD", "build/host"), "kivoc")


def host_lua(args, script, *words, timeout=60):
    return pexpect.spawn(KIVO, list(args) + ["--semi", SRC, "--lua", "examples/" + script] + list(words),
                         timeout=timeout, encoding=None, cwd=SRC)


def finish(child, who):
    child.expect(pexpect.EOF)
    child.close()
    if child.exitstatus != 0:
        harness.fail("%s exited %r: %r" % (who, child.exitstatus, child.before[-500:]))
    return child.before.replace(b"\r\n", b"\n")


@harness.case(on=("host",))
def can_pair(_, kivo):
    bus = harness.scratch(prefix="kivo-ex-can-")
    pong = host_lua(["--can", bus], "can_pair.lua", "pong", "4")
    pong.expect_exact(b"as pong")
    ping = host_lua(["--can", bus], "can_pair.lua", "ping", "4")
    out = finish(ping, "ping")
    want = b"".join(b"ping %d -> %d\n" % (n, 2 * n) for n in range(1, 5))
    if want not in out or not out.endswith(b"ping done\n"):
        harness.fail("ping: %r" % out)
    out = finish(pong, "pong")
    if b"pong got 4\npong done\n" not in out:
        harness.fail("pong: %r" % out)


RPC_HOST_WANT = (b"host: the board's platform is STM3210E-EVAL\n"
                 b"host: LED level after 3 toggles: 1\n"
                 b"host: blink calls so far: 1\n"
                 b"host: readings.last = set by the host\n"
                 b"host: stopping\n")


@harness.case(on=("host",))
def rpc_pair(_, kivo):
    link = Link(harness.scratch())
    try:
        board = host_lua(["--uart", "2=" + link.paths[0]], "rpc_board.lua")
        board.expect_exact(b"serving on UART 2")
        out = finish(host_lua(["--uart", "2=" + link.paths[1]], "rpc_host.lua"), "rpc_host")
        if out != RPC_HOST_WANT:
            harness.fail("rpc_host: %r" % out)
        if b"board: done after 1 blink calls" not in finish(board, "rpc_board"):
            harness.fail("rpc_board did not end")
    finally:
        link.close()


COMPILED_WANT = (b'crc of ""             0x0000\n'
                 b'crc of "123456789"    0xD64E\n'
                 b'crc of "Kivo"         0x31F0\n'
                 b'crc of "xxxxxxxx..."  0x319D\n')


def compiled(tmp):
    chunk = os.path.join(tmp, "compiled.lc")
    subprocess.run([KIVOC, "-o", chunk, os.path.join(SRC, "examples", "compiled.lua")], check=True, timeout=30)
    with open(chunk, "rb") as f:
        if not f.read(4) == b"\x1bLua":
            harness.fail("kivoc did not write a chunk")
    r = subprocess.run([KIVO, "--semi", tmp, "--lua", "compiled.lc"], capture_output=True,
                       stdin=subprocess.DEVNULL, timeout=30)
    if r.returncode != 0 or r.stdout != COMPILED_WANT:
        harness.fail("compiled.lc: %r %r" % (r.stdout, r.stderr))
    return chunk


def card(tmp):
    img = os.path.join(tmp, "card.img")
    if os.path.exists(img):
        os.remove(img)
    subprocess.run(["mkfs.fat", "-C", img, "8192"], check=True, capture_output=True, timeout=30)
    return img


def csv_lines(img, n):
    r = subprocess.run(["mtype", "-i", img, "::log.csv"], capture_output=True, timeout=30)
    lines = r.stdout.decode().splitlines()
    if len(lines) != n + 1 or lines[0] != "n,ms,adc0,adc1":
        harness.fail("log.csv: %r" % r.stdout)
    for i, line in enumerate(lines[1:], 1):
        if not re.fullmatch(r"%d,\d+,\d+,\d+" % i, line):
            harness.fail("log.csv line %d: %r" % (i, line))


@harness.case(on=("host",))
def compiled_chunk(_, kivo):
    compiled(harness.scratch())


@harness.case(on=("host",))
def logger(_, kivo):
    img = card(harness.scratch())
    out = finish(host_lua(["--sd", img], "logger.lua", "4"), "logger")
    if out != b"logged 4 readings to /mmc/log.csv\n":
        harness.fail("logger: %r" % out)
    csv_lines(img, 4)


# (case, what is typed at the emulated board's prompt, what it must print)
QEMU_LINES = [
    ("blink", b'loadfile("/semi/examples/blink.lua")("2")', b"blinked 2 times"),
    ("fade", b'loadfile("/semi/examples/fade.lua")("1")', b"faded 1 times"),
    ("stopwatch", b'loadfile("/semi/examples/stopwatch.lua")("12")', b"1.2 s"),
    ("logger", b'loadfile("/semi/examples/logger.lua")("3")', b"logged 3 readings to /mmc/log.csv"),
    ("compiled_chunk", b'loadfile("/semi/compiled.lc")()', COMPILED_WANT.splitlines()[-1]),
]


def qemu_prompt(elf):
    """The emulated board at its prompt, with a card; /semi is the
    directory QEMU runs in: the examples and the chunk."""
    tmp = harness.scratch()
    chunk = compiled(tmp)
    semi = os.path.join(tmp, "semi")
    os.makedirs(semi, exist_ok=True)
    shutil.copytree(os.path.join(SRC, "examples"), os.path.join(semi, "examples"), dirs_exist_ok=True)
    shutil.copy(chunk, semi)
    img = card(tmp)
    child = harness.boot("qemu", elf, sd=img, cwd=semi, timeout=60)
    child.expect(rb"\n> ")
    return child, img


def qemu_line(line, want, logged):
    def run(target, elf):
        child, img = qemu_prompt(elf)
        with harness.session(target, child):
            child.send(line + b"\r")
            child.expect_exact(want)
            child.expect(rb"\n> ")
        if logged:
            csv_lines(img, 3)
    return run


for name, line, want in QEMU_LINES:
    harness.case(qemu_line(line, want, name == "logger"), name=name, on=("qemu",))


@harness.case(on=("qemu",))
def echo(target, elf):
    """The echo server on the console itself."""
    child, _ = qemu_prompt(elf)
    with harness.session(target, child):
        child.send(b'loadfile("/semi/examples/echo.lua")()\r')
        child.expect_exact(b'type a line ("bye" ends)')
        time.sleep(0.2)
        child.send(b"hello kivo\r")
        child.expect_exact(b"echo: HELLO KIVO")
        child.send(b"bye\r")
        child.expect_exact(b"echo: bye")
        child.expect(rb"\n> ")


@harness.case(on=("qemu",), name="can_pair")
def qemu_can_pair(_, elf):
    """can_pair.lua on two emulated boards whose CAN buses are joined
    (their fifth serial ports on one socket)."""
    tmp = harness.scratch()
    os.makedirs(os.path.join(tmp, "semi"))
    shutil.copytree(os.path.join(SRC, "examples"), os.path.join(tmp, "semi", "examples"))
    sock = os.path.join(tmp, "can.sock")
    semi = os.path.join(tmp, "semi")

    def board(link):
        child = pexpect.spawn("qemu-system-arm", [
            "-M", "mps2-an385", "-nographic", "-no-reboot", "-kernel", elf, "-monitor", "none",
            "-semihosting-config", "enable=on,target=native",
            "-chardev", "stdio,id=con,signal=off", "-serial", "null", "-serial", "chardev:con",
            "-serial", "null", "-serial", "null", "-serial", link], timeout=60, encoding=None, cwd=semi)
        child.delaybeforesend = 0.02
        return child

    boards = [board("unix:%s,server=on,wait=on" % sock)]
    try:
        deadline = time.time() + 10
        while not os.path.exists(sock) and time.time() < deadline:
            time.sleep(0.05)
        boards.append(board("unix:%s" % sock))
        pong, ping = boards
        for c in boards:
            c.expect(rb"\n> ")
        pong.send(b'loadfile("/semi/examples/can_pair.lua")("pong", "3")\r')
        pong.expect_exact(b"as pong")
        ping.send(b'loadfile("/semi/examples/can_pair.lua")("ping", "3")\r')
        for n in range(1, 4):
            ping.expect_exact(b"ping %d -> %d" % (n, 2 * n))
        ping.expect_exact(b"ping done")
        pong.expect_exact(b"pong got 3")
        pong.expect_exact(b"pong done")
    except pexpect.ExceptionPexpect as e:
        harness.fail("qemu CAN pair: %s\n%r\n%r" % (type(e).__name__, boards[0].before, boards[-1].before))
    finally:
        for c in boards:
            harness.stop(c)


if __name__ == "__main__":
    harness.main()
