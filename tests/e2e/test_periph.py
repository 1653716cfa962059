"""Peripherals end to end: on the host program, a UART on a pty read in
every mode and with every kind of time-out while the test writes bytes with
gaps, and two boards exchanging CAN frames over a shared bus; under QEMU,
the same device models behind the modules at the Lua prompt."""
import os
import shutil
import socket
import struct
import sys
import tempfile
import time
import pexpect
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import boot, fail, stop  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
KIVO = os.environ["KIVO_BIN"]

# step: (bytes to write, pause before each byte in seconds, expected result)
UART_STEPS = {
    1: (b"abc", 0.02, "abc"),
    2: (b"ab\r\n", 0, "ab\r"),
    3: (b"-12x", 0, "-12|"),
    4: (b"x", 0, "0"),
    5: (b"1-2", 0, "1|2"),
    6: (b"  ab", 0, "| ab"),
    7: (b"wxyz", 0, "wxy|z"),
    8: (b"partial", 0, "partial"),
    9: (b"", 0, None),
    10: (b"Q", 0.3, "Q"),
    11: (b"0123456789", 0.05, "0123456789"),
    12: (b"", 0, "sent"),
}


@harness.case(on=("host",), name="uart_reads_and_time_outs")
def uart_test(*_):
    master, slave = os.openpty()
    child = pexpect.spawn(KIVO, ["--uart", "2=" + os.ttyname(slave), "--semi", HERE,
                                 "--lua", "periph/uart_reads.lua"], timeout=20, encoding=None)
    try:
        for n in sorted(UART_STEPS):
            data, gap, want = UART_STEPS[n]
            child.expect_exact(b"STEP %d" % n)
            for b in data:  # step 8's bytes arrive while the board waits 300 ms
                time.sleep(gap)
                os.write(master, bytes([b]))
            child.expect(rb"R %d \"(.*?)\"\r?\n" % n)
            got = child.match.group(1).decode("latin-1").replace("\\r", "\r")
            if n == 9:
                a, b, ms0, ms1 = got.split("|")
                if a or b or int(ms0) > 20 or not 190 <= int(ms1) < 600:
                    fail("step 9 (time-outs): %r" % got)
            elif got != want:
                fail("uart step %d: got %r, want %r" % (n, got, want))
        child.expect_exact(b"DONE")
        deadline = time.time() + 5
        out = b""
        while len(out) < 6 and time.time() < deadline:
            out += os.read(master, 64)
        if out != b"hello\n":
            fail("uart.write sent %r" % out)
        child.expect(pexpect.EOF)
    finally:
        stop(child)
        os.close(master)
        os.close(slave)


CAN_A = """
assert(can.setup(0, 250000) == 250000)
print("READY")
local got = 0
for i = 1, 2000 do
  local id, ty, d = can.recv(0)
  if id then
    print(string.format("A got %x %d %s", id, ty, d)) got = got + 1
    assert(can.send(0, id + 1, ty, "re:" .. d))
    if got == 2 then break end
  else tmr.delay(1, 2000) end
end
"""

CAN_B = """
assert(can.setup(0, 250000) == 250000)
assert(can.send(0, 0x100, can.ID_STD, "one"))
assert(can.send(0, 0x1ABCDE, can.ID_EXT, "two"))
local got = 0
for i = 1, 2000 do
  local id, ty, d = can.recv(0)
  if id then print(string.format("B got %x %d %s", id, ty, d)) got = got + 1 if got == 2 then break end
  else tmr.delay(1, 2000) end
end
"""


# A board at another bit rate, and one never set up, share the bus: neither
# can acknowledge, so the sender's frames stay in its three mailboxes.
CAN_OTHER = {
    "slow": "assert(can.setup(0, 125000) == 125000)",
    "idle": "",
}
CAN_LISTEN = """
print("READY")
local got = 0
for i = 1, 750 do if can.recv(0) then got = got + 1 end tmr.delay(1, 2000) end
print("got " .. got)
"""
CAN_FAST = """
assert(can.setup(0, 250000) == 250000)
for i = 1, 5 do print("send " .. i, can.send(0, i, can.ID_STD, "x")) end
"""


@harness.case(on=("host",), name="can_frames_unacknowledged")
def can_unacknowledged_test(*_):
    bus = tempfile.mkdtemp(prefix="kivo-can-")
    boards = []
    try:
        for name, setup in CAN_OTHER.items():
            boards.append(pexpect.spawn(KIVO, ["--can", bus, "--lua", "-e", setup + CAN_LISTEN],
                                        timeout=20, encoding=None))
            boards[-1].expect_exact(b"READY")
        fast = pexpect.spawn(KIVO, ["--can", bus, "--lua", "-e", CAN_FAST], timeout=20, encoding=None)
        boards.append(fast)
        for i in (1, 2, 3):
            fast.expect_exact(b"send %d\ttrue" % i)
        for i in (4, 5):
            fast.expect_exact(b"send %d\tnil\tno free transmit mailbox" % i)
        for board in boards[:2]:
            board.expect_exact(b"got 0")
    finally:
        for c in boards:
            stop(c)
        shutil.rmtree(bus, ignore_errors=True)


