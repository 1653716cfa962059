"""What only the emulated Cortex-M3 shows: the image's RAM budget, host files
through semihosting under "/semi", the hard-fault report and the fault
markers on UART 0 (raised by the fault_probe.elf test image)."""
import os
import re
import subprocess
import sys
import tempfile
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


def check_budget(elf):
    text, data, bss = sizes(elf)
    print(f"kivo.elf: text {text}, data {data}, bss {bss}")
    if data + bss > RAM_BUDGET:
        harness.fail(f"static data + bss = {data + bss} bytes, over {RAM_BUDGET}")


def shell_command(child, line):
    child.send(line.encode() + b"\r")
    child.expect(PROMPT)
    return child.before.replace(b"\r", b"")


def check_semihosting(elf):
    build = os.environ.get("KIVO_BUILD", ".")
    name = f"semi_probe_{os.getpid()}.txt"
    path = os.path.join(build, name)
    with open(path, "wb") as f:
        f.write(b"first line\nsecond line\n")
    child = harness.boot("qemu", elf)
    try:
        child.expect(PROMPT)
        cases = [
            (f"cat /semi/{name}", b"first line\nsecond line\n"),
            (f"cat /semi/nope_{name}", f"File /semi/nope_{name} not found\n".encode()),
            # Paths stay below QEMU's working directory.
            (f"cat /semi/../{os.path.basename(build)}/{name}",
             f"File /semi/../{os.path.basename(build)}/{name} not found\n".encode()),
            (f"cat /semi/{path}", f"File /semi/{path} not found\n".encode()),
        ]
        for line, want in cases:
            got = shell_command(child, line)
            if not got.endswith(want):
                harness.fail(f"{line!r}: got {got!r}, want ...{want!r}")
    finally:
        harness.stop(child)
        os.unlink(path)


REPORT_NAMES = ["R0", "R1", "R2", "R3", "R12", "LR", "PC", "PSR",
                "BFAR", "CFSR", "HFSR", "DFSR", "AFSR"]
BAD_ADDRESS = 0xF0000000  # the probe's failing load
HFSR_FORCED = 1 << 30
CFSR_PRECISERR_BFARVALID = 0x8200


def symbol(elf, name):
    out = subprocess.run(["arm-none-eabi-nm", elf], check=True, capture_output=True,
                         text=True).stdout
    m = re.search(r"^([0-9a-f]+) T " + name + "$", out, re.M)
    if not m:
        harness.fail(f"{name} not in {elf}")
    return int(m.group(1), 16)


def raise_fault(probe, key, uart0):
    child = harness.boot("qemu", probe, timeout=5, uart0=uart0)
    child.expect(b"fault probe ready\r*\n")
    child.send(key)
    return child


def check_hard_fault(probe, tmp):
    probe_load = symbol(probe, "probe_load")
    # Main stack (handler reads MSP) and process stack (PSP): the same
    # failing load, so the same registers prove the frame was found.
    for key in (b"h", b"p"):
        child = raise_fault(probe, key, os.path.join(tmp, "uart0.log"))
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


def check_markers(probe, tmp):
    for key, marker in ((b"b", b" BF!"), (b"m", b" MM!"), (b"u", b" UF!")):
        log = os.path.join(tmp, f"uart0_{key.decode()}.log")
        child = raise_fault(probe, key, log)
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


def main():
    elf = os.environ.get("KIVO_QEMU_ELF", "")
    if not elf or not os.path.exists(elf):
        print("skipped: no qemu build")
        sys.exit(harness.SKIP)
    check_budget(elf)
    check_semihosting(elf)
    probe = os.path.join(os.path.dirname(elf), "fault_probe.elf")
    if not os.path.exists(probe):
        harness.fail(f"{probe} missing: the qemu build makes it")
    with tempfile.TemporaryDirectory() as tmp:
        check_hard_fault(probe, tmp)
        check_markers(probe, tmp)
    print("ok")


if __name__ == "__main__":
    main()
