"""The software triggers over 10^7 demodulator samples per kind, next to a bare loop over the
same records (both from the driver) and a numpy crossing detector on the same signal. Run on
demand, after building the driver:

    cmake -S . -B build -DVORNAK_BUILD_BENCH=ON
    cmake --build build --target bench_software_triggers_driver
    python3 bench/software_triggers.py [path/to/bench_software_triggers_driver]
"""

import subprocess
import sys
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
DEFAULT_DRIVER = ROOT / "build" / "bench" / "bench_software_triggers_driver"
SAMPLES = 10**7


def numpy_crossings(x, level):
    """Rising crossings of `level` with linear interpolation of the crossing time."""
    d = x - level
    rising = np.flatnonzero((d[:-1] <= 0) & (d[1:] > 0)) + 1
    return rising - d[rising - 1] / (d[rising] - d[rising - 1])


def main():
    driver = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_DRIVER
    print(subprocess.run([str(driver), str(SAMPLES)], check=True, capture_output=True, text=True).stdout, end="")
    i = np.arange(SAMPLES)
    x = np.sin(2.0 * np.pi * i / 1000.0) + 0.01 * (i % 7) / 7.0
    start = time.perf_counter()
    found = numpy_crossings(x, 0.5)
    took = time.perf_counter() - start
    print(f"{'numpy crossings':28s} {took / SAMPLES * 1e9:8.3f} ns/sample {len(found):10d} triggers")


if __name__ == "__main__":
    main()