@harness.case(on=("host",), name="can_frames_between_two_boards")
def can_test(*_):
    bus = tempfile.mkdtemp(prefix="kivo-can-")
    a = b = None
    try:
        a = pexpect.spawn(KIVO, ["--can", bus, "--lua", "-e", CAN_A], timeout=20, encoding=None)
        a.expect_exact(b"READY")
        b = pexpect.spawn(KIVO, ["--can", bus, "--lua", "-e", CAN_B], timeout=20, encoding=None)
        a.expect_exact(b"A got 100 0 one")
        a.expect_exact(b"A got 1abcde 1 two")
        b.expect_exact(b"B got 101 0 re:one")
        b.expect_exact(b"B got 1abcdf 1 re:two")
        a.expect(pexpect.EOF)
        b.expect(pexpect.EOF)
        left = [n for n in os.listdir(bus) if n.startswith("node-")]
        if left:
            fail("boards left their sockets behind: %r" % left)
    finally:
        for c in (a, b):
            if c:
                stop(c)
        shutil.rmtree(bus, ignore_errors=True)


# (line typed at the Lua prompt, the output it must print)
QEMU_LINES = [
    (b'print("P", pwm.setup(0, 1000, 50), pwm.getclock(3))', b"P\t1098\t1098"),
    (b'print("S", can.setup(0, 300000), pio.PG_15, tmr.VIRT1)', b"S\t250000\t207\t33"),
    (b'pio.pin.setdir(0, pio.PA_1) pio.pin.sethigh(pio.PA_1)', None),
    # the board's reserved pins (external memory bus, console): as on the chip
    (b'print("R", pio.PA_2, pio.PD_14, pio.port.setdir(0, pio.PD), pio.port.sethigh(pio.PD), pio.port.getval(pio.PD))',
     b"R\tnil\tnil\tnil\tnil\t204"),
    (b'print("G", pio.pin.getval(pio.PA_1), pio.port.getval(pio.PA))', b"G\t1\t2"),
    (b'adc.sample(0, 4) print("A", #adc.getsamples(0, 4))', b"A\t4"),
    (b'print("C", adc.setclock(0, 1000, 2))', b"C\t1000"),
    (b'adc.sample({1, 2}, 8) print("D", #adc.getsamples(2, 8))', b"D\t8"),
    (b'for i = 1, 3 do can.send(0, i, 0, "") end', None),
    (b'print("N", can.send(0, 4, 0, ""))', b"N\tnil\tno free transmit mailbox"),
    (b'print("L", pcall(tmr.delay, 2, 1))', b"L\tfalse\ttimer 2 is in use by the ADC"),
    # the chip's timer clock: 72 MHz through a 16-bit prescaler
    (b'print("T", tmr.setclock(1, 1000), tmr.setclock(1, 72000000), tmr.setclock(3, 1000000), '
     b'tmr.getmaxdelay(3))', b"T\t1098\t72000000\t1000000\t65535"),
]


@harness.case(on=("qemu",), name="modules_at_the_prompt")
def qemu_test(_, elf):
    child = boot("qemu", elf)
    try:
        child.expect(rb"\n> ")
        for line, want in QEMU_LINES:
            child.send(line + b"\r")
            if want:
                child.expect_exact(want)
            child.expect(rb"\n> ")
    finally:
        stop(child)


MAGIC = 0xC5


def link_read(sock, n, deadline):
    out = b""
    while len(out) < n:
        if time.time() > deadline:
            fail("model link: timed out after %r" % out)
        try:
            chunk = sock.recv(n - len(out))
        except socket.timeout:
            continue
        if not chunk:
            fail("model link closed")
        out += chunk
    return out


def link_packet(sock, kind, size, timeout=10):
    """The next packet of the given type from the board (others skipped)."""
    deadline = time.time() + timeout
    while True:
        head = link_read(sock, 2, deadline)
        if head[0] != MAGIC:
            fail("model link: bad magic %r" % head)
        n = {ord("C"): 18, ord("H"): 0, ord("o"): 1, ord("p"): 25}[head[1]]
        body = link_read(sock, n, deadline)
        if head[1] == ord(kind):
            if len(body) != size:
                fail("model link: %r packet of %d bytes" % (kind, len(body)))
            return body


