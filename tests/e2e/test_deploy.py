"""Leaving programs on the board's card with tools/kivo-send --save (the
shell's `recv PATH`): a program saved as /mmc/autorun.lua runs at the next
boot, a kivoc chunk is saved as .lc, a running program is stopped before the
transfer, a failed transfer leaves the old file whole, and a full card gives
a clear message, keeps the old file and leaves no partial file."""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pexpect  # noqa: E402

SRC = os.environ.get("KIVO_SRC", ".")
RUN_BOARD = os.path.join(SRC, "tools", "run-board")
SEND = os.path.join(SRC, "tools", "kivo-send")
KIVOC = os.path.join(os.environ.get("KIVO_BUILD", "build/host"), "kivoc")


def run(*cmd):
    r = subprocess.run(cmd, capture_output=True, timeout=60)
    if r.returncode != 0:
        harness.fail("%s: %r" % (" ".join(cmd), r.stdout + r.stderr))
    return r.stdout


def make_card(path, kib, files):
    if os.path.exists(path):
        os.remove(path)
    run("mkfs.fat", "-C", "-s", "1", path, str(kib))
    for name, data in files.items():
        src = path + ".src"
        with open(src, "wb") as f:
            f.write(data)
        run("mcopy", "-i", path, src, "::" + name)


def card_file(img, name):
    r = subprocess.run(["mtype", "-i", img, "::" + name], capture_output=True, timeout=60)
    return r.stdout if r.returncode == 0 else None


def free_bytes(img):
    m = re.search(rb"([\d ]+) bytes free", run("mdir", "-i", img, "::"))
    return int(m.group(1).replace(b" ", b""))


