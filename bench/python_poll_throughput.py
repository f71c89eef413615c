"""Polled demodulator samples into numpy through the Python binding, in the loop a user writes,
next to the floor of loopback TCP read by a C++ program.

The user's loop: `qvDAQServer(host, port, 6)`, `subscribe` one demodulator streaming as fast as
the peer pushes, then `data = poll(T, 100, 0, True)` again and again, every chunk checked
gapless (its time stamps 1000 ticks apart and continuing the last chunk's), with recording times
T of 0.05, 0.1 and 0.5 s and blocks of 1000, 16 and 1 samples.

The floor is the same peer's stream of the same length read by `bench_floor_reader`, a C++
process that reads the loopback socket into one reused 1 MiB buffer and discards it. Per road
(block size and recording time) the library's rounds and the floor alternate ROUNDS times and
are compared by their medians, as the machine may be shared; the load average is printed beside
the figures. Pin the run to cores: `taskset -c 4-7 python3 bench/python_poll_throughput.py`.

A round is one stream, sized to last about POLLS polls at the road's last rate; each road starts
with one round that is not counted, whose polls size the memory kept for the next. A round's
rate counts the bytes of the polls after the first STARTING_POLLS that brought samples, up to the
start of its last poll, whose recording time would otherwise add idle time after the stream has
ended.
Per poll (after the first ones) it prints the minor page faults of the poll call alone
(getrusage; median and 90th percentile) and how long the call took beyond its recording time
(median and 90th percentile), conversion to numpy included; the poll in which the stream ends
is left out of the latter, as it waits its timeout for data that no longer comes. Run on demand,
after building the peer and the reader (cmake -DVORNAK_BUILD_BENCH=ON, targets bench_peer and
bench_floor_reader):

    python3 bench/python_poll_throughput.py [ROUNDS] [BLOCKS,...] [SECONDS,...]

for example `python3 bench/python_poll_throughput.py 3 1000 0.05,0.5`.
"""

import collections
import os
import resource
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
BENCH = Path(os.environ.get("VORNAK_BENCH_DIR", ROOT / "build" / "bench"))
PEER = BENCH / "bench_peer"
READER = BENCH / "bench_floor_reader"

import vornak.core as core  # noqa: E402

PATH = "/dev1/demods/0/sample"
TICKS = 1000  # between two samples of the peer's stream
# Samples the peer holds once and repeats, by samples per block.
RING = {1000: 1_000_000, 16: 1_000_000, 1: 200_000}
STARTING_POLLS = 3
# The user who keeps the last polls, on the first block size at the longest recording time.
KEEP_LAST = 3
POLLS = 12
MAX_ROUND_S = 60


def minor_faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))] if ordered else 0


