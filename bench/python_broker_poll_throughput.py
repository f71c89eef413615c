"""Streamed values per second polled into numpy through the broker (a Cap'n Proto data server),
next to the Cap'n Proto floor: the same batches into a receiver that does nothing with them.

The peer (bench/capnp_peer.cpp, a process of its own as a server is) plays an orchestrator with
one kernel that streams 10^6 timestamped doubles of one path in `sendValues` batches of 1000 on
request. Each measure takes ten such streams back to back: the user's polls record for 50 ms and
the last of them outlasts the stream, which moves the figure of one stream by up to a quarter and
that of ten by a fiftieth. The floor is a second peer's kernel streaming the same batches into the
do-nothing receiver of the first peer's process, which idles meanwhile: producer and receiver in
processes of their own, as bench_broker_poll_throughput measures it. The machine may be shared,
so the two alternate and are compared by their medians. Run on demand, after building the peer
(cmake -DVORNAK_BUILD_BENCH=ON, target bench_capnp_peer):

    python3 bench/python_broker_poll_throughput.py [REPETITIONS]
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
STREAMS = 10  # of 10^6 values each, the peer's "stream", back to back for each measure
VALUES = 1_000_000 * STREAMS


class Peer:
    def __init__(self):
        self.process = subprocess.Popen([str(PEER)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        _, port, kernel_port = self.process.stdout.readline().split()
        self.port, self.kernel_port = int(port), int(kernel_port)

    def send(self, command, times=1):
        self.process.stdin.write((command + "\n") * times)
        self.process.stdin.flush()

    def reply(self):
        return self.process.stdout.readline()

    def expect(self, reply):
        got = self.reply().strip()
        if got != reply:
            raise RuntimeError(f"the peer said {got!r}, not {reply!r}")

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def floor(receiver, producer):
    """Values per second from `producer`'s kernel into the do-nothing receiver in `receiver`."""
    start = time.perf_counter()
    producer.send("stream", STREAMS)
    receiver.send("receive", STREAMS)
    for _ in range(STREAMS):
        receiver.expect("received")
    elapsed = time.perf_counter() - start
    for _ in range(STREAMS):
        producer.expect("streamed")
    return VALUES / elapsed


def poll_stream(daq, peer):
    """Seconds from the request that starts the stream until all its values are in numpy."""
    start = time.perf_counter()
    peer.send("stream", STREAMS)
    received = 0
    while received < VALUES:
        data = daq.poll(0.05, 10, 0, True)
        if PATH in data:
            received += len(data[PATH]["timestamp"])
        elif not data and time.perf_counter() - start > 60:
            raise RuntimeError(f"stream stalled after {received} of {VALUES} values")
    elapsed = time.perf_counter() - start
    for _ in range(STREAMS):
        peer.expect("streamed")
    return elapsed


def main(repetitions=5):
    peer, floor_peer = Peer(), Peer()
    try:
        peer.send(f"subscribe {floor_peer.kernel_port}")
        peer.expect("subscribed")
        daq = core.qvDAQServer("127.0.0.1", peer.port, 6)
        daq.subscribe(PATH)
        poll_stream(daq, peer)  # the first poll also fetches the time base
        polled, floors = [], []
        for _ in range(repetitions):
            polled.append(VALUES / poll_stream(daq, peer))
            floors.append(floor(peer, floor_peer))
        daq.disconnect()
    finally:
        peer.close()
        floor_peer.close()
    polled_rate = statistics.median(polled)
    floor_rate = statistics.median(floors)
    print(f"broker poll to numpy:   {polled_rate / 1e6:6.2f} M values/s")
    print(f"Cap'n Proto floor:      {floor_rate / 1e6:6.2f} M values/s")
    print(f"ratio:                  {polled_rate / floor_rate:.3f}")


if __name__ == "__main__":
    main(*(int(x) for x in sys.argv[1:2]))
