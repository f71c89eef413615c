"""Streamed values per second polled into numpy through the broker (a Cap'n Proto data server),
next to the Cap'n Proto floor: the same batches into a receiver that does nothing with them.

The peer (bench/capnp_peer.cpp) plays an orchestrator with one kernel that streams 10^6
timestamped doubles of one path in `sendValues` batches of 1000 on request; it also measures
the floor on a kernel and client of its own. The machine may be shared, so the two alternate
and are compared by their medians. Run on demand, after building the peer
(cmake -DVORNAK_BUILD_BENCH=ON, target bench_capnp_peer):

    python3 bench/python_broker_poll_throughput.py [ROUNDS]
"""

import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PEER = Path(os.environ.get("VORNAK_BENCH_CAPNP_PEER", ROOT / "build" / "bench" / "bench_capnp_peer"))

import vornak.core as core  # noqa: E402

PATH = "/dev1/oscs/0/freq"
VALUES = 1_000_000


class Peer:
    def __init__(self):
        self.process = subprocess.Popen([str(PEER)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.port = int(self.process.stdout.readline().split()[1])

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def reply(self):
        return self.process.stdout.readline()

    def floor(self):
        self.send("floor")
        return float(self.reply().split()[1])

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def poll_stream(daq, peer):
    """Seconds from the request that starts the stream until all its values are in numpy."""
    start = time.perf_counter()
    peer.send("stream")
    received = 0
    while received < VALUES:
        data = daq.poll(0.05, 10, 0, True)
        if PATH in data:
            received += len(data[PATH]["timestamp"])
        elif not data and time.perf_counter() - start > 60:
            raise RuntimeError(f"stream stalled after {received} of {VALUES} values")
    elapsed = time.perf_counter() - start
    assert peer.reply().strip() == "streamed"
    return elapsed


def main(rounds=5):
    peer = Peer()
    try:
        daq = core.qvDAQServer("127.0.0.1", peer.port, 6)
        daq.subscribe(PATH)
        poll_stream(daq, peer)  # the first poll also fetches the time base
        polled, floor = [], []
        for _ in range(rounds):
            polled.append(VALUES / poll_stream(daq, peer))
            floor.append(peer.floor())
        daq.disconnect()
    finally:
        peer.close()
    polled_rate = statistics.median(polled)
    floor_rate = statistics.median(floor)
    print(f"broker poll to numpy:   {polled_rate / 1e6:6.2f} M values/s")
    print(f"Cap'n Proto floor:      {floor_rate / 1e6:6.2f} M values/s")
    print(f"ratio:                  {polled_rate / floor_rate:.3f}")


if __name__ == "__main__":
    main(*(int(x) for x in sys.argv[1:2]))
