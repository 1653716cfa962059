"""Heap of a fresh Lua state: boots each build to its first Lua prompt and
types =collectgarbage('count') there, the figure a user of the 64 KB chip
sees first (bytes, as the state's allocator counts them). A second line
shows what stays after a full collection.

    fresh_state.py [--qemu ELF] [--host KIVO]

The qemu figure is the one that counts (32-bit, as on the board); the host
build is 64-bit, so its values and pointers are twice as wide."""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

TARGET = 2048  # bytes, qemu build
LINES = [b"=collectgarbage('count')", b"collectgarbage() print(collectgarbage('count'))"]


def measure(target, path):
    child = harness.boot(target, path, timeout=30)
    try:
        child.expect(b"> ")
        figures = []
        for line in LINES:
            child.send(line + b"\r")
            child.expect(rb"\n(\d+)\r*\n> ")
            figures.append(int(child.match.group(1)))
        return figures
    finally:
        harness.stop(child)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    ap = argparse.ArgumentParser()
    ap.add_argument("--qemu", default=os.path.join(root, "build", "qemu", "kivo.elf"))
    ap.add_argument("--host", default=os.path.join(root, "build", "host", "kivo"))
    args = ap.parse_args()
    print("fresh Lua state, heap in bytes   first prompt   after collect")
    for target, path in (("qemu", args.qemu), ("host", args.host)):
        if not os.path.exists(path):
            print(f"{target:32s} (no {path})")
            continue
        # The harness boots the image from a directory of its own.
        first, collected = measure(target, os.path.abspath(path))
        note = f"   target {TARGET}: {'met' if first <= TARGET else 'MISSED'}" if target == "qemu" else ""
        print(f"{target:32s} {first:12d} {collected:15d}{note}")


if __name__ == "__main__":
    main()
