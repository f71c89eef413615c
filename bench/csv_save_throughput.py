"""Saves demodulator samples as CSV through the library (the fixture program of the tests) and
writes the same columns with pandas, numpy, h5py and scipy, and the library's bytes with one
plain write, printing lines/s and MB/s of each in one run.

    python bench/csv_save_throughput.py [--count 10000000] [--fixture build/tests/vornak_save_fixture]
"""

import argparse
import json
import subprocess
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
COLUMNS = ["chunk", "timestamp", "x", "y", "freq", "phase", "dio", "trigger", "auxin0", "auxin1"]


def columns(count):
    """The values of the fixture's "loop:<count>" tree."""
    i = np.arange(count, dtype=np.float64)
    return {
        "chunk": np.zeros(count, dtype=np.uint64),
        "timestamp": np.arange(count, dtype=np.uint64),
        "x": i,
        "y": -i / 2,
        "freq": 1e6 + i,
        "phase": np.full(count, 0.25),
        "dio": np.zeros(count, dtype=np.uint32),
        "trigger": np.zeros(count, dtype=np.uint32),
        "auxin0": np.full(count, 0.5),
        "auxin1": np.full(count, 0.75),
    }


def report(name, seconds, lines, size):
    print(f"{name:<22} {seconds:8.2f} s  {lines / seconds / 1e6:8.3f} M lines/s  {size / seconds / 1e6:8.1f} MB/s"
          f"  {size / 1e6:9.1f} MB")


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=10_000_000)
    parser.add_argument("--fixture", default=str(ROOT / "build" / "tests" / "vornak_save_fixture"))
    args = parser.parse_args()
    count = args.count
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        done = subprocess.run([args.fixture, "csv", f"loop:{count}", str(folder / "lib")], capture_output=True,
                              text=True, check=True)
        lib = json.loads(done.stdout)
        files = sorted((folder / "lib" / "stream_000").glob("dev1_demods_0_sample_0*.csv"))
        size = sum(f.stat().st_size for f in files)
        report("library CSV", lib["seconds"], count, size)

        data = columns(count)
        import pandas as pd

        frame = pd.DataFrame(data)
        out = folder / "pandas.csv"
        report("pandas to_csv", timed(lambda: frame.to_csv(out, sep=";", index=False)), count, out.stat().st_size)

        out = folder / "numpy.csv"
        table = np.column_stack([data[c].astype(np.float64) for c in COLUMNS])
        report("numpy savetxt", timed(lambda: np.savetxt(out, table, delimiter="; ", fmt="%.6g")), count,
               out.stat().st_size)

        import h5py

        out = folder / "data.h5"

        def write_h5():
            with h5py.File(out, "w") as f:
                for name, values in data.items():
                    f.create_dataset(name, data=values)

        report("h5py", timed(write_h5), count, out.stat().st_size)

        import scipy.io

        out = folder / "data.mat"
        report("scipy.io.savemat", timed(lambda: scipy.io.savemat(out, data)), count, out.stat().st_size)

        payload = b"".join(f.read_bytes() for f in files)
        out = folder / "plain.csv"

        def plain():
            with open(out, "wb") as f:
                f.write(payload)

        report("plain write", timed(plain), count, len(payload))


if __name__ == "__main__":
    main()
