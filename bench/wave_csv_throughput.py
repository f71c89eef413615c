"""Parses a decimal wave file of 1M samples x 8 channels with the compiler's CSV reader and
prints its MB/s next to numpy.loadtxt of the same file and a plain read plus hashlib.sha1.

    python bench/wave_csv_throughput.py [--samples 1000000] [--bench build/bench/bench_wave_csv_parse]
"""

import argparse
import hashlib
import json
import os
import subprocess
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]


def report(name, seconds, size):
    print(f"{name:<26} {seconds:8.3f} s  {size / seconds / 1e6:8.1f} MB/s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--samples", type=int, default=1_000_000)
    parser.add_argument("--channels", type=int, default=8)
    parser.add_argument("--bench", default=str(ROOT / "build" / "bench" / "bench_wave_csv_parse"))
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "wave.csv"
        t = np.arange(args.samples)[:, None] * (np.arange(args.channels)[None, :] + 1)
        np.savetxt(path, 0.5 * np.sin(0.001 * t), delimiter=",", fmt="%.9g")
        size = path.stat().st_size
        print(f"{args.samples} samples x {args.channels} channels, {size / 1e6:.1f} MB")

        result = subprocess.run(
            [args.bench, "--benchmark_format=json", "--benchmark_min_time=1"],
            env={**os.environ, "WAVE_CSV": str(path)},
            check=True,
            capture_output=True,
            text=True,
        )
        run = json.loads(result.stdout)["benchmarks"][0]
        seconds = run["real_time"] / {"ms": 1e3, "us": 1e6, "ns": 1e9, "s": 1}[run["time_unit"]]
        report("CSV reader (C++)", seconds, size)

        start = time.perf_counter()
        np.loadtxt(path, delimiter=",")
        report("numpy.loadtxt", time.perf_counter() - start, size)

        start = time.perf_counter()
        hashlib.sha1(path.read_bytes()).hexdigest()
        report("read + hashlib.sha1", time.perf_counter() - start, size)


if __name__ == "__main__":
    main()
