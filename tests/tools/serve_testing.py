"""What the tests of a running serve share: a client that watches and keeps
every report, and the end of a server."""
import json
import signal
import socket
import subprocess
import threading

WATCH_ALL = '?WATCH={"enable":true,"json":true};'


class Watcher:
    """A client of the server on port that keeps every report it is sent."""

    def __init__(self, port, request=WATCH_ALL):
        self.reports, self.lock = [], threading.Lock()
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.socket.settimeout(None)
        self.socket.sendall(request.encode() + b"\n")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.socket.makefile("r", errors="replace"):
            try:
                report = json.loads(line)
            except ValueError:
                continue
            with self.lock:
                self.reports.append(report)

    def of(self, cls, device=None):
        """The reports of a class so far, of one device or every one."""
        with self.lock:
            return [r for r in self.reports if r.get("class") == cls and (device is None or r.get("device") == device)]

    def send(self, text):
        self.socket.sendall(text.encode())


def end(process):
    """SIGTERM, and SIGKILL when it has not ended in 30 s; its exit status."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode
