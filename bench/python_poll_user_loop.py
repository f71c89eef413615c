"""The user's streaming loop through the Python binding, from its first poll, beside a raw reader
of the same producer.

The user's loop: a fresh Python process connects with `qvDAQServer(host, port, 6)`, subscribes
one demodulator and runs `poll(RECORDING, 100, 0, True)` (0.5 s by default) again and again,
dropping each result, until the stream ends. The producer is `bench_peer`, a C++ process that writes prebuilt demodulator
blocks (a ring of about 2 MiB, held in the cache, its time stamps moved on at each repeat) as
fast as the socket takes them, for a fixed time from the subscription. The floor is the same
producer's stream of the same length read raw by `bench_floor_reader`, a C++ process that reads
into one reused 1 MiB buffer and discards it, through a socket with the receive buffer the
library's sockets ask for: what the producer pushes to a reader that does nothing. Client rounds and floor rounds alternate, ROUNDS times per road.

Per poll of each client round it prints the samples, the MB/s of the poll call (the bytes of the
demodulator records it brought over the call's time, conversion included) and the process's RSS
beyond its start (after import, connection and subscription). Per road it prints:
- the client's rate over the whole stream (the producer's bytes over the producer's time, which
  the socket's back-pressure makes the client's time), the floor's rate, and their ratio: for
  the short road (3.5 s) this is the run with its first polls included;
- the steady rate: the polls after the first STARTING ones, up to the start of the last one (in
  which the stream ends), over their time; its ratio to the floor;
- the first poll's rate over the steady rate, the share of the first poll's time the polling
  thread and the receiving thread were busy, and the producer's processor time a GB in the first
  poll over that in the steady polls; beside it, the raw reader's rate in the first RECORDING
  seconds of its stream over its rate after them: how far the producer's own start holds back a
  first poll that no client slows;
- the producer's rate to the raw reader over the client's rate (how far the producer is ahead);
- the most RSS beyond the start over one poll's data (the records of the median poll, and of the
  largest);
- the processor time of the polling thread (the one that calls poll) over the steady polls'
  bytes, and the share of their time it, the connection's receiving thread and the thread that
  takes part of the column writes of long runs were busy: near 1, that thread of the client's,
  not the producer, sets the pace;
- the producer's processor time per GB it sent to the client over that to the raw reader (each
  round prints both, and the share of the stream's time the producer was busy): a producer busy
  all the time that spends more a GB on the client's stream sends it less, whatever the client's
  threads do.
Medians over the rounds, with the range. The load average is printed beside the figures: the
machine may be shared. Pin the run to spare cores, for example:

    taskset -c 4-7 python3 bench/python_poll_user_loop.py [--rounds 3] [--blocks 1000,16]
        [--seconds 3.5,10] [--recording 0.5] [--producer-cores 8-9]

With --producer-cores the producer runs on cores of its own, as a data server does on its own
machine: on the client's cores the client's threads take processor time from the producer, which
then sends less than it could, to the client and not to the raw reader.

after building the peer and the reader (cmake -DVORNAK_BUILD_BENCH=ON, targets bench_peer and
bench_floor_reader). VORNAK_BENCH_DIR names another folder of them.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

from python_poll_throughput import PATH, READER, ROOT, TICKS, Peer, rss_bytes

sys.path.insert(0, str(ROOT))

from tests.python.processor_time import processor_seconds  # noqa: E402

RECORD_BYTES = 64  # one demodulator record on the wire
# Samples of the producer's ring, by samples per block: about 2 MiB of blocks.
RING = {1000: 32_000, 16: 32_000}
STARTING = 3
RECEIVING_THREAD = "vornak_recv"  # the connection's thread that receives the stream
HELPER_THREAD = "vornak_writes"  # the thread that takes part of the column writes of long runs


def thread_processor(name):
    """The processor seconds so far of this process's threads named `name` (from schedstat)."""
    total = 0
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as comm:
                if comm.read().strip() != name:
                    continue
            with open(f"/proc/self/task/{task}/schedstat") as schedstat:
                total += int(schedstat.read().split()[0])
        except OSError:
            continue  # a thread that ended meanwhile
    return total / 1e9


def client(port, recording, producer):
    """The user's loop in this process; one JSON line per poll, then one for the end. `producer`:
    the producer's process id, whose processor time each poll's line gives."""
    import vornak.core as core

    daq = core.qvDAQServer("127.0.0.1", port, 6)
    start_rss = rss_bytes()
    daq.subscribe(PATH)
    expected = None
    received = 0
    while True:
        # The threads' times are read outside the poll's own time, which they would lengthen.
        receiving = thread_processor(RECEIVING_THREAD)
        helping = thread_processor(HELPER_THREAD)
        producing = processor_seconds(f"/proc/{producer}/stat")
        processor = time.thread_time()
        before = time.perf_counter()
        data = daq.poll(recording, 100, 0, True)
        took = time.perf_counter() - before
        processor = time.thread_time() - processor
        receiving = thread_processor(RECEIVING_THREAD) - receiving
        helping = thread_processor(HELPER_THREAD) - helping
        producing = processor_seconds(f"/proc/{producer}/stat") - producing
        chunk = data.get(PATH)
        n = 0 if chunk is None else len(chunk["timestamp"])
        if n:
            timestamps = chunk["timestamp"]
            if expected is not None and timestamps[0] != expected:
                raise RuntimeError(f"gap before a poll: {timestamps[0]} after {expected - TICKS}")
            expected = int(timestamps[-1]) + TICKS
            # Dropped with the rest: a column kept over the next poll would be the loop's memory,
            # an eighth of a poll's, counted in the RSS as if the library held it.
            del timestamps
        del data, chunk
        if n == 0 and received:
            break
        if n:
            received += n
            print(json.dumps({"start": before, "seconds": took, "cpu": processor, "receiving": receiving,
                              "helping": helping, "producing": producing, "samples": n, "rss": rss_bytes() - start_rss}), flush=True)
    print(json.dumps({"end": True, "samples": received}), flush=True)


