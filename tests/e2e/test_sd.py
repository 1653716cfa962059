"""The SD card on the console of every build: the boot script on the card
runs before the ROM's, require finds modules on the card first, the shell
lists and prints its files, and a file written from Lua is read back by
mtools on a volume that fsck.fat finds clean."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PROMPT = b"Kivo# "


def run(*cmd):
    r = subprocess.run(cmd, capture_output=True, timeout=60)
    if r.returncode != 0:
        harness.fail("%s: %r" % (" ".join(cmd), r.stdout + r.stderr))
    return r.stdout


def expect(child, text):
    """Waits for text, each line end in it matching the CR LF the console
    sends (and the CR the pty may add)."""
    pattern = b"\r*\n".join(re.escape(part) for part in text.replace(b"\r\n", b"\n").split(b"\n"))
    child.expect(pattern)


def make_card(tmp, files):
    img = os.path.join(tmp, "card.img")
    run("mkfs.fat", "-C", "-F", "16", "-s", "2", img, "16384")
    for name, data in files.items():
        src = os.path.join(tmp, "src")
        with open(src, "wb") as f:
            f.write(data)
        run("mcopy", "-i", img, src, "::" + name)
    return img


def check(target, path, tmp):
    files = {
        "autorun.lua": b'print("autorun from the card")\n',
        "hello.lua": b'print("hello from the card")\nreturn 42\n',
        "note.txt": b"a note on the card\n",
        "A long file name.txt": b"0123456789",
    }
    img = make_card(tmp, files)
    child = harness.boot(target, path, sd=img, timeout=30)
    try:
        expect(child, b"autorun from the card")
        expect(child, b"\n> ")
        # The card's hello.lua, not the ROM's.
        child.send(b'print(require("hello"))\r')
        expect(child, b"hello from the card\r\n42\r\n")
        expect(child, b"> ")
        child.send(b'local f = assert(io.open("/mmc/Written by Lua.txt", "w")) '
                   b'f:write(string.rep("kivo ", 2000)) f:close() print("written")\r')
        expect(child, b"written\r\n")
        expect(child, b"> ")
        # The prompt's history, saved on the card.
        child.send(b'kivo.save_history("/mmc/history.txt")\r')
        expect(child, b"History saved to /mmc/history.txt.\r\n")
        expect(child, b"> ")
        child.send(b"\x1a")
        child.expect_exact(PROMPT)
        child.send(b"ls\r")
        expect(child, b"\r\n/mmc")
        listing = b"".join(b"\r\n" + n.encode().ljust(31) + b"%d bytes" % len(d) for n, d in files.items())
        expect(child, listing)
        expect(child, b"\r\nWritten by Lua.txt".ljust(33) + b"10000 bytes")
        expect(child, b"\r\nhistory.txt".ljust(33))
        expect(child, b"\r\n\r\nTotal on /mmc: ")
        child.expect_exact(PROMPT)
        child.send(b"cat /mmc/note.txt /mmc/none.txt\r")
        expect(child, b"a note on the card\r\nFile /mmc/none.txt not found\r\n")
        child.expect_exact(PROMPT)
        child.send(b"exit\r")
        expect(child, b"exit\r\n")
    finally:
        harness.stop(child)
    out = run("mtype", "-i", img, "::Written by Lua.txt")
    if out != b"kivo " * 2000:
        harness.fail("%s: mtype read %d bytes" % (target, len(out)))
    hist = run("mtype", "-i", img, "::history.txt")
    if not hist.startswith(b'print(require("hello"))\n'):
        harness.fail("%s: history file: %r" % (target, hist[:200]))
    fsck = subprocess.run(["fsck.fat", "-n", img], capture_output=True, timeout=60)
    if fsck.returncode != 0:
        harness.fail("%s: fsck.fat: %r" % (target, fsck.stdout))
    print("ok", target)


def main():
    for target, path in harness.targets():
        tmp = tempfile.mkdtemp(prefix="kivo-sd-e2e-")
        try:
            check(target, path, tmp)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
