"""`make debug`: the qemu firmware halted under QEMU's gdb server with
gdb-multiarch attached. A breakpoint on main is hit, and a variable of the
initialised data reads its initial value there (the data copy has run)."""
import os
import shutil
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SRC = os.environ["KIVO_SRC"]

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@harness.case(on=("qemu",))
def breakpoint_on_main(_, elf):
    if not shutil.which("gdb-multiarch"):
        harness.skip("no gdb-multiarch")
    gdb_args = " ".join([
        "-batch",
        "-ex 'break main'",
        "-ex continue",
        "-ex 'print vtmr_reset_idx'",
        "-ex 'info symbol $$pc'",
    ])
    cmd = ["make", "-s", "-C", SRC, "debug", f"GDB_PORT={free_port()}", f"CONSOLE_PORT={free_port()}",
           f"GDB_ARGS={gdb_args}", f"BUILD={os.path.dirname(os.path.dirname(elf))}"]
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=120).stdout
    except subprocess.TimeoutExpired as e:
        harness.fail("make debug did not finish: %s" % e.stdout)
    if not ("Breakpoint 1, main" in out and "$1 = -1" in out and "main in section .text" in out):
        harness.fail("debug session:\n" + out)


if __name__ == "__main__":
    harness.main()
