"""The ROM image builder as the build runs it: mkromfs -o OUT.cpp FILE...
The image is read back from the C++ source it writes."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

MKROMFS = os.path.join(os.environ.get("KIVO_BUILD", "build/host"), "tools", "mkromfs")


def run(out, *files):
    return subprocess.run([MKROMFS, "-o", out, *files], capture_output=True, text=True, timeout=30)


def image_of(source):
    """The bytes of romfiles_fs, checked against the declared length."""
    m = re.search(r'extern "C" const u8 romfiles_fs\[(\d+)\] = \{([^}]*)\};', source)
    assert m, "no romfiles_fs definition in the output"
    data = bytes(int(x, 16) for x in re.findall(r"0x([0-9a-f]{2})", m.group(2)))
    assert len(data) == int(m.group(1))
    return data


def entry(name, data):
    return name + b"\0" + bytes([len(data) & 0xFF, len(data) >> 8]) + data


class MkRomfs(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(MKROMFS):
            self.skipTest("mkromfs not built: " + MKROMFS)
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.out = os.path.join(self.dir, "out.cpp")

    def tearDown(self):
        self.tmp.cleanup()

    def file(self, name, data):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_entries_sorted_by_base_name(self):
        big = bytes(range(256)) * 256
        files = [
            self.file("sub/zeta.lua", b"z = 1\n"),
            self.file("empty", b""),
            self.file("a" * 30, b"\0\1"),
            self.file("big.bin", big[:65535]),
        ]
        r = run(self.out, *files)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.out) as f:
            got = image_of(f.read())
        want = (entry(b"a" * 30, b"\0\1") + entry(b"big.bin", big[:65535]) +
                entry(b"empty", b"") + entry(b"zeta.lua", b"z = 1\n") + b"\0")
        self.assertEqual(got, want)
        self.assertIn(str(len(want)), r.stdout)

    def test_no_files_is_the_end_marker_alone(self):
        r = run(self.out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.out) as f:
            self.assertEqual(image_of(f.read()), b"\0")

    def test_refusals_name_the_file_and_leave_no_output(self):
        os.makedirs(os.path.join(self.dir, "sub"))
        cases = [
            ("empty name", [self.dir + "/"], self.dir + "/", "empty"),
            ("31-byte name", [self.file("b" * 31, b"x")], "b" * 31, "30"),
            ("65536-byte file", [self.file("huge.bin", b"\0" * 65536)], "huge.bin", "65535"),
            ("missing file", [os.path.join(self.dir, "gone.lua")], "gone.lua", "read"),
            ("a directory", [os.path.join(self.dir, "sub")], "sub", "read"),
            ("names equal ignoring case",
             [self.file("x/Init.lua", b"1"), self.file("y/init.LUA", b"2")], "init", "taken"),
        ]
        for what, files, named, reason in cases:
            with self.subTest(what):
                with open(self.out, "w") as f:
                    f.write("stale image\n")
                r = run(self.out, *files)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(named, r.stderr)
                self.assertIn(reason, r.stderr)
                self.assertFalse(os.path.exists(self.out), "output left behind")


harness.cases_of(MkRomfs)

if __name__ == "__main__":
    harness.main()
