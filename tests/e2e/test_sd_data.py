"""What the SD card keeps, on the console of every build: records a logger
flushed survive a power-off (the image read by mtools and fsck.fat with
the board killed, files still open), a file open for writing cannot be
opened a second time, cards of 4 and 32 GB (sparse images) carry files both
ways, a read-only image reads and refuses writes, a missing image is
reported, names outside ASCII round trip with mcopy and mdir, a full card
loses no acknowledged write unnoticed, the module loader says when it finds
no free file slot, and the fs module and ls manage folders."""
import os
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def run(*cmd, ok=True):
    r = subprocess.run(cmd, capture_output=True, timeout=300)
    if ok and r.returncode != 0:
        harness.fail("%s: %r" % (" ".join(cmd), r.stdout + r.stderr))
    return r


def lua(child, code, answer):
    """Lines at the Lua prompt (code split at " ;; ", each a statement that
    fits the prompt's 127 characters); answer is a regular expression
    (bytes) the board prints after the last, before its next prompt."""
    lines = code.split(" ;; ")
    for line in lines[:-1]:
        child.send(line.encode() + b"\r")
        child.expect(rb"\n> ")
    child.send(lines[-1].encode() + b"\r")
    child.expect(answer)
    said = child.before + child.after
    child.expect(rb"\n> ")
    return said


def boot(target, path, img):
    child = harness.boot(target, path, sd=img, timeout=60)
    child.expect(rb"\r\n> ")
    return child


def power_off(child):
    """As a pulled plug: nothing of the board runs after this."""
    os.kill(child.pid, signal.SIGKILL)
    child.wait()


def clean(img):
    r = run("fsck.fat", "-n", img, ok=False)
    if r.returncode != 0 or b"Free cluster summary" in r.stdout or b"Reclaimed" in r.stdout:
        harness.fail("fsck.fat %s: %r" % (img, r.stdout))


def mtype(img, name):
    return run("mtype", "-i", img, "::" + name).stdout



def sd_case(f):
    """A case on a fresh scratch folder (tmp), with mtools naming files in
    UTF-8."""
    def run(target, path):
        f(target, path, harness.scratch(prefix="kivo-sd-data-"))
    run.__name__ = f.__name__
    return harness.case(run)

@sd_case
def check_flush_survives_power_off(target, path, tmp):
    img = os.path.join(tmp, "log.img")
    run("mkfs.fat", "-C", "-F", "16", img, "16384")
    child = boot(target, path, img)
    with harness.session(target, child):
        # A logger: the file stays open in append mode, each record flushed.
        lua(child, 'log = assert(io.open("/mmc/log.txt", "a")) ;; '
                   'for i = 1, 40 do assert(log:write(("record %03d\\n"):format(i))) assert(log:flush()) end ;; '
                   'print("logged")', rb"logged")
        # A second handle on the open file is refused, whatever the mode.
        lua(child, 'print(io.open("/mmc/log.txt", "w")) print(io.open("/mmc/log.txt", "r"))',
            rb"nil\t/mmc/log.txt: Device or resource busy\t16\r*\nnil\t/mmc/log.txt: Device or resource busy\t16")
        # A file written in 'w' mode and flushed, never closed.
        lua(child, 'data = assert(io.open("/mmc/data.bin", "w")) ;; '
                   'assert(data:write(string.rep("0123456789", 700))) assert(data:flush()) print("flushed")',
            rb"flushed")
        power_off(child)
    want = b"".join(b"record %03d\n" % i for i in range(1, 41))
    if mtype(img, "log.txt") != want:
        harness.fail("%s: log after power-off: %r" % (target, mtype(img, "log.txt")[:80]))
    if mtype(img, "data.bin") != b"0123456789" * 700:
        harness.fail("%s: data.bin after power-off: %d bytes" % (target, len(mtype(img, "data.bin"))))
    clean(img)