class TimedPeer(Peer):
    """The producer, its streams lasting a fixed time."""

    def __init__(self, per_block):
        super().__init__(per_block, RING[per_block])

    def last_stream(self):
        words = self.ask("laststream").split()
        return int(words[1]), float(words[3])

    def costs(self, stream):
        """Runs `stream` (a call that reads one stream); its result, and the producer's processor
        seconds per GB it sent, and the share of the stream's time it was busy (the process's
        time, that of its ended threads included)."""
        stat = f"/proc/{self.process.pid}/stat"
        before = processor_seconds(stat)
        result = stream()
        spent = processor_seconds(stat) - before
        stream_bytes, seconds = self.last_stream()
        return result, spent / stream_bytes * 1e9, spent / seconds

    def floor(self, window):
        """The next stream read by the raw reader: bytes per second, by the producer's clock, and
        the reader's rate in its first `window` seconds over its rate after them."""
        port = int(self.ask("rawserve").split()[1])
        words = subprocess.run([str(READER), str(port), str(window)], check=True, capture_output=True,
                               text=True).stdout.split()
        read, seconds_read, first, first_seconds = (float(words[i]) for i in (1, 3, 5, 7))
        stream_bytes, seconds = self.last_stream()
        return stream_bytes / seconds, first / first_seconds / ((read - first) / (seconds_read - first_seconds))


def client_round(peer, recording):
    """One stream polled by the user's loop in a fresh process: (stream rate, polls)."""
    result = subprocess.run([sys.executable, __file__, "--client", str(peer.port), str(recording),
                             str(peer.process.pid)], check=True, capture_output=True, text=True)
    lines = [json.loads(line) for line in result.stdout.splitlines()]
    polls = [line for line in lines if "end" not in line]
    stream_bytes, seconds = peer.last_stream()
    return stream_bytes / seconds, polls


def summary(values):
    return f"{statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})"