class Peer:
    def __init__(self, per_block, ring=None):
        ring = ring or RING[per_block]
        self.process = subprocess.Popen([str(PEER), str(per_block), str(ring)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.port = int(self.ask(None).split()[1])

    def ask(self, command):
        if command is not None:
            self.process.stdin.write(command + "\n")
            self.process.stdin.flush()
        return self.process.stdout.readline()

    def length(self, samples):
        """Every later stream carries at least `samples` samples; returns (bytes, samples)."""
        words = self.ask(f"length {samples}").split()
        return int(words[1]), int(words[3])

    def floor(self):
        """The next stream read by the C++ reader: bytes per second."""
        port = int(self.ask("rawserve").split()[1])
        words = subprocess.run([str(READER), str(port)], check=True, capture_output=True, text=True).stdout.split()
        return int(words[1]) / float(words[3])

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


class Gapless:
    """Checks that chunks continue one another 1000 ticks apart, in reused buffers."""

    def __init__(self):
        self.next = None
        self.steps = np.empty(0, np.uint64)
        self.equal = np.empty(0, bool)

    def check(self, timestamps):
        n = len(timestamps)
        if n == 0:
            return
        if self.next is not None and timestamps[0] != self.next:
            raise RuntimeError(f"gap before chunk: {timestamps[0]} after {self.next - TICKS}")
        if n > 1:
            if len(self.steps) < n - 1:
                self.steps = np.empty(n - 1 + n // 4, np.uint64)
                self.equal = np.empty(len(self.steps), bool)
            steps, equal = self.steps[: n - 1], self.equal[: n - 1]
            np.subtract(timestamps[1:], timestamps[:-1], out=steps)
            np.equal(steps, TICKS, out=equal)
            if not equal.all():
                raise RuntimeError("gap inside a chunk")
        self.next = int(timestamps[-1]) + TICKS


class Round:
    """One stream polled to its end by the user's loop."""

    def __init__(self, daq, samples, seconds, gapless, keep=0):
        self.faults, self.beyond = [], []
        kept = collections.deque(maxlen=keep or None)
        with_samples = 0
        daq.subscribe(PATH)
        received = 0
        counted = 0  # samples of the polls after the starting ones, up to the last poll
        counted_from = None
        last_start = None
        start = time.perf_counter()
        while received < samples:
            before = time.perf_counter()
            faults = minor_faults()
            data = daq.poll(seconds, 100, 0, True)
            faults = minor_faults() - faults
            took = time.perf_counter() - before
            chunk = data.get(PATH)
            n = 0 if chunk is None else len(chunk["timestamp"])
            if n:
                gapless.check(chunk["timestamp"])
                received += n
                with_samples += 1
                if with_samples > STARTING_POLLS:
                    self.faults.append(faults)
                    # The poll that takes the stream's last samples waits out its timeout for
                    # more after the recording time, as every poll does when the data stops: it
                    # measures the stream's end, not how long a poll of a running stream takes.
                    if received < samples:
                        self.beyond.append(took - seconds)
                    if counted_from is None:
                        counted_from = before
                    else:
                        counted += last_n
                    last_start = before
                last_n = n
                if keep:
                    kept.append(data)
            elif time.perf_counter() - start > MAX_ROUND_S + 60:
                raise RuntimeError(f"stream stalled after {received} of {samples}")
        self.samples = counted
        self.seconds = (last_start - counted_from) if counted_from is not None and last_start else 0.0
        self.rate = self.samples / self.seconds if self.seconds > 0 else 0.0  # samples per second
        self.polls = with_samples
        self.rss = rss_bytes()


def run_road(peer, daq, per_block, seconds, rounds, gapless, rate_guess, keep=0):
    rates, floors, faults, beyond, polls, rss = [], [], [], [], [], []
    # A first round that is not counted: the polls of a new recording time or a new way of
    # keeping them size the memory kept for the next ones.
    samples = int(min(rate_guess * seconds * (POLLS + STARTING_POLLS + 1), rate_guess * MAX_ROUND_S))
    Round(daq, peer.length(max(samples, 1))[1], seconds, gapless, keep)
    attempts = 0
    while len(rates) < rounds and attempts < 3 * rounds:
        attempts += 1
        samples = int(min(rate_guess * seconds * (POLLS + STARTING_POLLS + 1), rate_guess * MAX_ROUND_S))
        stream_bytes, samples = peer.length(max(samples, 1))
        r = Round(daq, samples, seconds, gapless, keep)
        bytes_per_sample = stream_bytes / samples
        floors.append(peer.floor())
        gapless.next = None  # the floor's stream moved the time stamps on
        if r.polls < POLLS // 2 or r.rate <= 0:
            # Too short a stream to tell a steady poll from the first ones: a longer one.
            rate_guess = max(rate_guess, r.rate) * 4
            continue
        rates.append(r.rate * bytes_per_sample)
        rate_guess = r.rate
        faults += r.faults
        beyond += r.beyond
        polls.append(r.polls)
        rss.append(r.rss)
    if not rates:
        raise RuntimeError(f"no round of {per_block} per block and poll({seconds}) lasted enough polls")
    rate, floor = statistics.median(rates), statistics.median(floors)
    kept = f", keeping the last {keep} polls" if keep else ""
    print(f"{per_block:>5} per block, poll({seconds}){kept}: {rate / 1e6:7.1f} MB/s "
          f"({rate / bytes_per_sample / 1e6:6.2f} M samples/s), floor {floor / 1e6:7.1f} MB/s, "
          f"ratio {rate / floor:.2f} (rounds {min(rates) / floor:.2f}-{max(rates) / floor:.2f}); "
          f"page faults per poll median {statistics.median(faults or [0]):.0f} p90 {percentile(faults, 0.9):.0f}; "
          f"beyond the recording time median {1e3 * statistics.median(beyond or [0]):.1f} ms "
          f"p90 {1e3 * percentile(beyond, 0.9):.1f} ms; {min(polls)}-{max(polls)} polls a round; "
          f"RSS {max(rss) / 2**20:.0f} MiB; load {os.getloadavg()[0]:.1f}", flush=True)
    return rate_guess


def main(rounds=3, blocks=(1000, 16, 1), recordings=(0.05, 0.1, 0.5)):
    cpus = sorted(os.sched_getaffinity(0))
    print(f"{rounds} rounds a road, cores {cpus}, load {os.getloadavg()[0]:.1f}", flush=True)
    for per_block in blocks:
        peer = Peer(per_block)
        try:
            daq = core.qvDAQServer("127.0.0.1", peer.port, 6)
            gapless = Gapless()
            # A first short stream: the time base is fetched, and a first rate is learnt.
            peer.length(RING[per_block])
            warm = Round(daq, RING[per_block], 0.05, gapless)
            rate_guess = warm.rate or 1e6
            for seconds in recordings:
                rate_guess = run_road(peer, daq, per_block, seconds, rounds, gapless, rate_guess)
            if per_block == blocks[0]:
                run_road(peer, daq, per_block, max(recordings), rounds, gapless, rate_guess, KEEP_LAST)
            daq.disconnect()
        finally:
            peer.close()


if __name__ == "__main__":
    args = sys.argv[1:]
    main(int(args[0]) if args else 3,
         *([tuple(int(b) for b in args[1].split(","))] if len(args) > 1 else []),
         *([tuple(float(s) for s in args[2].split(","))] if len(args) > 2 else []))
