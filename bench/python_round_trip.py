"""Round trips of getInt and setDouble through the Python binding, against the benchmark peer
(bench/peer.cpp, a data server that answers at once), next to a plain loopback TCP ping-pong
that moves the same bytes each way, measured by the peer process in C++ against a child process
of its own, so that both cross processes as the client and the peer do.

The machine may be shared, so client calls and ping-pongs run in alternating batches and are
compared by their medians. Run on demand, after building the peer
(cmake -DVORNAK_BUILD_BENCH=ON, target bench_peer):

    python3 bench/python_round_trip.py [BATCHES] [CALLS_PER_BATCH]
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

INT_PATH = "/dev1/demods/0/order"
DOUBLE_PATH = "/dev1/oscs/0/freq"


def exchange_sizes(path, request_extra):
    """Bytes of the request block and of the two reply blocks (status or acknowledgement, then
    the value) of a get or a numeric set."""
    return 12 + 2 + len(path) + request_extra, (12 + 4) + (12 + 8 + len(path) + 8)


class Peer:
    def __init__(self):
        self.process = subprocess.Popen([str(PEER), "1000", "1000"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.ask(None).split()[1])

    def ask(self, command):
        if command is not None:
            self.process.stdin.write(command + "\n")
            self.process.stdin.flush()
        return self.process.stdout.readline()

    def ping_pong_seconds(self, sizes, rounds):
        return float(self.ask(f"pingpong {sizes[0]} {sizes[1]} {rounds}").split()[1]) / 1e9

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def batch_seconds(call, calls):
    start = time.perf_counter()
    for _ in range(calls):
        call()
    return (time.perf_counter() - start) / calls


def compare(name, call, sizes, peer, batches, calls):
    for _ in range(calls):
        call()
    client, floor = [], []
    for _ in range(batches):
        client.append(batch_seconds(call, calls))
        floor.append(peer.ping_pong_seconds(sizes, calls))
    client_us = statistics.median(client) * 1e6
    floor_us = statistics.median(floor) * 1e6
    print(f"{name} through Python: {client_us:.1f} us per round trip; loopback TCP ping-pong of "
          f"{sizes[0]}/{sizes[1]} bytes: {floor_us:.1f} us; ratio {client_us / floor_us:.2f}")


def main(batches=30, calls=200):
    peer = Peer()
    try:
        daq = core.qvDAQServer("127.0.0.1", peer.port, 6)
        compare("getInt", lambda: daq.getInt(INT_PATH), exchange_sizes(INT_PATH, 0), peer, batches, calls)
        value = [0.0]

        def set_double():
            value[0] += 1.0
            daq.setDouble(DOUBLE_PATH, value[0])

        compare("setDouble", set_double, exchange_sizes(DOUBLE_PATH, 8), peer, batches, calls)
        daq.disconnect()
    finally:
        peer.close()


if __name__ == "__main__":
    main(*(int(x) for x in sys.argv[1:3]))