def run_road(peer, per_block, seconds, recording, rounds):
    peer.ask(f"duration {seconds}")
    stream_ratios, steady_ratios, first_ratios, ahead, rates, floors = [], [], [], [], [], []
    memory, memory_largest, processor_per_gb, busy, receiving_busy, helper_busy = [], [], [], [], [], []
    producer_costs, first_busy, first_receiving, first_producing, floor_firsts = [], [], [], [], []
    for number in range(rounds):
        (rate, polls), to_client, busy_to_client = peer.costs(lambda: client_round(peer, recording))
        (floor, floor_first), to_reader, busy_to_reader = peer.costs(lambda: peer.floor(recording))
        floor_firsts.append(floor_first)
        producer_costs.append(to_client / to_reader)
        print(f"  round {number + 1}: {per_block} per block, stream of {seconds} s, poll({recording})", flush=True)
        for index, poll in enumerate(polls):
            poll_bytes = poll["samples"] * RECORD_BYTES
            print(f"    poll {index:>2}: {poll['samples']:>10} samples, {poll_bytes / poll['seconds'] / 1e6:7.0f} MB/s, "
                  f"RSS {poll['rss'] / 1e6:7.0f} MB beyond the start", flush=True)
        steady = polls[STARTING:-1]
        steady_rate = 0.0
        steady_processor = ""
        if len(steady) >= 2:
            steady_bytes = sum(p["samples"] for p in steady[:-1]) * RECORD_BYTES
            steady_rate = steady_bytes / (steady[-1]["start"] - steady[0]["start"])
            # Whether the client or the producer set the pace: a polling thread busy all the time
            # is the client's limit, whatever the floor.
            processor = sum(p["cpu"] for p in steady[:-1])
            processor_per_gb.append(processor / steady_bytes * 1e9)
            steady_seconds = sum(p["seconds"] for p in steady[:-1])
            busy.append(processor / steady_seconds)
            receiving_busy.append(sum(p["receiving"] for p in steady[:-1]) / steady_seconds)
            helper_busy.append(sum(p["helping"] for p in steady[:-1]) / steady_seconds)
            steady_processor = (f"; polling thread {processor_per_gb[-1]:.3f} processor-s a GB in steady polls, "
                                f"busy {busy[-1]:.2f}, the receiving thread {receiving_busy[-1]:.2f}, the helper "
                                f"{helper_busy[-1]:.2f}")
            # A producer that spends more a GB in the first poll than in the steady ones sends it less.
            steady_producing = sum(p["producing"] for p in steady[:-1]) / steady_bytes
            first_producing.append(polls[0]["producing"] / (polls[0]["samples"] * RECORD_BYTES) / steady_producing)
        first_rate = polls[0]["samples"] * RECORD_BYTES / polls[0]["seconds"]
        first_busy.append(polls[0]["cpu"] / polls[0]["seconds"])
        first_receiving.append(polls[0]["receiving"] / polls[0]["seconds"])
        poll_data = statistics.median(p["samples"] for p in polls[:-1] or polls) * RECORD_BYTES
        largest = max(p["samples"] for p in polls) * RECORD_BYTES
        most_rss = max(p["rss"] for p in polls)
        print(f"    client {rate / 1e6:.0f} MB/s over the stream, steady {steady_rate / 1e6:.0f} MB/s, first poll "
              f"{first_rate / 1e6:.0f} MB/s (polling thread busy {first_busy[-1]:.2f}, the receiving thread "
              f"{first_receiving[-1]:.2f}, the producer {polls[0]['producing'] / polls[0]['seconds']:.2f}; the raw "
              f"reader's first {recording} s over its rest {floor_first:.2f}); "
              f"producer to the raw reader {floor / 1e6:.0f} MB/s; most RSS beyond the start {most_rss / 1e6:.0f} MB, "
              f"one poll's data {poll_data / 1e6:.0f} MB (median), {largest / 1e6:.0f} MB (largest){steady_processor}; "
              f"the producer {to_client:.3f} processor-s a GB to the client (busy {busy_to_client:.2f}), "
              f"{to_reader:.3f} to the raw reader (busy {busy_to_reader:.2f}); load {os.getloadavg()[0]:.1f}",
              flush=True)
        rates.append(rate)
        floors.append(floor)
        stream_ratios.append(rate / floor)
        if steady_rate:
            steady_ratios.append(steady_rate / floor)
            first_ratios.append(first_rate / steady_rate)
        ahead.append(floor / rate)
        memory.append(most_rss / poll_data)
        memory_largest.append(most_rss / largest)
    print(f"{per_block} per block, stream of {seconds} s, poll({recording}), {rounds} rounds: client "
          f"{statistics.median(rates) / 1e6:.0f} MB/s, producer to the raw reader {statistics.median(floors) / 1e6:.0f} MB/s; "
          f"ratio over the stream {summary(stream_ratios)}, steady {summary(steady_ratios or [0])}; first poll over "
          f"steady {summary(first_ratios or [0])} (polling thread busy {summary(first_busy)}, the receiving thread "
          f"{summary(first_receiving)}; the producer's processor time a GB over that in steady polls "
          f"{summary(first_producing or [0])}; the raw reader's first {recording} s over its rest "
          f"{summary(floor_firsts)}); producer over client {summary(ahead)}; most RSS beyond the start "
          f"over one poll's data {summary(memory)} (median poll), {summary(memory_largest)} (largest poll); "
          f"polling thread's processor-s a GB in steady polls {summary(processor_per_gb or [0])}, busy "
          f"{summary(busy or [0])}, the receiving thread busy {summary(receiving_busy or [0])}, the helper busy "
          f"{summary(helper_busy or [0])}; the producer's "
          f"processor time a GB to the client over that to the raw reader {summary(producer_costs)}; "
          f"load {os.getloadavg()[0]:.1f}", flush=True)


def cores(listing):
    """The cores of a list such as "8-9,12"."""
    found = set()
    for part in listing.split(","):
        first, _, last = part.partition("-")
        found.update(range(int(first), int(last or first) + 1))
    return sorted(found)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--blocks", default="1000,16", help="samples per block, comma-separated")
    parser.add_argument("--seconds", default="3.5,10", help="stream lengths in seconds, comma-separated")
    parser.add_argument("--recording", type=float, default=0.5, help="the recording time of each poll")
    parser.add_argument("--producer-cores", help="cores of the producer's own, as for taskset -c (e.g. 8-9)")
    parser.add_argument("--client", nargs=3, metavar=("PORT", "RECORDING", "PRODUCER"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.client:
        client(int(args.client[0]), float(args.client[1]), int(args.client[2]))
        return
    cpus = sorted(os.sched_getaffinity(0))
    producer_cpus = cores(args.producer_cores) if args.producer_cores else cpus
    print(f"{args.rounds} rounds a road, cores {cpus}, the producer's {producer_cpus}, load {os.getloadavg()[0]:.1f}",
          flush=True)
    for per_block in (int(b) for b in args.blocks.split(",")):
        peer = TimedPeer(per_block)
        for task in os.listdir(f"/proc/{peer.process.pid}/task"):
            os.sched_setaffinity(int(task), producer_cpus)
        try:
            for seconds in (float(s) for s in args.seconds.split(",")):
                run_road(peer, per_block, seconds, args.recording, args.rounds)
        finally:
            peer.close()


if __name__ == "__main__":
    main()
