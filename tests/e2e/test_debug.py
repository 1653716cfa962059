"""`make debug`: the qemu firmware halted under QEMU's gdb server with
gdb-multiarch attached. A breakpoint on main is hit, and a variable of the
initialised data reads its initial value there (the data copy has run)."""
import os
import shutil
import socket
import subprocess
import sys

ELF = os.environ.get("KIVO_QEMU_ELF", "")
SRC = os.environ.get("KIVO_SRC", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

if not ELF or not os.path.exists(ELF) or not shutil.which("gdb-multiarch"):
    print("no qemu firmware or no gdb-multiarch: skipped")
    sys.exit(77)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


gdb_args = " ".join([
    "-batch",
    "-ex 'break main'",
    "-ex continue",
    "-ex 'print vtmr_reset_idx'",
    "-ex 'info symbol $$pc'",
])
cmd = ["make", "-s", "-C", SRC, "debug", f"GDB_PORT={free_port()}", f"CONSOLE_PORT={free_port()}",
       f"GDB_ARGS={gdb_args}"]
try:
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=120).stdout
except subprocess.TimeoutExpired as e:
    print("make debug did not finish:", e.stdout)
    sys.exit(1)
print(out)
ok = "Breakpoint 1, main" in out and "$1 = -1" in out and "main in section .text" in out
print("debug session:", "ok" if ok else "bad")
sys.exit(0 if ok else 1)
