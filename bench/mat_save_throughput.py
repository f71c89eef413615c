"""Saves 10^7 demodulator samples in one chunk, and a tree of 10^4 small nodes, as MAT files
through the library (the fixture program of the tests) and prints write time and peak RSS
beside scipy.io.savemat (no compression), h5py writing the same arrays and a plain write of the
same bytes, each in a fresh process, in one run.

    python bench/mat_save_throughput.py [--count 10000000] [--nodes 10000] [--fixture PATH]
"""

import argparse
import json
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]


def demod_arrays(count):
    """The values of the fixture's "loop:<count>" tree."""
    i = np.arange(count, dtype=np.float64)
    return {"timestamp": np.arange(count, dtype=np.uint64), "x": i, "y": -i / 2, "frequency": 1e6 + i,
            "phase": np.full(count, 0.25), "bits": np.zeros(count, dtype=np.uint32),
            "auxin0": np.full(count, 0.5), "auxin1": np.full(count, 0.75)}


def node_arrays(count):
    return {f"n{i}": np.array([[0.5 * i]]) for i in range(count)}


def child(kind, writer, count, path, source=None):
    """Runs in a fresh process: builds the arrays (or reads the bytes of `source`), writes them,
    prints seconds and peak RSS."""
    if writer != "plain":
        data = demod_arrays(count) if kind == "demod" else node_arrays(count)
    start = time.perf_counter()
    if writer == "savemat":
        import scipy.io

        scipy.io.savemat(path, data, do_compression=False)
    elif writer == "h5py":
        import h5py

        with h5py.File(path, "w") as f:
            for name, values in data.items():
                f.create_dataset(name, data=values)
    elif writer == "plain":
        payload = Path(source).read_bytes()
        start = time.perf_counter()
        with open(path, "wb") as f:
            f.write(payload)
    seconds = time.perf_counter() - start
    print(json.dumps({"seconds": seconds, "rss": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))


def run_library(fixture, tree, folder):
    done = subprocess.run([sys.executable, "-c",
                           "import resource, subprocess, sys, json;"
                           "out = subprocess.run(sys.argv[1:], capture_output=True, text=True, check=True).stdout;"
                           "r = json.loads(out); r['rss'] = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss;"
                           "print(json.dumps(r))",
                           fixture, "mat", tree, str(folder)], capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def run_child(kind, writer, count, path, source=None):
    command = [sys.executable, __file__, "--child", kind, writer, str(count), str(path)]
    if source:
        command.append(str(source))
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def report(name, result, size):
    print(f"{name:<28} {result['seconds']:8.2f} s  peak RSS {result['rss'] / 1024:8.1f} MB  {size / 1e6:9.1f} MB")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        kind, writer, count, path = sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
        child(kind, writer, count, path, sys.argv[6] if len(sys.argv) > 6 else None)
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=10_000_000)
    parser.add_argument("--nodes", type=int, default=10_000)
    parser.add_argument("--fixture", default=str(ROOT / "build" / "tests" / "vornak_save_fixture"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        for kind, tree, count in [("demod", f"loop:{args.count}", args.count),
                                  ("nodes", f"nodes:{args.nodes}", args.nodes)]:
            print(f"-- {kind}: {count}")
            lib = run_library(args.fixture, tree, folder / kind)
            written = folder / kind / "stream_000" / "stream_00000.mat"
            report("library MAT", lib, written.stat().st_size)
            for writer, suffix in [("savemat", "mat"), ("h5py", "h5")]:
                out = folder / f"{kind}.{suffix}"
                report(writer, run_child(kind, writer, count, out), out.stat().st_size)
            out = folder / f"{kind}.plain"
            report("plain write", run_child(kind, "plain", count, out, written), out.stat().st_size)


if __name__ == "__main__":
    main()
