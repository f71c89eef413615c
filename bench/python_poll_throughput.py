"""Polled samples per second into numpy through the Python binding, next to the floor of
loopback TCP: the very same byte stream read from a loopback socket into one reused 1 MiB
buffer and discarded, by this process, from the same peer process.

The benchmark peer (bench/peer.cpp) plays a data server that streams its prebuilt blocks each
time the client subscribes. The roads: demodulator samples at 1000, 100, 16 and 1 samples per
block, and scope shots of 16384 samples. Per road, polls and floor alternate ROUNDS times and
are compared by their medians (the machine may be shared). A round's poll figure counts the
bytes and samples up to the start of its last poll, whose recording time would otherwise add
idle time after the stream has ended. Minor page faults (getrusage) are counted per poll in
every round after the first, in the steady stream: from the third poll that brought samples on,
as each round starts its stream anew and the first polls of a stream size the memory kept for
the next ones; their mean shows the polls that still grew that memory, their median a steady
poll. Run on demand, after building the peer (cmake
-DVORNAK_BUILD_BENCH=ON, target bench_peer):

    python3 bench/python_poll_throughput.py [ROUNDS] [ROAD ...]

where a ROAD is a number of samples per block or "scope" (all roads by default).
"""

import os
import resource
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PEER = Path(os.environ.get("VORNAK_BENCH_PEER", ROOT / "build" / "bench" / "bench_peer"))

import vornak.core as core  # noqa: E402

DEMOD_PATH = "/dev1/demods/0/sample"
SCOPE_PATH = "/dev1/scopes/0/wave"
# Samples per round by samples per block: long enough that a round lasts many polls, so that
# the page faults of its steady stream can be told from those of its first polls, and short
# enough that slow roads finish.
DEMOD_SAMPLES = {1000: 20_000_000, 100: 20_000_000, 16: 4_000_000, 1: 1_000_000}
SCOPE_SHOTS = 3000
SCOPE_SAMPLES = 16384
RECORDING_S = 0.05
# Polls with samples at the start of a stream whose page faults are not counted.
STARTING_POLLS = 2


def minor_faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


class Peer:
    def __init__(self, arguments):
        self.process = subprocess.Popen([str(PEER), *map(str, arguments)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.ask(None).split()[1])
        self.stream_bytes = int(self.ask("streamsize").split()[1])

    def ask(self, command):
        if command is not None:
            self.process.stdin.write(command + "\n")
            self.process.stdin.flush()
        return self.process.stdout.readline()

    def floor_bytes_per_second(self):
        """The stream read raw from the peer into one reused 1 MiB buffer."""
        port = int(self.ask("rawserve").split()[1])
        buffer = bytearray(1 << 20)
        view = memoryview(buffer)
        received = 0
        with socket.create_connection(("127.0.0.1", port)) as s:
            start = time.perf_counter()
            while n := s.recv_into(view):
                received += n
            elapsed = time.perf_counter() - start
        if received != self.stream_bytes:
            raise RuntimeError(f"floor read {received} of {self.stream_bytes} bytes")
        return received / elapsed

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


class Round:
    """One stream polled to its end: the figures up to the start of the last poll."""

    def __init__(self, daq, path, items, count):
        self.faults = []  # per poll counted
        with_samples = 0
        start = time.perf_counter()
        daq.subscribe(path)
        received = 0
        before_last = (0, 0.0)
        while received < items:
            before_last = (received, time.perf_counter() - start)
            faults = minor_faults()
            data = daq.poll(RECORDING_S, 10, 0, True)
            if with_samples >= STARTING_POLLS:
                self.faults.append(minor_faults() - faults)
            if path in data:
                received += count(data[path])
                with_samples += 1
            elif not data and time.perf_counter() - start > 120:
                raise RuntimeError(f"stream stalled after {received} of {items}")
            del data
        self.share, self.seconds = before_last[0] / items, before_last[1]


def run_road(name, arguments, path, items, count, rounds):
    peer = Peer(arguments)
    try:
        daq = core.qvDAQServer("127.0.0.1", peer.port, 6)
        Round(daq, path, items, count)  # the first round also fetches the time base
        polled, floor, faults = [], [], []
        for _ in range(rounds):
            r = Round(daq, path, items, count)
            if r.seconds > 0 and r.share > 0:
                polled.append(peer.stream_bytes * r.share / r.seconds)
            faults += r.faults
            floor.append(peer.floor_bytes_per_second())
        daq.disconnect()
    finally:
        peer.close()
    bytes_per_item = peer.stream_bytes / items
    polled_rate = statistics.median(polled)
    floor_rate = statistics.median(floor)
    unit = "shots" if name == "scope" else "samples"
    print(f"{name:>6}: poll to numpy {polled_rate / 1e6:8.1f} MB/s ({polled_rate / bytes_per_item / 1e6:7.3f} M {unit}/s), "
          f"floor {floor_rate / 1e6:8.1f} MB/s, ratio {polled_rate / floor_rate:.3f}, "
          f"minor page faults per poll {statistics.fmean(faults or [0]):.1f} "
          f"(median {statistics.median(faults or [0]):.0f})", flush=True)


def main(rounds=5, roads=("1000", "100", "16", "1", "scope")):
    print(f"bytes on the wire: demodulator samples {len(roads)} roads, {rounds} rounds each, polls of {RECORDING_S} s")
    for road in roads:
        if road == "scope":
            run_road(road, ["scope", SCOPE_SHOTS], SCOPE_PATH, SCOPE_SHOTS, len, rounds)
        else:
            per_block = int(road)
            samples = DEMOD_SAMPLES.get(per_block, 2_000_000)
            run_road(road, [per_block, samples], DEMOD_PATH, samples, lambda value: len(value["timestamp"]), rounds)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 5, *([tuple(sys.argv[2:])] if len(sys.argv) > 2 else []))
