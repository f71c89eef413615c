"""numpy's vectorised form of the WQT sweep's per-block statistics, to set beside
bench_wqt_demod_statistics (WqtDemodStatistics::addVectorData): raw int64 x and y of a block
times its scale, hypot and arctan2, then mean and sample spread of all four, per block size.

Run: python3 bench/wqt_demod_statistics.py"""

import time

import numpy as np


def block(count):
    """The arrays of the C++ benchmark's block."""
    i = np.arange(count, dtype=np.float64)
    return np.round(np.ldexp(np.sin(0.001 * i), 30)).astype(np.int64), \
        np.round(np.ldexp(np.cos(0.001 * i), 30)).astype(np.int64), 2.0 ** -30


def per_block(count, unwrap, seconds=0.5):
    raw_x, raw_y, scale = block(count)
    blocks = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        x = raw_x * scale
        y = raw_y * scale
        r = np.hypot(x, y)
        phase = np.arctan2(y, x)
        if unwrap:
            phase = np.unwrap(phase)
        for values in (x, y, r, phase):
            values.mean()
            values.std(ddof=1) if count > 1 else 0.0
        blocks += 1
    elapsed = time.perf_counter() - start
    return blocks / elapsed, blocks * count / elapsed


if __name__ == "__main__":
    for unwrap in (False, True):
        for count in (16, 256, 4096, 65536):
            rate, samples = per_block(count, unwrap)
            print(f"numpy, {count:6d} samples per block, unwrap {int(unwrap)}: {rate:10.4g} blocks/s, "
                  f"{samples:.3g} samples/s")
