"""The data-server emulator as a pytest fixture: one emulator process per test, on free
loopback ports, driven through its JSON control port."""

import json
import socket
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


class Emulator:
    def __init__(self, scenario="default"):
        self.process = subprocess.Popen(
            [sys.executable, "-m", "tests.emulator", "--host", "127.0.0.1", "--port", "0",
             "--scenario", scenario, "--exit-on-stdin-close"],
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
        self.control_file.write(json.dumps({"cmd": cmd, **arguments}) + "\n")
        self.control_file.flush()
        reply = json.loads(self.control_file.readline())
        assert "error" not in reply, reply
        return reply

    def log(self):
        return self.control("log")["log"]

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


@pytest.fixture
def emulator():
    running = Emulator()
    yield running
    running.stop()


@pytest.fixture
def daq(emulator):
    import vornak.core as core

    # Polls and reads place values on the device's clock, which they look up first.
    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
    server = core.qvDAQServer(emulator.host, emulator.port, 6)
    yield server
    server.disconnect()
