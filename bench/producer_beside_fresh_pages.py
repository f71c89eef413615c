"""Whether a first poll's memory traffic, without the client, slows the producer: the raw reader's
streams alternate with streams read beside `bench_fresh_pages` on the client's cores.

A stream's first poll has its arrays' fresh pages provided (cleared by the system) on two
threads and written with streaming stores, at the stream's pace. Here the same traffic runs
beside the raw reader of `bench_poll_user_loop`'s producer: two threads providing and writing
GB_PER_S each. Per round it prints, for the raw reader alone and beside the traffic, the
producer's rate to the raw reader and its processor time a GB; at the end their medians. A
producer that spends no more a GB beside the traffic is not slowed by it, and a first poll that
falls short does so for a reason of the client's own.

    taskset -c 4 python3 bench/producer_beside_fresh_pages.py [--rounds 4] [--gb-per-s 2.5]
        [--mode provide-and-write] [--traffic-cores 5-6] [--producer-cores 8-9]

after building bench_peer, bench_floor_reader and bench_fresh_pages (cmake -DVORNAK_BUILD_BENCH=ON).
"""

import argparse
import os
import statistics
import subprocess
import time

from python_poll_throughput import BENCH
from python_poll_user_loop import TimedPeer, cores

TRAFFIC = BENCH / "bench_fresh_pages"
SECONDS = 3.5


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--gb-per-s", type=float, default=2.5, help="each of the two traffic threads")
    parser.add_argument("--mode", default="provide-and-write", choices=("provide", "provide-and-write", "write"))
    parser.add_argument("--traffic-cores", default="5-6")
    parser.add_argument("--producer-cores", default="8-9")
    args = parser.parse_args()
    peer = TimedPeer(1000)
    for task in os.listdir(f"/proc/{peer.process.pid}/task"):
        os.sched_setaffinity(int(task), cores(args.producer_cores))
    peer.ask(f"duration {SECONDS}")
    results = {False: [], True: []}
    try:
        for number in range(args.rounds):
            for beside in (False, True):
                traffic = None
                if beside:
                    traffic = subprocess.Popen(
                        ["taskset", "-c", args.traffic_cores, str(TRAFFIC), "2", str(args.gb_per_s), str(SECONDS + 1),
                         args.mode], stdout=subprocess.PIPE, text=True)
                    time.sleep(0.2)  # the traffic under way before the stream starts
                (rate, _), per_gb, busy = peer.costs(lambda: peer.floor(0.5))
                rates = ", ".join(traffic.communicate()[0].split("\n")[:-1]) if traffic else ""
                results[beside].append((rate, per_gb))
                print(f"round {number + 1}, {'beside ' + args.mode + ' (' + rates + ')' if beside else 'alone'}: "
                      f"raw reader {rate / 1e6:.0f} MB/s, the producer {per_gb:.3f} processor-s a GB (busy {busy:.2f})",
                      flush=True)
    finally:
        peer.close()
    for beside, rows in results.items():
        print(f"{'beside ' + args.mode if beside else 'alone'}: raw reader "
              f"{statistics.median(r for r, _ in rows) / 1e6:.0f} MB/s, the producer "
              f"{statistics.median(g for _, g in rows):.3f} processor-s a GB (medians of {len(rows)})")


if __name__ == "__main__":
    main()
