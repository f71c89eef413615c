"""The emulator as a child process on free loopback ports, steered through its control port.
For tests, benchmarks and demonstrations written in Python."""

import json
import socket
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


class EmulatorProcess:
    def __init__(self, scenario="default", arguments=()):
        """`arguments`: further command-line options of the emulator (--hello, --version, ...)."""
        self.process = subprocess.Popen(
            [sys.executable, "-m", "tests.emulator", "--host", "127.0.0.1", "--port", "0",
             "--scenario", scenario, "--exit-on-stdin-close", *arguments],
            cwd=ROOT, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if not line or line[0] != "LISTENING":
            self.stop()
            raise RuntimeError(f"emulator did not start: {line}")
        self.host = "127.0.0.1"
        self.port, self.control_port = int(line[1]), int(line[2])
        self.control_socket = socket.create_connection((self.host, self.control_port))
        self.control_file = self.control_socket.makefile("rw", encoding="utf-8")

    def control(self, cmd, **arguments):
        """Sends one control command and returns the emulator's reply."""
        self.control_file.write(json.dumps({"cmd": cmd, **arguments}) + "\n")
        self.control_file.flush()
        return json.loads(self.control_file.readline())

    def stop(self):
        if getattr(self, "control_socket", None):
            self.control_file.close()
            self.control_socket.close()
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
