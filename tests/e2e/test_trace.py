"""The waveform trace (kivo --trace) read back by the engineer's own tools:
sigrok-cli's uart, spi and can decoders give back exactly what a program
sent, the PWM edges have pwm.setup's frequency and duty, a pin toggled by a
tmr.delay loop moves at the delays asked for, GTKWave's reader (vcd2fst)
loads every file, and the bounds end a trace with a clear message."""
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import fail  # noqa: E402

KIVO = os.environ["KIVO_BIN"]
TMP = None   # the running case's scratch folder


def trace_case(f):
    """A case of the host program, on a scratch folder of its own."""
    def run(*_):
        global TMP
        for tool in ("sigrok-cli", "vcd2fst", "mkfs.fat"):
            if not shutil.which(tool):
                fail("missing %s: run make deps" % tool)
        TMP = harness.scratch(prefix="kivo-trace-")
        f()
    return harness.case(run, on=("host",), name=f.__name__[:-len("_test")])


def run(name, lua, options=(), extra=(), timeout=60):
    """Runs a Lua chunk on the simulated board with a trace; returns the
    trace's path and the process's standard error."""
    path = os.path.join(TMP, name + ".vcd")
    p = subprocess.run([KIVO, "--semi", TMP, *extra, "--trace", path, *options, "--lua", "-e", lua],
                       capture_output=True, timeout=timeout)
    if p.returncode != 0:
        fail("%s: kivo exited %d: %r" % (name, p.returncode, p.stderr))
    if os.path.exists(path + ".part"):
        fail("%s: the side file was left behind" % name)
    fst = path + ".fst"
    g = subprocess.run(["vcd2fst", path, fst], capture_output=True, timeout=60)
    if g.returncode != 0 or not os.path.getsize(fst):
        fail("%s: GTKWave's vcd2fst did not load the trace: %r" % (name, g.stderr))
    return path, p.stderr.decode()


def changes(path):
    """The VCD's changes: {name: [(time_ns, value)]}, the $dumpvars first."""
    ids, out, t = {}, {}, 0
    with open(path) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "$var":
                ids[w[3]] = w[4]
                out[w[4]] = []
            elif w[0].startswith("#"):
                t = int(w[0][1:])
            elif w[0][0] in "01xz" and w[0][1:] in ids:
                out[ids[w[0][1:]]].append((t, w[0][0]))
            elif w[0][0] == "r" and len(w) == 2 and w[1] in ids:
                out[ids[w[1]]].append((t, float(w[0][1:])))
    return out


def decode(path, decoder, annotation, downsample=1):
    p = subprocess.run(["sigrok-cli", "-i", path, "-I", "vcd:downsample=%d" % downsample,
                        "-P", decoder, "-A", annotation], capture_output=True, timeout=120)
    if p.returncode != 0:
        fail("sigrok-cli %s: %r" % (decoder, p.stderr))
    return [l.split(": ", 1)[1] for l in p.stdout.decode().splitlines() if ": " in l]


def lua_bytes(data):
    return "".join("\\%d" % b for b in data)


# (baud, data bits, parity name, stop bits name, sigrok options, bytes)
UART_CASES = [
    (115200, 8, "PAR_NONE", "STOP_1", "data_bits=8:parity=none:stop_bits=1", b"Kivo\x00\xff\x55\n"),
    (9600, 8, "PAR_EVEN", "STOP_1", "data_bits=7:parity=even:stop_bits=1", b"7E1 ~\x7f\x00"),
    (57600, 9, "PAR_ODD", "STOP_2", "data_bits=8:parity=odd:stop_bits=2", b"\x80\x01\xfe odd"),
]


@trace_case
def uart_test():
    for n, (baud, bits, par, stop, opts, data) in enumerate(UART_CASES):
        path, _ = run("uart%d" % n, 'uart.setup(0, %d, %d, uart.%s, uart.%s) uart.write(0, "%s")'
                      % (baud, bits, par, stop, lua_bytes(data)), ["--trace-signals", "UART0"])
        got = decode(path, "uart:rx=UART0:baudrate=%d:format=hex:%s" % (baud, opts), "uart=rx-data", 10)
        want = ["%02X" % b for b in data]
        if got != want:
            fail("uart %d %s: decoded %s, sent %s" % (baud, opts, got, want))


