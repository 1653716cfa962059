"""RPC end to end over a serial line: two host builds through a socket
relay, and the host build against the qemu firmware on its UART 2 (a
further QEMU serial port on a socket), each way round. The client script
runs every request and value type; the server serves until told to stop."""
import os
import sys
import tempfile
import time
import pexpect

sys.path.insert(0, os.path.dirname(__file__))
from harness import SKIP, fail, stop  # noqa: E402
from rpc_link import Link  # noqa: E402

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rpc")
KIVO = os.environ["KIVO_BIN"]
ELF = os.environ.get("KIVO_QEMU_ELF", "")


def host(uart_path, script, mode="paced"):
    return pexpect.spawn(KIVO, ["--uart", "2=" + uart_path, "--semi", HERE, "--lua", script, mode],
                         timeout=60, encoding=None)


def qemu(sock):
    """The firmware with UART 2 on a listening socket; its /semi is HERE."""
    child = pexpect.spawn("qemu-system-arm", [
        "-M", "mps2-an385", "-nographic", "-no-reboot", "-kernel", ELF, "-monitor", "none",
        "-semihosting-config", "enable=on,target=native",
        "-chardev", "stdio,id=con,signal=off",
        "-serial", "null", "-serial", "chardev:con",
        "-serial", "unix:%s,server=on,wait=off" % sock,
    ], timeout=60, encoding=None, cwd=HERE)
    child.delaybeforesend = 0.02
    child.expect(rb"\r+\n> ")
    for _ in range(100):
        if os.path.exists(sock):
            break
        time.sleep(0.05)
    return child


def expect(child, what, who):
    i = child.expect([what, pexpect.EOF, pexpect.TIMEOUT])
    if i != 0:
        fail("%s: wanted %r, got %r" % (who, what, child.before[-600:]))


def host_vs_host():
    with tempfile.TemporaryDirectory() as d:
        link = Link(d)
        server = host(link.paths[0], "server.lua")
        client = None
        try:
            expect(server, b"serving", "server")
            client = host(link.paths[1], "client.lua")
            expect(client, b"client ok", "host client")
            expect(server, b"served 21 counted calls", "host server")
        finally:
            stop(server)
            if client:
                stop(client)
            link.close()


def qemu_server_host_client():
    with tempfile.TemporaryDirectory() as d:
        sock = os.path.join(d, "uart2")
        board = qemu(sock)
        client = None
        try:
            board.send(b'arg = {} dofile("/semi/server.lua")\r')
            expect(board, b"serving", "qemu server")
            client = host(sock, "client.lua")
            expect(client, b"client ok", "host client of qemu")
            expect(board, b"served 21 counted calls", "qemu server")
        finally:
            stop(board)
            if client:
                stop(client)


def qemu_client_host_server():
    with tempfile.TemporaryDirectory() as d:
        sock = os.path.join(d, "uart2")
        board = qemu(sock)
        server = None
        try:
            server = host(sock, "server.lua")
            expect(server, b"serving", "host server of qemu")
            board.send(b'arg = {} dofile("/semi/client.lua")\r')
            expect(board, b"client ok", "qemu client")
            expect(server, b"served 21 counted calls", "host server")
        finally:
            stop(board)
            if server:
                stop(server)


host_vs_host()
print("host vs host ok")
if ELF and os.path.exists(ELF):
    qemu_server_host_client()
    print("qemu server ok")
    qemu_client_host_server()
    print("qemu client ok")
print("ok")
