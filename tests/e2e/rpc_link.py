"""A serial line between two host builds: two listening unix sockets, one
for each board's --uart, and a relay that copies bytes between them and
counts them in each direction."""
import os
import select
import socket
import threading


class Link:
    def __init__(self, directory):
        self.paths = [os.path.join(directory, "end_a"), os.path.join(directory, "end_b")]
        self.listeners = []
        for p in self.paths:
            if os.path.exists(p):
                os.unlink(p)
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(p)
            s.listen(1)
            self.listeners.append(s)
        self.counts = [0, 0]  # bytes sent by end a, by end b
        self.ends = [None, None]
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        for i, s in enumerate(self.listeners):
            s.settimeout(30)
            try:
                self.ends[i], _ = s.accept()
            except OSError:
                return
        a, b = self.ends
        while not self.stopping:
            r, _, _ = select.select([a, b], [], [], 0.2)
            for src in r:
                data = src.recv(65536)
                if not data:
                    return
                dst = b if src is a else a
                dst.sendall(data)
                self.counts[0 if src is a else 1] += len(data)

    def close(self):
        self.stopping = True
        for s in self.listeners + [e for e in self.ends if e]:
            try:
                s.close()
            except OSError:
                pass
        self.thread.join(timeout=2)
