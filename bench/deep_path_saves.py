"""Saves one double node whose path nests deeper and deeper (the fixture's "deep:<depth>" tree,
/dev1/g/g/.../g) as MAT and as HDF5 files, each save in a fresh process of the fixture program of
the tests, and prints the median seconds and peak RSS per depth with the growth from the depth
before: a save linear in the depth doubles its time when the depth doubles.

    python bench/deep_path_saves.py [--depths 12500,25000,50000,100000] [--rounds 3] [--fixture PATH]
"""

import argparse
import sys
import tempfile
from pathlib import Path

from file_bench_runs import measured, median

ROOT = Path(__file__).resolve().parents[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--depths", default="12500,25000,50000,100000")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--fixture", default=str(ROOT / "build" / "tests" / "vornak_save_fixture"))
    args = parser.parse_args()
    depths = [int(d) for d in args.depths.split(",")]
    for fmt in ("mat", "hdf5"):
        before = None
        for depth in depths:
            reports = []
            for _ in range(args.rounds):
                with tempfile.TemporaryDirectory() as folder:
                    reports.append(measured([args.fixture, fmt, f"deep:{depth}", folder]))
            seconds, rss = median(reports, "seconds"), median(reports, "rss")
            growth = "" if before is None else (f"  x{seconds / before[1]:.2f} time for x{depth / before[0]:.1f} depth,"
                                                 f" x{rss / before[2]:.2f} memory")
            print(f"{fmt:<5} depth {depth:>7}: {seconds:7.3f} s  peak RSS {rss / 1e6:7.1f} MB{growth}")
            before = (depth, seconds, rss)
    return 0


if __name__ == "__main__":
    sys.exit(main())
