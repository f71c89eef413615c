"""Page faults per poll of one long stream, in the user's loop of python_poll_throughput.py.

That benchmark's rounds are streams of a dozen or so polls each. Here one stream of SAMPLES
samples, in blocks of BLOCK, runs through `data = poll(SECONDS, 100, 0, True)` to its end, every
chunk checked gapless, after a first short stream that fetches the time base. It prints the
samples and the minor page faults (getrusage) of every poll call, then the median and 90th
percentile of the faults after the first SKIP polls (5 by default), the last poll left out as it
waits for data that no longer comes. Run on demand, after building the peer (cmake
-DVORNAK_BUILD_BENCH=ON, target bench_peer):

    python3 bench/python_poll_long_stream.py BLOCK SECONDS SAMPLES [SKIP]

for example `taskset -c 5-7 python3 bench/python_poll_long_stream.py 1000 0.5 1500000000 13`.
"""

import statistics
import sys

from python_poll_throughput import PATH, RING, Gapless, Peer, Round, core, minor_faults, percentile


def main(per_block, seconds, samples, skip=5):
    peer = Peer(per_block)
    try:
        daq = core.qvDAQServer("127.0.0.1", peer.port, 6)
        gapless = Gapless()
        peer.length(RING[per_block])
        Round(daq, RING[per_block], 0.05, gapless)
        _, samples = peer.length(samples)
        daq.subscribe(PATH)
        received, polls = 0, []
        while received < samples:
            faults = minor_faults()
            data = daq.poll(seconds, 100, 0, True)
            faults = minor_faults() - faults
            n = 0
            if PATH in data:
                timestamps = data[PATH]["timestamp"]
                gapless.check(timestamps)
                n = len(timestamps)
            received += n
            polls.append((n, faults))
            del data
        daq.disconnect()
    finally:
        peer.close()
    print("samples per poll:", [n for n, _ in polls])
    print("page faults per poll:", [f for _, f in polls])
    counted = [f for _, f in polls[skip:-1]]
    print(f"{per_block} per block, poll({seconds}), {len(polls)} polls; after the first {skip}: "
          f"page faults per poll median {statistics.median(counted or [0]):.0f} "
          f"p90 {percentile(counted, 0.9):.0f} over {len(counted)} polls")


if __name__ == "__main__":
    args = sys.argv[1:]
    main(int(args[0]), float(args[1]), int(args[2]), *(int(a) for a in args[3:4]))