def start(target, image, semi, card):
    p = subprocess.Popen([RUN_BOARD, "qemu" if target == "qemu" else "sim", image, semi, "pty", card],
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


def send(pty, path, save=None, wait=30):
    cmd = [SEND, "--wait", str(wait)] + (["--save", save] if save else []) + [pty, path]
    r = subprocess.run(cmd, capture_output=True, timeout=300)
    return r.returncode, r.stdout.replace(b"\r", b"").decode("latin-1"), r.stderr.decode("latin-1")


def expect_send(target, pty, path, save, rc, wants, wait=30, err_wants=()):
    got_rc, out, err = send(pty, path, save, wait)
    if got_rc != rc or any(w not in out for w in wants) or any(w not in err for w in err_wants):
        harness.fail("%s: sending %s as %s: rc %d, output %r, stderr %r"
                     % (target, os.path.basename(path), save, got_rc, out[-600:], err[-400:]))
    return out


def with_board(target, image, semi, card, steps):
    board, pty = start(target, image, semi, card)
    try:
        steps(pty)
    finally:
        board.kill()
        board.wait(timeout=10)


def check_deploy(target, image, d, files):
    card = os.path.join(d, "card.img")
    make_card(card, 16384, {"autorun.lua": b"print('old autorun')\n"})
    semi = os.path.join(d, "semi")

    def steps(pty):
        # A program that never ends is running when the next send starts.
        expect_send(target, pty, files["spin"], None, 0, ["spinning"], wait=3)
        expect_send(target, pty, files["deploy"], "/mmc/autorun.lua", 0,
                    ["Saved /mmc/autorun.lua, %d bytes" % len(files["deploy_data"])],
                    err_wants=["stopped the program that was running"])
        expect_send(target, pty, files["chunk"], "/mmc/prog.lc", 0,
                    ["Saved /mmc/prog.lc, %d bytes" % len(files["chunk_data"])])

    with_board(target, image, semi, card, steps)
    if card_file(card, "autorun.lua") != files["deploy_data"]:
        harness.fail("%s: autorun.lua on the card: %r" % (target, card_file(card, "autorun.lua")))
    if card_file(card, "prog.lc") != files["chunk_data"]:
        harness.fail("%s: prog.lc differs on the card" % target)
    # After a reset the saved program runs at boot, and runs the saved chunk.
    # A transfer that fails (the sender cancels) leaves the file whole.
    with harness.session(target, harness.boot(target, image, sd=card, timeout=30)) as child:
        child.expect_exact(b"deployed, chunk says 42")
        harness.to_shell(child)
        child.send(b"recv /mmc/autorun.lua\r")
        child.expect_exact(b"Waiting for file ... ")
        child.send(b"\x18\x18\x18")
        child.expect_exact(b"XMODEM error")
        child.expect_exact(harness.SHELL_PROMPT)
    if card_file(card, "autorun.lua") != files["deploy_data"]:
        harness.fail("%s: a failed transfer changed autorun.lua" % target)


def check_full_card(target, image, d, files):
    card = os.path.join(d, "full.img")
    old = b"print('old autorun')\n"
    make_card(card, 1024, {"autorun.lua": old})
    room = free_bytes(card)
    make_card(card, 1024, {"autorun.lua": old, "filler.bin": b"\xa5" * (room - 4096)})
    semi = os.path.join(d, "semi")
    want = "No space left on device"

    def steps(pty):
        expect_send(target, pty, files["large"], "/mmc/autorun.lua", 1,
                    ["Unable to write /mmc/autorun.lua: %s (the old file is kept)" % want])
        out = expect_send(target, pty, files["large"], "/mmc/new.lua", 1,
                          ["Unable to write /mmc/new.lua: %s (" % want])
        if "(nothing saved)" not in out:
            harness.fail("%s: a new file on a full card: %r" % (target, out[-300:]))
        # The card still takes what fits; on a terminal the tool shows its
        # progress.
        tool = pexpect.spawn(SEND, ["--save", "/mmc/small.lua", pty, files["deploy"]], timeout=60)
        tool.expect(pexpect.EOF)
        tool.close()
        size = len(files["deploy_data"])
        progress = b"kivo-send: %d of %d bytes, " % (size, size)
        if tool.exitstatus != 0 or b"Saved /mmc/small.lua" not in tool.before or progress not in tool.before:
            harness.fail("%s: --save on a terminal: rc %r, %r" % (target, tool.exitstatus, tool.before[-400:]))

    with_board(target, image, semi, card, steps)
    if card_file(card, "autorun.lua") != old:
        harness.fail("%s: the old autorun.lua was not kept: %r" % (target, card_file(card, "autorun.lua")))
    if card_file(card, "new.lua") is not None:
        harness.fail("%s: a new.lua was left on the full card" % target)
    run("fsck.fat", "-n", card)


def deploy_files():
    """The programs the cases send, in a scratch folder: {key: path,
    key_data: bytes}."""
    if not os.access(harness.SX, os.X_OK):
        harness.skip("no " + harness.SX)
    d = harness.scratch()
    files = {}

    def put(key, data):
        path = os.path.join(d, key + (".lc" if key == "chunk" else ".lua"))
        with open(path, "wb") as f:
            f.write(data)
        files[key] = path
        files[key + "_data"] = data

    put("spin", b"print('spinning') while true do end\n")
    put("deploy", b"local f = assert(loadfile('/mmc/prog.lc'))\n"
                  b"print('deployed, chunk says ' .. f())\n")
    src = os.path.join(d, "chunk_src.lua")
    with open(src, "w") as f:
        f.write("return 6 * 7\n")
    run(KIVOC, "-o", os.path.join(d, "chunk.lc"), src)
    put("chunk", open(os.path.join(d, "chunk.lc"), "rb").read())
    put("large", b"-- larger than the room left on the card\n" * 300)
    return d, files


@harness.case
def deploy(target, image):
    d, files = deploy_files()
    check_deploy(target, image, d, files)


@harness.case
def full_card(target, image):
    d, files = deploy_files()
    check_full_card(target, image, d, files)


if __name__ == "__main__":
    harness.main()