@sd_case
def check_full_card(target, path, tmp):
    """Each write size fills a card: the failing write, the flush and the
    close say "No space left on device" unless every acknowledged byte is
    on the card, and what is there is the start of what was written."""
    cards = [("12", "1024")] if target == "qemu" else [("12", "8192"), ("16", "16384"), ("32", "34000")]
    sizes = (1000, 4096) if target == "qemu" else (100, 1000, 3000, 4096)
    for fat, kb in cards:
        for size in sizes:
            img = os.path.join(tmp, "full.img")
            if os.path.exists(img):
                os.unlink(img)
            run("mkfs.fat", "-C", "-F", fat, img, kb)
            block = (b"0123456789abcdefghijklmnopqrstuvwxyz" * (size // 36 + 1))[:size]
            child = boot(target, path, img)
            with harness.session(target, child):
                out = lua(child, 'f = assert(io.open("/mmc/fill.bin", "w")) ;; '
                           's = ("0123456789abcdefghijklmnopqrstuvwxyz"):rep(%d):sub(1, %d) ;; acked = 0 ;; '
                           'repeat ok, err, code = f:write(s) if ok then acked = acked + #s end until not ok ;; '
                           'f1, f2, f3 = f:flush() ;; c1, c2, c3 = f:close() ;; '
                           'print("write", acked, err, code) print("flush", f1, f2, f3) print("close", c1, c2, c3)'
                    % (size // 36 + 1, size), rb"close\t[^\r\n]*\r")
            m = re.search(rb"write\t(\d+)\t([^\t]*)\t(\d+)", out)
            flush = re.search(rb"flush\t([^\r\n]*)", out).group(1)
            close = re.search(rb"close\t([^\r\n]*)", out).group(1)
            what = "%s: FAT%s, %d-byte writes" % (target, fat, size)
            if not m or m.group(2) != b"No space left on device" or m.group(3) != b"28":
                harness.fail("%s: the failing write: %r" % (what, out[-300:]))
            acked = int(m.group(1))
            data = mtype(img, "fill.bin")
            if data != (block * (len(data) // size + 1))[:len(data)]:
                harness.fail("%s: the file is not what was written" % what)
            for name, res in (("flush", flush), ("close", close)):
                if res != b"true\tnil\tnil" and res != b"nil\tNo space left on device\t28":
                    harness.fail("%s: %s gave %r" % (what, name, res))
            if (close.startswith(b"true") or flush.startswith(b"true")) and len(data) < acked:
                harness.fail("%s: %d bytes acknowledged, %d on the card, yet %s" % (what, acked, len(data), close))
            clean(img)


@sd_case
def check_loader_without_a_slot(target, path, tmp):
    img = os.path.join(tmp, "mod.img")
    run("mkfs.fat", "-C", "-F", "12", img, "1024")
    src = os.path.join(tmp, "mod.lua")
    with open(src, "wb") as f:
        f.write(b"return 'the module'\n")
    run("mcopy", "-i", img, src, "::mod.lua")
    child = boot(target, path, img)
    with harness.session(target, child):
        lua(child, 't = {} ;; for i = 1, 4 do t[i] = assert(io.open("/mmc/f" .. i .. ".txt", "w")) end ;; '
                   'print(pcall(require, "mod"))',
            rb"cannot open '/mmc/mod.lua' \(too many open files\)\r*\n\tno file '/mmc/mod.lc'")
        lua(child, 't[1]:close() print(require("mod"))', rb"the module")


@sd_case
def check_fs_module(target, path, tmp):
    img = os.path.join(tmp, "fs.img")
    run("mkfs.fat", "-C", "-F", "16", img, "16384")
    child = boot(target, path, img)
    with harness.session(target, child):
        lua(child, 'print(fs.mkdir("/mmc/logs"), fs.mkdir("/mmc/logs"))',
            rb"true\tnil\t/mmc/logs: File exists\t17")
        lua(child, 'f = assert(io.open("/mmc/logs/run.csv", "w")) f:write("1,2\\n") f:close() ;; '
                   'print(fs.rename("/mmc/logs/run.csv", "/mmc/logs/first run.csv"))', rb"true")
        lua(child, 'print(table.concat(fs.list("/mmc/logs"), "|"), table.concat(fs.list("/mmc"), "|"))',
            rb"first run.csv\tlogs/")
        lua(child, 'print(fs.remove("/rom/hello.lua"))', rb"nil\t/rom/hello.lua: Read-only file system\t30")
        lua(child, 'print(fs.rmdir("/mmc/logs"))', rb"nil\t/mmc/logs: Directory not empty")
        # Host files: renamed and removed; semihosting makes no folders.
        lua(child, 'f = assert(io.open("/semi/kivo-fs-test.txt", "w")) f:write("semi") f:close() ;; '
                   'print(fs.rename("/semi/kivo-fs-test.txt", "/semi/kivo-fs-test2.txt"), fs.mkdir("/semi/d"))',
            rb"true\tnil\t/semi/d: Function not implemented")
        lua(child, 'print(io.open("/semi/kivo-fs-test2.txt"):read("*a"), fs.remove("/semi/kivo-fs-test2.txt"))',
            rb"semi\ttrue")
        lua(child, 'print(io.open("/semi/kivo-fs-test2.txt") == nil, fs.rename("/semi/x", "/mmc/x"))',
            rb"true\tnil\t/semi/x: [^\r\n]*[Cc]ross-device link\t18")
        child.send(b"\x1a")
        child.expect_exact(harness.SHELL_PROMPT)
        child.send(b"ls\r")
        child.expect(rb"\r*\n/mmc\r*\nlogs/ {26}<DIR>\r*\n\r*\nTotal on /mmc: 0 bytes")
        child.expect_exact(harness.SHELL_PROMPT)
        child.send(b"ls /mmc/logs\r")
        child.expect(rb"\r*\n/mmc/logs\r*\nfirst run.csv {18}4 bytes\r*\n\r*\nTotal on /mmc/logs: 4 bytes")
        child.expect_exact(harness.SHELL_PROMPT)
        child.send(b"exit\r")
        child.expect(b"exit")
    if mtype(img, "logs/first run.csv") != b"1,2\n":
        harness.fail("%s: the renamed file" % target)
    clean(img)


@sd_case
def check_large_cards(target, path, tmp):
    for gb in (4, 32):
        img = os.path.join(tmp, "big.img")
        if os.path.exists(img):
            os.unlink(img)
        # Sizes as cards are sold: 10^9 bytes to the GB.
        run("mkfs.fat", "-C", "-F", "32", img, str(gb * 10 ** 9 // 1024))
        src = os.path.join(tmp, "from-pc.txt")
        with open(src, "wb") as f:
            f.write(b"put there by mcopy\n")
        run("mcopy", "-i", img, src, "::from-pc.txt")
        child = boot(target, path, img)
        with harness.session(target, child):
            lua(child, 'print(io.open("/mmc/from-pc.txt"):read("*a"))', rb"put there by mcopy")
            lua(child, 'f = assert(io.open("/mmc/from-board.txt", "w")) ;; '
                       'assert(f:write(string.rep("big card ", 1000))) print(f:close())', rb"true")
        if mtype(img, "from-board.txt") != b"big card " * 1000:
            harness.fail("%s: %d GB card: from-board.txt not read back" % (target, gb))
        clean(img)
        os.unlink(img)


@sd_case
def check_read_only_image(target, path, tmp):
    img = os.path.join(tmp, "ro.img")
    run("mkfs.fat", "-C", "-F", "12", img, "1024")
    src = os.path.join(tmp, "note.txt")
    with open(src, "wb") as f:
        f.write(b"read me\n")
    run("mcopy", "-i", img, src, "::note.txt")
    before = open(img, "rb").read()
    # Tests may run as root, whom file modes do not stop: an immutable file.
    os.chmod(img, 0o444)
    immutable = run("chattr", "+i", img, ok=False).returncode == 0
    try:
        child = boot(target, path, img)
        with harness.session(target, child):
            lua(child, 'print(io.open("/mmc/note.txt"):read("*a"))', rb"read me")
            lua(child, 'print(io.open("/mmc/new.txt", "w"))',
                rb"nil\t/mmc/new.txt: Read-only file system\t30")
            lua(child, 'print(io.open("/mmc/note.txt", "a"))',
                rb"nil\t/mmc/note.txt: Read-only file system\t30")
    finally:
        if immutable:
            run("chattr", "-i", img, ok=False)
    if open(img, "rb").read() != before:
        harness.fail("%s: the read-only image changed" % target)


@sd_case
def check_missing_image(target, path, tmp):
    missing = os.path.join(tmp, "typo.img")
    if target == "host":
        r = run(path, "--sd", missing, ok=False)
        if r.returncode == 0 or b"typo.img: No such file or directory" not in r.stderr:
            harness.fail("host: missing image: %r" % (r.stdout + r.stderr))
        return
    child = harness.boot(target, path, sd=missing, timeout=60)
    with harness.session(target, child):
        child.expect(rb"typo.img: cannot open the card image")
        child.expect(rb"\r\n> ")
        lua(child, 'print(io.open("/mmc/x.txt", "w"))', rb"nil\t/mmc/x.txt: No such device\t19")


@sd_case
def check_utf8_names(target, path, tmp):
    img = os.path.join(tmp, "names.img")
    run("mkfs.fat", "-C", "-F", "16", img, "16384")
    src = os.path.join(tmp, "src.txt")
    with open(src, "wb") as f:
        f.write(b"from the computer\n")
    run("mcopy", "-i", img, src, "::Ärger.txt")
    def esc(text):
        # The prompt takes ASCII: the name's UTF-8 bytes as Lua escapes.
        return "".join(c if ord(c) < 128 else "".join("\\%d" % b for b in c.encode()) for c in text)

    child = boot(target, path, img)
    with harness.session(target, child):
        lua(child, 'print(io.open("/mmc/%s"):read("*a"))' % esc("Ärger.txt"), rb"from the computer")
        lua(child, 'print(io.open("/mmc/%s"):read("*a"))' % esc("ärger.txt"), rb"from the computer")
        lua(child, 'f = assert(io.open("/mmc/%s", "w")) f:write("board") print(f:close())' % esc("naïve café ☕.txt"),
            rb"true")
        child.send(b"\x1a")
        child.expect_exact(harness.SHELL_PROMPT)
        child.send(b"ls /mmc\r")
        child.expect("\r\nÄrger.txt *18 bytes".encode())
        child.expect_exact(harness.SHELL_PROMPT)
    listing = run("mdir", "-i", img, "::").stdout.decode("utf-8", "replace")
    if "naïve café ☕.txt" not in listing or "Ärger.txt" not in listing:
        harness.fail("%s: mdir: %r" % (target, listing))
    if mtype(img, "naïve café ☕.txt") != b"board":
        harness.fail("%s: the board's UTF-8 name does not reach mtools" % target)
    # The board's short alias follows the FAT rules: '_' for what the
    # short name's character set lacks, and a numeric tail.
    alias = [line.split()[0] for line in listing.splitlines() if "naïve" in line]
    if alias != ["NA_VEC~1"]:
        harness.fail("%s: short name of the board's file: %r" % (target, alias))
    clean(img)


os.environ.setdefault("MTOOLS_SKIP_CHECK", "1")
os.environ["LC_ALL"] = "C.UTF-8"  # mtools names files in the locale's charset

if __name__ == "__main__":
    harness.main()
