"""Polled demodulator samples per second into numpy through the Python binding, next to raw
loopback TCP throughput of the very same bytes.

The benchmark peer (bench/peer.cpp) plays a data server that streams SAMPLES demodulator
samples in blocks of SAMPLES_PER_BLOCK each time the client subscribes; the same process
measures how fast those bytes pass a plain loopback TCP connection read raw. The machine may
be shared, so the two alternate and are compared by their medians. Run on demand, after
building the peer (cmake -DVORNAK_BUILD_BENCH=ON, target bench_peer):

    python3 bench/python_poll_throughput.py [ROUNDS] [SAMPLES_PER_BLOCK] [SAMPLES]
"""

import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PEER = Path(os.environ.get("VORNAK_BENCH_PEER", ROOT / "build" / "bench" / "bench_peer"))

import vornak.core as core  # noqa: E402

PATH = "/dev1/demods/0/sample"


class Peer:
    def __init__(self, per_block, samples):
        self.process = subprocess.Popen([str(PEER), str(per_block), str(samples)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.ask(None).split()[1])
        self.stream_bytes = int(self.ask("streamsize").split()[1])

    def ask(self, command):
        if command is not None:
            self.process.stdin.write(command + "\n")
            self.process.stdin.flush()
        return self.process.stdout.readline()

    def raw_bytes_per_second(self):
        return float(self.ask("rawstream").split()[1])

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def poll_stream(daq, samples):
    """Seconds from the subscribe that starts the stream until all its samples are in numpy."""
    start = time.perf_counter()
    daq.subscribe(PATH)
    received = 0
    while received < samples:
        data = daq.poll(0.05, 10, 0, True)
        if PATH in data:
            received += len(data[PATH]["timestamp"])
        elif not data and time.perf_counter() - start > 60:
            raise RuntimeError(f"stream stalled after {received} of {samples} samples")
    return time.perf_counter() - start


def main(rounds=7, per_block=1000, samples=2_000_000):
    peer = Peer(per_block, samples)
    try:
        daq = core.qvDAQServer("127.0.0.1", peer.port, 6)
        poll_stream(daq, samples)  # the first poll also fetches the time base
        polled, raw = [], []
        for _ in range(rounds):
            polled.append(peer.stream_bytes / poll_stream(daq, samples))
            raw.append(peer.raw_bytes_per_second())
        daq.disconnect()
    finally:
        peer.close()
    bytes_per_sample = peer.stream_bytes / samples
    polled_rate = statistics.median(polled)
    raw_rate = statistics.median(raw)
    print(f"{per_block} samples per block, {bytes_per_sample:.1f} bytes per sample on the wire")
    print(f"poll to numpy:    {polled_rate / 1e6:8.1f} MB/s, {polled_rate / bytes_per_sample / 1e6:6.2f} M samples/s")
    print(f"raw loopback TCP: {raw_rate / 1e6:8.1f} MB/s, {raw_rate / bytes_per_sample / 1e6:6.2f} M samples/s")
    print(f"ratio:            {polled_rate / raw_rate:.3f}")


if __name__ == "__main__":
    main(*(int(x) for x in sys.argv[1:4]))
