"""The host chunk compiler: kivoc [options] file...
Each target option shows in the chunk header it writes; every chunk it
writes for a target this board reads loads again (kivoc reads precompiled
chunks too) and, written back for this board, runs; failures leave no
output behind."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

KIVOC = os.path.join(os.environ.get("KIVO_BUILD", "build/host"), "kivoc")
KIVO = os.environ.get("KIVO_BIN", os.path.join(os.environ.get("KIVO_BUILD", "build/host"), "kivo"))

SIGNATURE = bytes([0x1B, 0x4C, 0x75, 0x61, 0x51, 0x00])
# Generic loops whose bodies need no register of their own: the frame must
# still hold the iterator call's three registers.
PROGRAM = (b"local t = {}\nfor i = 1, 10 do t[i] = i * 300 end\n"
           b"local function count(t) local n = 0 for _ in pairs(t) do n = n + 1 end return n end\n"
           b"local function last(t) local k for i in ipairs(t) do k = i end for _ in next, {} do end return k end\n"
           b"print(t[10], count(t), last(t), 'text')\n")
PRINTS = b"3000\t10\t10\ttext"


def run(*args, stdin=None):
    return subprocess.run([KIVOC, *args], input=stdin, capture_output=True, timeout=30)


class Kivoc(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(KIVOC):
            self.skipTest("kivoc not built: " + KIVOC)
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.src = self.path("prog.lua")
        with open(self.src, "wb") as f:
            f.write(PROGRAM)

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_target_options_shape_the_header(self):
        # header bytes 6..11: byte order, int, size, instruction, number width, integers
        cases = [
            ([], [1, 4, 4, 4, 4, 1], True),
            (["--big-endian"], [0, 4, 4, 4, 4, 1], True),
            (["--number=2"], [1, 4, 4, 4, 2, 1], True),
            (["--big-endian", "--number=8", "-s"], [0, 4, 4, 4, 8, 1], True),
            (["--int=2", "--size=2"], [1, 2, 2, 4, 4, 1], False),
            (["--float", "--number=8", "--fpa"], [1, 4, 4, 4, 8, 0], False),
        ]
        for opts, header, loads_here in cases:
            with self.subTest(opts):
                out = self.path("out.lc")
                r = run(*opts, "-o", out, self.src)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, "rb") as f:
                    data = f.read()
                self.assertEqual(data[:6], SIGNATURE)
                self.assertEqual(list(data[6:12]), header)
                r = run("-p", out)
                if not loads_here:
                    self.assertIn(b"bad header in precompiled chunk", r.stderr)
                    continue
                self.assertEqual(r.returncode, 0, r.stderr)
                # read back and written for this board, it runs here
                native = self.path("native.lc")
                r = run("-o", native, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.run_on_host("native.lc"), PRINTS)

    def run_on_host(self, name):
        """Runs a file of the test's directory on the host program; its output."""
        if not os.path.exists(KIVO):
            self.skipTest("no host program")
        r = subprocess.run([KIVO, "--semi", self.dir, "--lua", name], capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r.stdout.strip()

    def test_default_name_stripping_and_standard_streams(self):
        self.assertEqual(run(self.src).returncode, 0)
        with open(self.path("prog.lc"), "rb") as f:
            full = f.read()
        r = run("-", stdin=PROGRAM)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout[:12], full[:12])
        stripped = run("-s", "-o", "-", self.src).stdout
        self.assertLess(len(stripped), len(full))

    def test_rom_scripts_precompile_and_load_back(self):
        rom = os.path.join(os.environ.get("KIVO_SRC", "."), "romfs")
        scripts = sorted(f for f in os.listdir(rom) if f.endswith(".lua"))
        self.assertTrue(scripts, "no ROM scripts in " + rom)
        for f in scripts:
            for opts in ([], ["-s"], ["--big-endian"]):
                with self.subTest(f, opts=opts):
                    out = self.path("rom.lc")
                    r = run(*opts, "-o", out, os.path.join(rom, f))
                    self.assertEqual(r.returncode, 0, r.stderr)
                    r = run("-p", out)
                    self.assertEqual(r.returncode, 0, r.stderr)

    def test_failures_leave_no_output(self):
        long_string = self.path("long.lua")
        with open(long_string, "wb") as f:
            f.write(b"return '" + b"x" * 300 + b"'\n")
        broken = self.path("broken.lua")
        with open(broken, "wb") as f:
            f.write(b"return 1 +\n")
        cases = [
            ("syntax error", [broken], b"broken.lua:2: unexpected symbol"),
            ("value too wide", ["--size=1", long_string], b"does not fit"),
            ("missing input", [self.path("none.lua")], b"cannot open"),
            ("bad width", ["--int=3", self.src], b"--int needs 1, 2, 4 or 8"),
            ("unknown option", ["-x", self.src], b"usage: kivoc"),
        ]
        for what, args, message in cases:
            with self.subTest(what):
                out = self.path("out.lc")
                if os.path.exists(out):
                    os.remove(out)
                r = run("-o", out, *args)
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(out), "output left behind")


harness.cases_of(Kivoc)

if __name__ == "__main__":
    harness.main()
