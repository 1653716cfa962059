"""SD card benchmarks on the host build: sequential write then read of a
256 KB file from Lua through /mmc (KB/s of wall time, the boot of the
program subtracted), files created per second as a logger makes them
(long names with a shared prefix, data_0001.csv to data_1000.csv, by
hundreds), and the SPI transfers per sector of the card driver.
    sd.py BUILD_HOST_DIR"""
import os
import subprocess
import sys
import tempfile
import time

SIZE = 256 * 1024
WRITE = ('local f = assert(io.open("/mmc/bench.bin", "wb")) local s = string.rep("k", 4096) '
         'for i = 1, %d do assert(f:write(s)) end assert(f:close())' % (SIZE // 4096))
READ = ('local f = assert(io.open("/mmc/bench.bin", "rb")) local n = 0 '
        'while true do local s = f:read(4096) if not s then break end n = n + #s end f:close() '
        'assert(n == %d)' % SIZE)


def best(cmd, runs=5):
    t = None
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, timeout=120)
        dt = time.perf_counter() - t0
        t = dt if t is None or dt < t else t
    return t


NAMES = 1000
CREATE = ('for i = 1, %d do local f = assert(io.open(string.format("/mmc/data_%%04d.csv", i), "w")) '
          'assert(f:write("t,v\\n")) assert(f:close()) if i %% 100 == 0 then print("made", i) end end' % NAMES)


def files_per_second(kivo, img):
    """Creation rate per hundred files, timed by when the board reports each
    hundred on its console."""
    p = subprocess.Popen([kivo, "--sd", img, "--lua", "-e", CREATE], stdout=subprocess.PIPE)
    last = time.perf_counter()
    rates = []
    for line in p.stdout:
        if line.startswith(b"made"):
            now = time.perf_counter()
            rates.append(100 / (now - last))
            last = now
    p.wait(timeout=600)
    return rates


def main():
    build = sys.argv[1]
    kivo = os.path.join(build, "kivo")
    with tempfile.TemporaryDirectory() as tmp:
        img = os.path.join(tmp, "card.img")
        subprocess.run(["mkfs.fat", "-C", "-F", "32", img, "65536"], check=True, stdout=subprocess.DEVNULL)
        base = best([kivo, "--sd", img, "--lua", "-e", "local x = 1"])
        w = best([kivo, "--sd", img, "--lua", "-e", WRITE]) - base
        r = best([kivo, "--sd", img, "--lua", "-e", READ]) - base
        print("%-28s %10s" % ("Lua through /mmc", "KB/s"))
        print("%-28s %10.0f" % ("write 256 KB (4 KB writes)", SIZE / 1024 / w))
        print("%-28s %10.0f" % ("read 256 KB (4 KB reads)", SIZE / 1024 / r))
        print()
        names = os.path.join(tmp, "names.img")
        subprocess.run(["mkfs.fat", "-C", "-F", "32", names, "65536"], check=True, stdout=subprocess.DEVNULL)
        rates = files_per_second(kivo, names)
        print("%-28s %10s" % ("files made (shared prefix)", "files/s"))
        for i, r in enumerate(rates):
            print("%-28s %10.0f" % ("files %d to %d" % (i * 100 + 1, i * 100 + 100), r))
        print()
        sys.stdout.flush()
        subprocess.run([os.path.join(build, "tests", "sd_transfers"), img], check=True)


if __name__ == "__main__":
    main()
