"""What only the emulated Cortex-M3 shows: the image's RAM budget, host files
through semihosting under "/semi", and, through the port_probe.elf test
image, the hardware timers and the tick, the two heap regions, writing
through semihosting, the hard-fault report and the fault markers on UART 0."""
import os
import re
import subprocess
import sys
import time

import pexpect

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PROMPT = b"Kivo# "
RAM_BUDGET = 6144


def sizes(elf):
    out = subprocess.run(["arm-none-eabi-size", elf], check=True, capture_output=True,
                         text=True).stdout.splitlines()
    text, data, bss = (int(v) for v in out[1].split()[:3])
    return text, data, bss


@harness.case(on=("qemu",))
def check_budget(_, elf):
    text, data, bss = sizes(elf)
    print(f"kivo.elf: text {text}, data {data}, bss {bss}")
    if data + bss > RAM_BUDGET:
        harness.fail(f"static data + bss = {data + bss} bytes, over {RAM_BUDGET}")


def probe_of(elf):
    """The port_probe.elf test image beside the firmware."""
    probe = os.path.join(os.path.dirname(elf), "port_probe.elf")
    if not os.path.exists(probe):
        harness.fail(f"{probe} missing: the qemu build makes it")
    return probe


def shell_command(child, line):
    child.send(line.encode() + b"\r")
    child.expect(PROMPT)
    return child.before.replace(b"\r", b"")


@harness.case(on=("qemu",))
def check_semihosting(_, elf):
    # Shell lines hold at most 49 characters: the names are kept short.
    build = os.environ.get("KIVO_BUILD", ".")
    name = f"sp{os.getpid()}.txt"
    outside = f"/tmp/{name}"  # a real file, that an absolute path must not reach
    for path in (os.path.join(build, name), outside):
        with open(path, "wb") as f:
            f.write(b"first line\nsecond line\n")
    up = f"../{os.path.basename(os.path.abspath(build))}/{name}"
    child = harness.boot("qemu", elf)
    try:
        if child.expect([PROMPT, rb"\n> "]) == 1:
            child.send(b"\x1a")  # leave the Lua prompt for the shell
            child.expect(PROMPT)
        cases = [
            (f"cat /semi/{name}", b"first line\nsecond line\n"),
            (f"cat /semi/x{name}", f"File /semi/x{name} not found\n".encode()),
            # Paths stay below QEMU's working directory.
            (f"cat /semi/{up}", f"File /semi/{up} not found\n".encode()),
            (f"cat /semi/{outside}", f"File /semi/{outside} not found\n".encode()),
        ]
        for line, want in cases:
            got = shell_command(child, line)
            if not got.endswith(want):
                harness.fail(f"{line!r}: got {got!r}, want ...{want!r}")
    finally:
        harness.stop(child)
        os.unlink(os.path.join(build, name))
        os.unlink(outside)


REPORT_NAMES = ["R0", "R1", "R2", "R3", "R12", "LR", "PC", "PSR",
                "BFAR", "CFSR", "HFSR", "DFSR", "AFSR"]
BAD_ADDRESS = 0xF0000000  # the probe's failing load
HFSR_FORCED = 1 << 30
CFSR_PRECISERR_BFARVALID = 0x8200


def symbol(elf, name, kind="T"):
    out = subprocess.run(["arm-none-eabi-nm", elf], check=True, capture_output=True,
                         text=True).stdout
    m = re.search(r"^([0-9a-f]+) " + kind + " " + name + "$", out, re.M)
    if not m:
        harness.fail(f"{name} not in {elf}")
    return int(m.group(1), 16)


def probe_command(probe, key, uart0=None):
    child = harness.boot("qemu", probe, timeout=10, uart0=uart0)
    child.expect(b"port probe ready\r*\n")
    child.send(key)
    return child


TIMER_FACTS = [
    # Every hardware timer runs at 50 kHz after start-up.
    *(f"timer {i} clock 50000" for i in range(5)),
    "max delay 1310700 min delay 20",
    # SET_CLOCK: the nearest of the chip's 72 MHz timer clock / (1 to 65536),
    # whatever the emulated core's own clock.
    "set clock 50000 gives 50000",
    "set clock 1000 gives 1098",
    "set clock 0 gives 1098",
    "set clock 300 gives 1098",
    "set clock 7000000 gives 7200000",
    "set clock 16666666 gives 18000000",
    "set clock 30000000 gives 36000000",
]


def probe_lines(probe, key, last):
    child = probe_command(probe, key)
    try:
        child.expect(last)
        return (child.before + child.after).replace(b"\r", b"").decode().strip().splitlines()
    finally:
        harness.stop(child)


@harness.case(on=("qemu",))
def check_heap_regions(_, elf):
    probe = probe_of(elf)
    """Two 40000-byte blocks: the first in internal RAM above the static
    data, the second, which no longer fits there, in the 512 KB region."""
    end = symbol(probe, "end", "B")
    lines = probe_lines(probe, b"a", b"alloc done")
    blocks = [re.fullmatch(r"alloc ([0-9a-f]+) bad 0", l) for l in lines[:2]]
    if not all(blocks):
        harness.fail(f"allocations: {lines}")
    first, second = (int(m.group(1), 16) for m in blocks)
    if not (end <= first and first + 40000 <= 0x2000E000):
        harness.fail(f"first block at {first:x}, want region 0 ({end:x} to 2000dfff)")
    if not (0x21000000 <= second and second + 40000 <= 0x21080000):
        harness.fail(f"second block at {second:x}, want region 1 (21000000 to 2107ffff)")