@harness.case(on=("qemu",), name="device_models_over_the_link")
def qemu_link_test(_, elf):
    """The models inside the firmware, reached over QEMU's fifth serial port:
    a test node on the CAN bus, pins driven and read, an ADC input, the PWM
    signal."""
    tmp = tempfile.mkdtemp(prefix="kivo-link-")
    path = os.path.join(tmp, "link")
    child = pexpect.spawn("qemu-system-arm", [
        "-M", "mps2-an385", "-nographic", "-no-reboot", "-kernel", elf, "-monitor", "none",
        "-semihosting-config", "enable=on,target=native", "-chardev", "stdio,id=con,signal=off",
        "-serial", "null", "-serial", "chardev:con", "-serial", "null", "-serial", "null",
        "-serial", "unix:%s,server=on,wait=on" % path], timeout=20, encoding=None)
    sock = None
    try:
        deadline = time.time() + 10
        while not os.path.exists(path) and time.time() < deadline:
            time.sleep(0.05)
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(path)
        sock.settimeout(0.5)
        child.expect(rb"\n> ")

        def lua(line, want=None):
            child.send(line + b"\r")
            if want:
                child.expect_exact(want)
            child.expect(rb"\n> ")

        # Alone on the bus: the frame waits in its mailbox until a node is heard.
        lua(b'print("S", can.setup(0, 125000), can.send(0, 0x321, 0, "hi"))', b"S\t125000\ttrue")
        link_packet(sock, "H", 0)
        sock.sendall(bytes([MAGIC, ord("H")]))
        frame = link_packet(sock, "C", 18)
        rate, cid, ty, n = struct.unpack("<IIBB", frame[:10])
        if (rate, cid, ty, frame[10:10 + n]) != (125000, 0x321, 0, b"hi"):
            fail("frame from the board: %r" % frame)
        lua(b'print("X", can.send(0, 0x1ABCDEF, 1, "12345678"))', b"X\ttrue")
        frame = link_packet(sock, "C", 18)
        if struct.unpack("<IIBB", frame[:10]) != (125000, 0x1ABCDEF, 1, 8) or frame[10:] != b"12345678":
            fail("extended frame from the board: %r" % frame)
        sock.sendall(bytes([MAGIC, ord("C")]) + struct.pack("<IIBB", 125000, 0x55, 1, 3) + b"xyz\0\0\0\0\0")
        sock.sendall(bytes([MAGIC, ord("C")]) + struct.pack("<IIBB", 250000, 0x66, 0, 0) + bytes(8))
        lua(b'print("R", can.recv(0))', b"R\t85\t1\txyz")
        lua(b'print("E", select("#", can.recv(0)))', b"E\t0")  # the other bit rate was not taken

        sock.sendall(bytes([MAGIC, ord("G"), 0, 4, 1]))       # drive PA_4 high
        sock.sendall(bytes([MAGIC, ord("A"), 5]) + struct.pack("<H", 1234))
        time.sleep(0.2)
        lua(b'print("I", pio.pin.getval(pio.PA_4))', b"I\t1")
        lua(b'adc.sample(5, 1) print("V", adc.getsample(5))', b"V\t1234")
        lua(b'pio.pin.setdir(0, pio.PC_2) pio.pin.sethigh(pio.PC_2)')
        sock.sendall(bytes([MAGIC, ord("O"), 2, 2]))
        if link_packet(sock, "o", 1) != b"\x01":
            fail("PC_2 does not read high on the model")
        lua(b'pwm.setup(2, 10000, 25) pwm.start(2)')
        sock.sendall(bytes([MAGIC, ord("P")]))
        freq, counts, p0, p1, p2, p3, on = struct.unpack("<IIIIIIB", link_packet(sock, "p", 25))
        if (freq, counts, p2, on) != (10000, 7200, 1800, 4):
            fail("PWM on the model: %r" % ((freq, counts, p0, p1, p2, p3, on),))
    finally:
        if sock:
            sock.close()
        stop(child)
        shutil.rmtree(tmp, ignore_errors=True)


@harness.case(on=("qemu",), name="can_frames_between_two_emulated_boards")
def qemu_pair_test(_, elf):
    """Two emulated boards on one CAN bus: their UART 4 links joined."""
    tmp = tempfile.mkdtemp(prefix="kivo-pair-")
    path = os.path.join(tmp, "bus")

    def qemu(link):
        return pexpect.spawn("qemu-system-arm", [
            "-M", "mps2-an385", "-nographic", "-no-reboot", "-kernel", elf, "-monitor", "none",
            "-semihosting-config", "enable=on,target=native",
            "-chardev", "stdio,id=con,signal=off", "-serial", "null", "-serial", "chardev:con",
            "-serial", "null", "-serial", "null", "-serial", link], timeout=20, encoding=None)

    boards = []
    try:
        boards.append(qemu("unix:%s,server=on,wait=on" % path))
        deadline = time.time() + 10
        while not os.path.exists(path) and time.time() < deadline:
            time.sleep(0.05)
        boards.append(qemu("unix:%s" % path))
        a, b = boards
        for c in boards:
            c.expect(rb"\n> ")
        for c in boards:
            c.send(b'print("S", can.setup(0, 500000))\r')
            c.expect_exact(b"S\t500000")
        a.send(b'print("T", can.send(0, 0x42, 0, "ping"))\r')
        a.expect_exact(b"T\ttrue")
        b.send(b'tmr.delay(1, 200000) local i, t, d = can.recv(0) print("B", i, t, d)\r')
        b.expect_exact(b"B\t66\t0\tping")
        b.send(b'print("U", can.send(0, 0x1000, 1, "pong"))\r')
        b.expect_exact(b"U\ttrue")
        a.send(b'tmr.delay(1, 200000) local i, t, d = can.recv(0) print("A", i, t, d)\r')
        a.expect_exact(b"A\t4096\t1\tpong")
    finally:
        for c in boards:
            stop(c)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    harness.main()
