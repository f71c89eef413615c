"""The data acquisition module's grid resampling next to numpy on the same arrays. Run on
demand, after building the driver:

    cmake -S . -B build -DVORNAK_BUILD_BENCH=ON
    cmake --build build --target bench_daq_resampling_driver
    python3 bench/daq_resampling.py [path/to/bench_daq_resampling_driver]

Three cases: exact placement of 10^6 samples that lie on the grid (against a numpy copy); the
linear mode of 10^6 gapless samples onto 1.5 * 10^6 columns of 2/3 of their spacing (against
np.searchsorted plus np.interp); and the nearest mode of the same data (against np.searchsorted
plus the nearer neighbour, the earlier one on a tie). Prints both times, their ratio and the
largest difference.
"""

import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
DEFAULT_DRIVER = ROOT / "build" / "bench" / "bench_daq_resampling_driver"
SAMPLES = 10**6


def run_driver(driver, times, values, t0, step, cols, mode, mindelta):
    with tempfile.TemporaryDirectory() as folder:
        source = Path(folder) / "in.bin"
        target = Path(folder) / "out.bin"
        with open(source, "wb") as out:
            np.array([len(times), t0, step, cols, mode, mindelta], dtype=np.uint64).tofile(out)
            times.astype(np.uint64).tofile(out)
            values.astype(np.float64).tofile(out)
        reply = subprocess.run([str(driver), str(source), str(target)], check=True, capture_output=True, text=True)
        seconds, exact = reply.stdout.split()
        raw = np.fromfile(target, dtype=np.uint8)
        stamps = raw[: 8 * cols].view(np.uint64)
        resampled = raw[8 * cols :].view(np.float64)
        return float(seconds), exact == "1", stamps, resampled


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def report(name, ours, theirs, difference):
    print(f"{name:8s} resampler {ours * 1e3:9.2f} ms   numpy {theirs * 1e3:9.2f} ms   "
          f"ratio {ours / theirs:6.2f}   largest difference {difference:.3g}")


def main():
    driver = Path(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_DRIVER
    if not driver.exists():
        sys.exit(f"driver not found: {driver} (see the instructions at the top of this file)")
    rng = np.random.default_rng(1)
    values = rng.standard_normal(SAMPLES)

    # Exact placement: spacing 7 = step, every sample on the grid.
    times = 1000 + 7 * np.arange(SAMPLES, dtype=np.uint64)
    seconds, exact, stamps, ours = run_driver(driver, times, values, 1000, 7, SAMPLES, 2, 7)
    numpy_seconds, copy = timed(lambda: (times.copy(), values.copy()))
    assert exact, "the on-grid data did not take the exact placement"
    assert np.array_equal(stamps, copy[0])
    report("exact", seconds, numpy_seconds, float(np.max(np.abs(ours - copy[1]))))

    # Gapless samples every 3 ticks onto columns every 2 ticks, both from tick 1000.
    times = 1000 + 3 * np.arange(SAMPLES, dtype=np.uint64)
    cols = SAMPLES * 3 // 2
    grid = 1000 + 2 * np.arange(cols, dtype=np.uint64)
    inside = grid <= times[-1]  # the resampler writes no column beyond the last sample

    def numpy_linear():
        np.searchsorted(times, grid, side="right")
        return np.interp(grid, times, values)

    seconds, _, stamps, ours = run_driver(driver, times, values, 1000, 2, cols, 2, 3)
    numpy_seconds, theirs = timed(numpy_linear)
    assert np.all(np.isnan(ours[~inside]))
    scale = np.max(np.abs(theirs[inside]))
    report("linear", seconds, numpy_seconds, float(np.max(np.abs(ours[inside] - theirs[inside])) / scale))

    def numpy_nearest():
        before = np.searchsorted(times, grid, side="right") - 1
        after = np.minimum(before + 1, len(times) - 1)
        gap = (times[after] - times[before]).astype(np.int64)
        later = (grid - times[before]).astype(np.int64) > gap // 2
        return np.where(later, values[after], values[before])

    seconds, _, stamps, ours = run_driver(driver, times, values, 1000, 2, cols, 1, 3)
    numpy_seconds, theirs = timed(numpy_nearest)
    report("nearest", seconds, numpy_seconds, float(np.max(np.abs(ours[inside] - theirs[inside]))))


if __name__ == "__main__":
    main()
