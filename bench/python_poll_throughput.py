"""Polled demodulator samples per second into numpy, from the bundled emulator, next to raw
loopback TCP throughput of the same bytes. Run on demand:

    python3 bench/python_poll_throughput.py [BLOCKS] [SAMPLES_PER_BLOCK]
"""

import socket
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

import vornak.core as core  # noqa: E402
from tests.emulator.process import EmulatorProcess  # noqa: E402

PATH = "/dev1234/demods/0/sample"
SAMPLE_BYTES = 64


def poll_rate(blocks, per_block):
    emulator = EmulatorProcess()
    try:
        emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
        daq = core.qvDAQServer("127.0.0.1", emulator.port, 6)
        daq.subscribe(PATH)
        daq.sync()
        reply = {}
        streamer = threading.Thread(target=lambda: reply.update(emulator.control(
            "stream", path=PATH, count=blocks, per_block=per_block, timestamp_step=16)))
        start = time.perf_counter()
        streamer.start()
        received = 0
        while received < blocks * per_block:
            data = daq.poll(0.05, 10, 0, True)
            if PATH in data:
                received += len(data[PATH]["timestamp"])
            if not streamer.is_alive() and not data and received < blocks * per_block:
                break
        elapsed = time.perf_counter() - start
        streamer.join()
        daq.disconnect()
        return received / elapsed, reply.get("sent", 0)
    finally:
        emulator.stop()


def raw_tcp_rate(total_bytes):
    """Bytes per second through one loopback TCP connection, in chunks like the emulator's."""
    server = socket.create_server(("127.0.0.1", 0))
    payload = bytes(64 * 1024)

    def send():
        connection, _ = server.accept()
        with connection:
            left = total_bytes
            while left > 0:
                connection.sendall(payload[:min(left, len(payload))])
                left -= len(payload)

    sender = threading.Thread(target=send)
    sender.start()
    client = socket.create_connection(server.getsockname())
    start = time.perf_counter()
    received = 0
    while received < total_bytes:
        chunk = client.recv(1 << 20)
        if not chunk:
            break
        received += len(chunk)
    elapsed = time.perf_counter() - start
    sender.join()
    client.close()
    server.close()
    return received / elapsed


def main(blocks=2000, per_block=256):
    samples_per_second, sent = poll_rate(blocks, per_block)
    bytes_per_sample = sent / (blocks * per_block) if sent else SAMPLE_BYTES
    raw_samples_per_second = raw_tcp_rate(max(sent, blocks * per_block * SAMPLE_BYTES)) / bytes_per_sample
    print(f"polled into numpy: {samples_per_second:,.0f} samples/s")
    print(f"raw loopback TCP:  {raw_samples_per_second:,.0f} samples/s (same bytes)")
    print(f"ratio:             {samples_per_second / raw_samples_per_second:.3f}")


if __name__ == "__main__":
    main(*(int(x) for x in sys.argv[1:3]))
