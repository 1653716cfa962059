"""The SD card on the console of every build: the boot script on the card
runs before the ROM's, require finds modules on the card first, the shell
lists and prints its files, and a file written from Lua is read back by
mtools on a volume that fsck.fat finds clean."""
import os
import re
import subprocess
import sys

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


FILES = {
    "autorun.lua": b'print("autorun from the card")\n',
    "hello.lua": b'print("hello from the card")\nreturn 42\n',
    "note.txt": b"a note on the card\n",
    "A long file name.txt": b"0123456789",
}


def boot_with_card(target, path):
    """Boots with a card of FILES; returns the child at the Lua prompt and
    the card image."""
    img = make_card(harness.scratch(), FILES)
    child = harness.boot(target, path, sd=img, timeout=30)
    expect(child, b"autorun from the card")
    expect(child, b"\n> ")
    return child, img


def lua(child, line, answer):
    child.send(line + b"\r")
    expect(child, answer)
    expect(child, b"> ")


def shutdown(child):
    """From the Lua prompt through the shell's exit: the card is left as
    the board leaves it."""
    child.send(b"\x1a")
    child.expect_exact(PROMPT)
    child.send(b"exit\r")
    expect(child, b"exit\r\n")


def fsck(target, img):
    r = subprocess.run(["fsck.fat", "-n", img], capture_output=True, timeout=60)
    if r.returncode != 0:
        harness.fail("%s: fsck.fat: %r" % (target, r.stdout))


@harness.case
def require_finds_the_card_first(target, path):
    """The card's autorun ran (above) and its hello.lua, not the ROM's, is
    what require finds."""
    child, _ = boot_with_card(target, path)
    lua(child, b'print(require("hello"))', b"hello from the card\r\n42\r\n")


@harness.case
def written_file_read_by_mtools(target, path):
    child, img = boot_with_card(target, path)
    lua(child, b'local f = assert(io.open("/mmc/Written by Lua.txt", "w")) '
               b'f:write(string.rep("kivo ", 2000)) f:close() print("written")', b"written\r\n")
    shutdown(child)
    harness.stop(child)
    out = run("mtype", "-i", img, "::Written by Lua.txt")
    if out != b"kivo " * 2000:
        harness.fail("%s: mtype read %d bytes" % (target, len(out)))
    fsck(target, img)


@harness.case
def history_saved_on_the_card(target, path):
    child, img = boot_with_card(target, path)
    lua(child, b'print(require("hello"))', b"42\r\n")
    lua(child, b'kivo.save_history("/mmc/history.txt")', b"History saved to /mmc/history.txt.\r\n")
    shutdown(child)
    harness.stop(child)
    hist = run("mtype", "-i", img, "::history.txt")
    if not hist.startswith(b'print(require("hello"))\n'):
        harness.fail("%s: history file: %r" % (target, hist[:200]))
    fsck(target, img)


@harness.case
def shell_lists_and_prints(target, path):
    child, _ = boot_with_card(target, path)
    child.send(b"\x1a")
    child.expect_exact(PROMPT)
    child.send(b"ls\r")
    expect(child, b"\r\n/mmc")
    listing = b"".join(b"\r\n" + n.encode().ljust(31) + b"%d bytes" % len(d) for n, d in FILES.items())
    expect(child, listing)
    expect(child, b"\r\n\r\nTotal on /mmc: ")
    child.expect_exact(PROMPT)
    child.send(b"cat /mmc/note.txt /mmc/none.txt\r")
    expect(child, b"a note on the card\r\nFile /mmc/none.txt not found\r\n")
    child.expect_exact(PROMPT)


if __name__ == "__main__":
    harness.main()
