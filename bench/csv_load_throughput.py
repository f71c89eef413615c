"""Loads a save of the CSV loader's layout ("struct.xml" and comma-separated rows of demodulator
samples, no header line) through the library (the fixture program of the tests), beside pandas
reading the same files with its C parser and a plain read of their bytes, each in a fresh process.
The library and pandas take turns, in alternating order, for several rounds; the figures are the
medians of the load's seconds (MB/s of the data files) and of each process's peak RSS.

    python bench/csv_load_throughput.py [--rows 2000000] [--files 2] [--rounds 5] [--fixture PATH]
"""

import argparse
import json
import sys
import tempfile
import time
from pathlib import Path

import pandas  # the peer, imported before any timer

from file_bench_runs import alternate, measured, median, record_peak, plain_read

ROOT = Path(__file__).resolve().parents[1]
COLUMNS = ["timestamp", "x", "y", "frequency", "phase", "auxin0", "auxin1"]


def write_save(folder, rows, files):
    """Short rows of varied numbers, spread over `files` data files of one node."""
    names = [f"dev1_demods_0_sample_{k:05d}.csv" for k in range(files)]
    per_file = rows // files
    for k, name in enumerate(names):
        with open(folder / name, "w") as f:
            for i in range(k * per_file, (k + 1) * per_file):
                f.write(f"{1000 + 7 * i},{i * 1e-3:.6g},{-i * 2.5e-4:.6g},{1e6 + i / 7:.14g},"
                        f"{(i % 628) / 100:.6g},{(i % 97) * 1e-2:.6g},{-(i % 89) * 1e-2:.6g}\n")
    (folder / "struct.xml").write_text(
        '<?xml version="1.0"?><root><stream_000><node key="/dev1/demods/0/sample">'
        f'<type description="demod sample"/><files>{",".join(names)}</files><chunk_count>1</chunk_count>'
        "</node></stream_000></root>")
    return [folder / name for name in names]


def pandas_child(files):
    start = time.perf_counter()
    rows = sum(len(pandas.read_csv(path, header=None, names=COLUMNS, engine="c")) for path in files)
    print(json.dumps({"seconds": time.perf_counter() - start, "rows": rows}))


def row(name, reports, size):
    seconds = median(reports, "seconds")
    rss = median(reports, "rss")
    print(f"{name:<24} {seconds:8.3f} s  {size / 1e6 / seconds:8.1f} MB/s  peak RSS {rss / 1e6:8.1f} MB"
          f"  ({len(reports)} runs)")
    return seconds


def main():
    record_peak()
    if len(sys.argv) > 1 and sys.argv[1] in ("--pandas", "--plain"):
        (pandas_child if sys.argv[1] == "--pandas" else plain_read)(sys.argv[2:])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=2_000_000)
    parser.add_argument("--files", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--fixture", default=str(ROOT / "build" / "tests" / "vornak_save_fixture"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        files = write_save(folder, args.rows, args.files)
        size = sum(path.stat().st_size for path in files)
        print(f"-- {args.rows} rows in {args.files} files, {size / 1e6:.1f} MB")
        ours, theirs, plain = [], [], []

        def library():
            ours.append(measured([args.fixture, "csvload", str(folder)]))

        def peer():
            theirs.append(measured([sys.executable, __file__, "--pandas", *map(str, files)]))

        def floor():
            plain.append(measured([sys.executable, __file__, "--plain", *map(str, files)]))

        alternate(args.rounds, library, peer, floor)
        ours_seconds = row("library CSV loader", ours, size)
        theirs_seconds = row("pandas.read_csv (C)", theirs, size)
        row("plain read", plain, size)
        print(f"  library / pandas: time {ours_seconds / theirs_seconds:.2f}")


if __name__ == "__main__":
    main()