@trace_case
def spi_test():
    # Without a device selected the interface reads back what it sends.
    for cpol, cpha, bits in [(0, 0, 8), (1, 1, 8), (0, 1, 16), (1, 0, 8)]:
        words = [0x55, 0x00, 0xA5, 0xFF, 0x81] if bits == 8 else [0x1234, 0xFFFF, 0x8001]
        path, _ = run("spi%d%d%d" % (cpol, cpha, bits),
                      "spi.setup(1, spi.MASTER, 1000000, %d, %d, %d) pio.pin.setdir(pio.OUTPUT, pio.PB_12) "
                      "pio.pin.sethigh(pio.PB_12) pio.pin.setlow(pio.PB_12) local t = spi.readwrite(1, %s) "
                      "pio.pin.sethigh(pio.PB_12) assert(#t == %d)"
                      % (cpol, cpha, bits, ", ".join(map(str, words)), len(words)),
                      ["--trace-signals", "SPI1,PB_12"])
        dec = "spi:clk=SPI1_CLK:mosi=SPI1_MOSI:miso=SPI1_MISO:cs=PB_12:cpol=%d:cpha=%d:wordsize=%d" % (cpol, cpha, bits)
        want = ["%0*X" % (bits // 4, w) for w in words]
        for row in ("mosi-data", "miso-data"):
            got = decode(path, dec, "spi=" + row)
            if got != want:
                fail("spi mode %d%d/%d %s: decoded %s, sent %s" % (cpol, cpha, bits, row, got, want))


@trace_case
def spi_card_test():
    # The card on SPI 0 behind its chip select: the first command of its
    # start-up (CMD0, go idle) is on the data-out line, framed by PA8.
    card = os.path.join(TMP, "card.img")
    subprocess.run(["mkfs.fat", "-C", "-F", "32", card, "65536"], check=True, capture_output=True)
    path, _ = run("card", 'local f = assert(io.open("/mmc/a.txt", "w")) f:write("x") f:close()',
                  ["--trace-signals", "SPI0"], ["--sd", card])
    out = " ".join(decode(path, "spi:clk=SPI0_CLK:mosi=SPI0_MOSI:miso=SPI0_MISO:cs=SPI0_CS", "spi=mosi-data"))
    if "40 00 00 00 00 95" not in out:
        fail("the card's CMD0 is not among the words on SPI0: %s" % out[:200])


@trace_case
def can_test():
    bus = os.path.join(TMP, "bus")
    os.mkdir(bus)
    # A second board on the bus acknowledges the frames.
    peer = subprocess.Popen([KIVO, "--can", bus, "--lua", "-e", "can.setup(0, 250000) tmr.delay(0, 20000000)"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        # Long runs of equal bits (stuffed) in identifiers and data.
        frames = [(0x123, 0, b"hello"), (0x000, 0, b""), (0x7EF, 0, b"\xff\xff"),
                  (0x1234567, 1, b"\x00\xff\x1f\x1f\x00\x00\x00\x00")]
        sends = " ".join('can.send(0, %d, %d, "%s")' % (i, t, lua_bytes(d)) for i, t, d in frames)
        path, _ = run("can", "assert(can.setup(0, 250000) == 250000) " + sends,
                      ["--trace-signals", "CAN0"], ["--can", bus])
    finally:
        peer.kill()
        peer.wait()
    fields = decode(path, "can:can_rx=CAN0:nominal_bitrate=250000", "can=fields:warnings", 10)
    got, cur = [], None
    for f in fields:
        m = re.match(r"(Full )?Identifier: (\d+)", f)
        if f == "Start of frame":
            cur = [None, 0, b""]
            got.append(cur)
        elif m and (m.group(1) or cur[0] is None):
            cur[0] = int(m.group(2))
        elif f == "Identifier extension bit: extended frame":
            cur[1] = 1
        elif f.startswith("Data byte"):
            cur[2] += bytes([int(f.split(": ")[1], 16)])
        elif f.startswith("ACK slot: NACK"):
            fail("can: %s" % f)
    if [tuple(g) for g in got] != frames:
        fail("can: decoded %s, sent %s" % (got, frames))
    # The decoder checks the stuffing, the CRC and the form of each frame.
    warnings = decode(path, "can:can_rx=CAN0:nominal_bitrate=250000", "can=warnings", 10)
    if warnings or sum(f.startswith("End of frame") for f in fields) != len(frames):
        fail("can: %s" % (warnings or fields))


@trace_case
def pwm_test():
    path, _ = run("pwm", 'print("PWM", pwm.setup(0, 2000, 30)) pwm.start(0) tmr.delay(0, 20000) pwm.stop(0)',
                  ["--trace-signals", "PWM0"])
    edges = changes(path)["PWM0"]
    rises = [t for t, v in edges if v == "1"]
    falls = [t for t, v in edges if v == "0" and t > rises[0]]
    if len(rises) < 30:
        fail("pwm: only %d periods in 20 ms" % len(rises))
    # The chip's result for 2000 Hz from 72 MHz: a whole number of counts.
    p = subprocess.run([KIVO, "--lua", "-e", "io.write(pwm.setup(0, 2000, 30))"], capture_output=True)
    freq = int(p.stdout)
    period = (rises[-1] - rises[0]) / (len(rises) - 1)
    if abs(1e9 / period - freq) > freq * 1e-4:
        fail("pwm: %f Hz from the edges, pwm.setup gave %d" % (1e9 / period, freq))
    highs = [f - r for r, f in zip(rises[:-1], falls)]  # pwm.stop cuts the last one
    duty = sum(highs) / len(highs) / period
    if abs(duty - 0.30) > 0.001:
        fail("pwm: duty %f from the edges, asked 30 %%" % duty)


@trace_case
def delay_test():
    delays = [500, 2000, 1000, 3000, 700]
    body = " ".join("pio.pin.sethigh(pio.PA_5) tmr.delay(0, %d) pio.pin.setlow(pio.PA_5) tmr.delay(0, %d)" % (d, d)
                    for d in delays)
    path, _ = run("delay", "pio.pin.setdir(pio.OUTPUT, pio.PA_5) " + body, ["--trace-signals", "PA_5"])
    edges = [t for t, v in changes(path)["PA_5"] if v in "01"][1:]  # after the first output level
    gaps = [(b - a) / 1000 for a, b in zip(edges, edges[1:])]
    want = [d for d in delays for _ in (0, 1)][: len(gaps)]
    if len(gaps) != 2 * len(delays) - 1:
        fail("delay: %d edges" % len(edges))
    # Never early (the timers count whole microseconds); late only by the
    # host's scheduling.
    late = sorted(g - d for g, d in zip(gaps, want))
    if late[0] < -1 or late[len(late) // 2] > 500:
        fail("delay: gaps %s for delays %s" % (gaps, want))


@trace_case
def bounds_test():
    # A bad selection is refused before the board starts.
    p = subprocess.run([KIVO, "--trace", os.path.join(TMP, "x.vcd"), "--trace-signals", "PA_5,NOPE", "--lua", "-e", ""],
                       capture_output=True)
    if p.returncode != 2 or b"no signal NOPE" not in p.stderr:
        fail("bad signal: %d %r" % (p.returncode, p.stderr))
    busy = "pwm.setup(0, 100000, 50) pwm.start(0) tmr.delay(0, 50000)"
    path, err = run("limit", busy, ["--trace-limit", "20K"])
    if "trace stopped" not in err or "size limit of 20480 bytes" not in err or os.path.getsize(path) > 30000:
        fail("size limit: %r, %d bytes" % (err, os.path.getsize(path)))
    # The clock starts at boot, so the window opens well after the wave
    # starts even when a loaded machine boots slowly.
    path, err = run("window", busy.replace("50000", "1500000"),
                    ["--trace-window", "1s:1001ms", "--trace-signals", "PWM0"])
    times = [t for t, _ in changes(path)["PWM0"]][1:]
    last = open(path).read().split()[-1]
    if "end of the trace window" not in err or last != "#1001000000" or len(times) < 100 or min(times) < 1000000000:
        fail("window: %r, last %s, %d changes from %s" % (err, last, len(times), times[:1]))
    # Every signal at once, by default: a file GTKWave reads (run checks).
    run("all", "pio.pin.setdir(pio.OUTPUT, pio.PC_1) pio.pin.sethigh(pio.PC_1) " + busy.replace("50000", "2000"))


@trace_case
def plot_test():
    src = os.environ.get("KIVO_SRC", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    plot = os.path.join(src, "tools", "trace-plot")
    path, _ = run("plot", 'pio.pin.setdir(pio.OUTPUT, pio.PA_5) pio.pin.sethigh(pio.PA_5) '
                  'uart.setup(0, 115200, 8, uart.PAR_NONE, uart.STOP_1) uart.write(0, "plot")')
    png = os.path.join(TMP, "plot.png")
    p = subprocess.run([plot, path, "PA_5,UART0", "-o", png], capture_output=True, timeout=120)
    with open(png, "rb") as f:
        if p.returncode != 0 or f.read(8) != b"\x89PNG\r\n\x1a\n":
            fail("trace-plot: %r" % p.stderr)
    p = subprocess.run([plot, path, "NOPE", "-o", png], capture_output=True, timeout=120)
    if p.returncode == 0 or b"no signal NOPE" not in p.stderr:
        fail("trace-plot with an unknown signal: %d %r" % (p.returncode, p.stderr))



if __name__ == "__main__":
    harness.main()
