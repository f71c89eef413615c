"""The test kernel as a child process on free loopback ports, steered through its control
port; and `capnp_server`, a pytest fixture that starts one per test."""

import json
import socket
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


class CapnpServerProcess:
    def __init__(self, schema="1.5.0", kind=None, role="kernel"):
        """`role`: "kernel", "orchestrator" or "entry" (the HTTP entry point); `kind` replaces
        the hello's kind, which follows the role."""
        arguments = [sys.executable, "-m", "tests.capnp_server", "--host", "127.0.0.1",
                     "--port", "0", "--schema", schema, "--role", role]
        if kind is not None:
            arguments += ["--kind", kind]
        self.process = subprocess.Popen(arguments, cwd=ROOT, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if not line or line[0] != "LISTENING":
            self.stop()
            raise RuntimeError(f"capnp test server did not start: {line}")
        self.host = "127.0.0.1"
        self.port, self.control_port = int(line[1]), int(line[2])
        self.control_socket = socket.create_connection((self.host, self.control_port))
        self.control_file = self.control_socket.makefile("rw", encoding="utf-8")

    def control(self, cmd, **arguments):
        """Sends one control command and returns the server's reply; a reported error raises."""
        self.control_file.write(json.dumps({"cmd": cmd, **arguments}) + "\n")
        self.control_file.flush()
        answer = json.loads(self.control_file.readline())
        if "error" in answer:
            raise RuntimeError(f"capnp test server: {answer['error']}")
        return answer

    def log(self):
        return self.control("log")["log"]

    def stop(self):
        if getattr(self, "control_socket", None):
            self.control_file.close()
            self.control_socket.close()
            self.control_socket = None
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


try:
    import pytest

    @pytest.fixture
    def capnp_server():
        """One test kernel per test, announcing schema 1.5.0; change the hello with
        `capnp_server.control("hello", schema=...)`."""
        server = CapnpServerProcess()
        yield server
        server.stop()
except ImportError:  # the server itself does not need pytest
    pass