@harness.case(on=("qemu",))
def check_semihosting_write(_, elf):
    probe = probe_of(elf)
    """A file written through "/semi" lands in QEMU's working directory;
    read back, its length and a seek work."""
    path = os.path.join(os.environ.get("KIVO_BUILD", "."), "probe_out.txt")
    try:
        lines = probe_lines(probe, b"w", rb"from 8: [^\r\n]*\r*\n")
        with open(path, "rb") as f:
            written = f.read()
    finally:
        if os.path.exists(path):
            os.unlink(path)
    if written != b"written through semihosting\n":
        harness.fail(f"host file holds {written!r}")
    if lines[-1] != "length 28 from 8: through semihosting":
        harness.fail(f"read back: {lines}")


@harness.case(on=("qemu",))
def check_timers(_, elf):
    probe = probe_of(elf)
    lines = probe_lines(probe, b"t", b"timers done")[:-1]
    if lines[:len(TIMER_FACTS)] != TIMER_FACTS:
        harness.fail(f"timer facts: {lines}")
    # System ticks (10 Hz) counted during a hardware-timer delay of 1 s and
    # of 2 s, the latter beyond the 16-bit counter's range.
    for line, want in zip(lines[len(TIMER_FACTS):], (10, 20), strict=True):
        ticks = int(line.split()[-1])
        if abs(ticks - want) > 3:
            harness.fail(f"{line!r}: want about {want} ticks")


@harness.case(on=("qemu",))
def check_hard_fault(_, elf):
    probe, tmp = probe_of(elf), harness.scratch()
    probe_load = symbol(probe, "probe_load")
    # Main stack (handler reads MSP) and process stack (PSP): the same
    # failing load, so the same registers prove the frame was found.
    for key in (b"h", b"p"):
        child = probe_command(probe, key, os.path.join(tmp, "uart0.log"))
        try:
            child.expect(b"AFSR = [0-9a-f]+\r*\n")
            lines = (child.before + child.after).replace(b"\r", b"").decode().splitlines()
            lines = lines[lines.index("[Hard fault handler]") + 1:]
            regs = {}
            for name, line in zip(REPORT_NAMES, lines, strict=True):
                m = re.fullmatch(name + r" = ([0-9a-f]+)", line)
                if not m:
                    harness.fail(f"{key}: report line {line!r}, want {name} = <hex>")
                regs[name] = int(m.group(1), 16)
            if regs["R0"] != BAD_ADDRESS or regs["BFAR"] != BAD_ADDRESS:
                harness.fail(f"{key}: R0/BFAR {regs['R0']:x}/{regs['BFAR']:x}")
            if regs["PC"] != probe_load:
                harness.fail(f"{key}: PC {regs['PC']:x}, want probe_load {probe_load:x}")
            if not regs["HFSR"] & HFSR_FORCED or regs["CFSR"] & 0xFF00 != CFSR_PRECISERR_BFARVALID:
                harness.fail(f"{key}: HFSR {regs['HFSR']:x} CFSR {regs['CFSR']:x}")
            # The board stops: the probe's loop never gets to say otherwise.
            if child.expect([b"no fault", pexpect.TIMEOUT], timeout=0.5) == 0:
                harness.fail(f"{key}: the board ran on after the hard fault")
        finally:
            harness.stop(child)


@harness.case(on=("qemu",))
def check_markers(_, elf):
    probe, tmp = probe_of(elf), harness.scratch()
    for key, marker in ((b"b", b" BF!"), (b"m", b" MM!"), (b"u", b" UF!")):
        log = os.path.join(tmp, f"uart0_{key.decode()}.log")
        child = probe_command(probe, key, log)
        try:
            deadline = time.time() + 3
            sent = b""
            while time.time() < deadline and len(sent) < 3 * len(marker):
                time.sleep(0.05)
                with open(log, "rb") as f:
                    sent = f.read(64)
            if not sent.startswith(marker * 3):
                harness.fail(f"{key}: UART 0 got {sent[:16]!r}, want {marker!r} repeated")
            if child.expect([b".", pexpect.TIMEOUT], timeout=0.3) == 0:
                harness.fail(f"{key}: the console got {child.after!r} after the fault")
        finally:
            harness.stop(child)


@harness.case(on=("qemu",))
def check_without_semihosting(_, elf):
    # Started without semihosting, every semihosting call of the firmware
    # (the card image's name, "/semi") fails as a host refusal would: the
    # board boots, answers, and reports host files as missing.
    child = harness.boot("qemu", elf, semihosting=False)
    try:
        child.expect(rb"\n> ")
        child.send(b"print(6*7)\r")
        child.expect(rb"42\r+\n> ")
        child.send(b"\x1a")
        child.expect(PROMPT)
        got = shell_command(child, "cat /semi/x.txt")
        if not got.endswith(b"File /semi/x.txt not found\n"):
            harness.fail(f"cat without semihosting: got {got!r}")
    finally:
        harness.stop(child)


if __name__ == "__main__":
    harness.main()
