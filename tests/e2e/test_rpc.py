"""RPC end to end over a serial line: two host builds through a socket
relay, and the host build against the qemu firmware on its UART 2 (a
further QEMU serial port on a socket), each way round. The client script
runs every request and value type; the server serves until told to stop."""
import os
import socket
import sys
import tempfile
import time
import pexpect

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import fail, stop  # noqa: E402
from rpc_link import Link  # noqa: E402

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rpc")
KIVO = os.environ["KIVO_BIN"]


def host(uart_path, script, mode="paced"):
    return pexpect.spawn(KIVO, ["--uart", "2=" + uart_path, "--semi", HERE, "--lua", script, mode],
                         timeout=60, encoding=None)


def qemu(elf, sock):
    """The firmware with UART 2 on a listening socket; its /semi is HERE."""
    child = pexpect.spawn("qemu-system-arm", [
        "-M", "mps2-an385", "-nographic", "-no-reboot", "-kernel", elf, "-monitor", "none",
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


@harness.case(on=("host",))
def host_vs_host(*_):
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


@harness.case(on=("qemu",), name="qemu_server_host_client")
def qemu_server_host_client(_, elf):
    with tempfile.TemporaryDirectory() as d:
        sock = os.path.join(d, "uart2")
        board = qemu(elf, sock)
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


@harness.case(on=("qemu",), name="qemu_client_host_server")
def qemu_client_host_server(_, elf):
    with tempfile.TemporaryDirectory() as d:
        sock = os.path.join(d, "uart2")
        board = qemu(elf, sock)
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


@harness.case(on=("host",))
def late_answer(*_):
    """A scripted peer breaks its first answer off for longer than a byte may
    take, then sends the rest slowly while the client goes on: the client's
    next calls must wait for the line to fall silent and then be answered."""
    def read(conn, n, what):
        data = b""
        deadline = time.time() + 10
        while len(data) < n and time.time() < deadline:
            conn.settimeout(max(0.01, deadline - time.time()))
            try:
                chunk = conn.recv(n - len(data))
            except socket.timeout:
                break
            if not chunk:
                break
            data += chunk
        if len(data) != n:
            fail("late answer: %s: got %r" % (what, data))
        return data

    call = bytes.fromhex("01 00 00 00") + b"f" + bytes(4)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "uart2")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(1)
        listener.settimeout(20)
        client = host(path, "late.lua")
        try:
            try:
                conn, _ = listener.accept()
                if read(conn, 9, "handshake") != b"\x03LRPC\x03\x01\x04\x01":
                    fail("late answer: bad handshake")
                conn.sendall(b"LRPC\x03\x01\x04\x01")
                read(conn, 1, "first request")
                conn.sendall(b"\x40")
                read(conn, len(call), "first call")
                conn.sendall(bytes.fromhex("00 01 00 00 00"))
                time.sleep(0.2)  # the client gives the answer up after 0.1 s
                for b in bytes.fromhex("03 10 00 00 00") + b"0123456789abcdef":
                    conn.sendall(bytes([b]))
                    time.sleep(0.03)
                for i in range(3):
                    if read(conn, 1, "request %d" % (i + 1)) != b"\x01":
                        fail("late answer: request %d out of step" % (i + 1))
                    conn.sendall(b"\x40")
                    if read(conn, len(call), "call %d" % (i + 1)) != call:
                        fail("late answer: call %d out of step" % (i + 1))
                    conn.sendall(bytes.fromhex("00 01 00 00 00 01 2A 00 00 00"))
            except OSError as e:
                fail("late answer: the link broke (%s)" % e)
            expect(client, b"late done", "late client")
            out = client.before.decode("latin-1")
            want = ["first: no data received when attempting to read"] + ["call %d: true 42" % i for i in (1, 2, 3)]
            for line in want:
                if line not in out:
                    fail("late answer: %r not in %r" % (line, out))
        finally:
            stop(client)
            listener.close()



if __name__ == "__main__":
    harness.main()
