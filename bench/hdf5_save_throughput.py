"""Writes HDF5 files through the library (the fixture program of the tests) beside h5py writing
the same groups, datasets, layouts and attributes, each in a fresh process: 10^7 demodulator
samples in one save, the same in 100 streamed saves of 10^5, and a tree of 10^4 small nodes. The
library and h5py take turns, in alternating order, for several rounds; the figures are the medians
of the saves' seconds and of each process's peak RSS, beside a plain write of the library's file.
Names the libhdf5 of both.

    python bench/hdf5_save_throughput.py [--count 10000000] [--saves 100] [--nodes 10000] [--rounds 5]
                                         [--fixture PATH]
"""

import argparse
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import h5py  # the peer, imported before any timer
import numpy as np

from file_bench_runs import alternate, measured, median, record_peak, plain_write

ROOT = Path(__file__).resolve().parents[1]
ROOT_ATTRIBUTES = {"Kestro HDF5 Version": "1.0", "Kestro Release": "0.0", "Kestro Version": "0.0.0",
                   "author": "file created by Kestro, Halvorn", "devicetype": "", "file creation date": "now",
                   "module": "daq"}


def demod_arrays(count):
    """The nine datasets of the fixture's "loop:<count>" tree."""
    i = np.arange(count, dtype=np.float64)
    return {"x": i, "y": -i / 2, "frequency": 1e6 + i, "phase": np.full(count, 0.25), "auxin0": np.full(count, 0.5),
            "auxin1": np.full(count, 0.75), "timestamp": np.arange(count, dtype=np.uint64),
            "dio": np.zeros(count, dtype=np.uint64), "trigger": np.zeros(count, dtype=np.uint64)}


def streamed(group, name, values):
    """A dataset as the library writes a streamed node's: extensible, chunked by its first block."""
    group.create_dataset(name, data=values, maxshape=(None,), chunks=(max(100, min(len(values), 100000)),))


def write_demod(path, count, saves):
    """The library's fixture saves one block of count / saves samples `saves` times; so does this,
    holding one block, as the library does."""
    data = demod_arrays(count // saves)
    start = time.perf_counter()
    with h5py.File(path, "w") as f:
        group = f.create_group("/000/dev1/demods/0/sample")
        group.attrs["nodetype"] = "CoreDemodSample"
        group.attrs["timebase"] = 1 / 60e6
        for k in range(saves):
            for name, values in data.items():
                if k == 0:
                    streamed(group, name, values)
                else:
                    dataset = group[name]
                    old = dataset.shape[0]
                    dataset.resize((old + len(values),))
                    dataset[old:] = values
        f.attrs.update(ROOT_ATTRIBUTES)
    return time.perf_counter() - start


def write_nodes(path, count):
    values = [(np.array([i], dtype=np.uint64), np.array([0.5 * i])) for i in range(count)]
    start = time.perf_counter()
    with h5py.File(path, "w") as f:
        for i, (timestamp, value) in enumerate(values):
            group = f.create_group(f"/000/dev1/nodes/{i}/value")
            streamed(group, "timestamp", timestamp)
            streamed(group, "value", value)
            group.attrs["nodetype"] = "CoreDouble"
            group.attrs["timebase"] = 1 / 60e6
        f.attrs.update(ROOT_ATTRIBUTES)
    return time.perf_counter() - start


def child(kind, count, saves, path):
    seconds = write_demod(path, count, saves) if kind == "demod" else write_nodes(path, count)
    print(json.dumps({"seconds": seconds}))


def row(name, reports, size):
    seconds = median(reports, "seconds")
    print(f"{name:<34} {seconds:8.3f} s  {size / 1e6 / seconds:8.1f} MB/s  {size / 1e6:8.1f} MB  "
          f"peak RSS {median(reports, 'rss') / 1e6:8.1f} MB  ({len(reports)} runs)")


def main():
    record_peak()
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--plain":
        plain_write(sys.argv[2], sys.argv[3])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=10_000_000)
    parser.add_argument("--saves", type=int, default=100)
    parser.add_argument("--nodes", type=int, default=10_000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--fixture", default=str(ROOT / "build" / "tests" / "vornak_save_fixture"))
    args = parser.parse_args()
    library_version = subprocess.run([args.fixture, "hdf5version"], capture_output=True, text=True,
                                     check=True).stdout.strip()
    print(f"libhdf5 of the library {library_version}, of h5py {h5py.version.hdf5_version}")
    cases = [(f"{args.count} samples in one save", "demod", f"loop:{args.count}", 1),
             (f"{args.count} samples in {args.saves} saves", "demod", f"loop:{args.count // args.saves}", args.saves),
             (f"{args.nodes} small nodes", "nodes", f"nodes:{args.nodes}", 1)]
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        for title, kind, tree, saves in cases:
            print(f"-- {title}")
            ours, theirs, plain = [], [], []
            written = folder / "lib" / "stream_000" / "stream_00000.h5"
            peer_file = folder / "peer.h5"

            def library():
                # Each round a file of its own: streamed saves append to the file they find.
                written.unlink(missing_ok=True)
                ours.append(measured([args.fixture, "hdf5", tree, str(folder / "lib"), "--saves", str(saves)]))

            def peer():
                theirs.append(measured([sys.executable, __file__, "--child", kind,
                                        str(args.count if kind == "demod" else args.nodes), str(saves),
                                        str(peer_file)]))

            def floor():
                plain.append(measured([sys.executable, __file__, "--plain", str(written), str(folder / "plain")]))

            alternate(args.rounds, library, peer, floor)
            row("library HDF5", ours, written.stat().st_size)
            row("h5py, the same layout", theirs, peer_file.stat().st_size)
            row("plain write of the library's file", plain, written.stat().st_size)
            print(f"  library / h5py: time {median(ours, 'seconds') / median(theirs, 'seconds'):.2f}, "
                  f"peak RSS {median(ours, 'rss') / median(theirs, 'rss'):.2f}")


if __name__ == "__main__":
    main()
