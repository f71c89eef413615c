"""Writes 10^7 demodulator samples as HDF5 through the library (the fixture program of the
tests), once as one chunk and once as 100 streamed saves of 10^5, and prints MB/s beside h5py
writing the same nine arrays with the same layout, scipy.io.savemat of them and a plain write of
the same bytes, each in a fresh process, in one run, with the peak RSS of each process. Names the
libhdf5 of both.

    python bench/hdf5_save_throughput.py [--count 10000000] [--saves 100] [--fixture PATH]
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
DOUBLES = ("x", "y", "frequency", "phase", "auxin0", "auxin1")
INTEGERS = ("timestamp", "dio", "trigger")


def demod_arrays(count, first=0):
    """The nine datasets of the fixture's "loop:<count>" tree."""
    i = np.arange(first, first + count, dtype=np.float64)
    return {"x": i, "y": -i / 2, "frequency": 1e6 + i, "phase": np.full(count, 0.25), "auxin0": np.full(count, 0.5),
            "auxin1": np.full(count, 0.75), "timestamp": np.arange(first, first + count, dtype=np.uint64),
            "dio": np.zeros(count, dtype=np.uint64), "trigger": np.zeros(count, dtype=np.uint64)}


def child(writer, count, saves, path, source=None):
    """Runs in a fresh process: writes `saves` blocks of count / saves samples, prints seconds."""
    block = count // saves
    blocks = [demod_arrays(block, k * block) for k in range(saves)] if writer != "plain" else []
    start = time.perf_counter()
    if writer == "h5py":
        import h5py

        with h5py.File(path, "w") as f:
            group = f.create_group("/000/dev1/demods/0/sample")
            for k, data in enumerate(blocks):
                for name, values in data.items():
                    if k == 0:
                        chunk = max(100, min(len(values), 100000))
                        group.create_dataset(name, data=values, maxshape=(None,), chunks=(chunk,))
                    else:
                        dataset = group[name]
                        old = dataset.shape[0]
                        dataset.resize((old + len(values),))
                        dataset[old:] = values
    elif writer == "savemat":
        import scipy.io

        data = {name: np.concatenate([b[name] for b in blocks]) for name in blocks[0]}
        scipy.io.savemat(path, data, do_compression=False)
    elif writer == "plain":
        payload = Path(source).read_bytes()
        start = time.perf_counter()
        with open(path, "wb") as f:
            f.write(payload)
    seconds = time.perf_counter() - start
    print(json.dumps({"seconds": seconds, "rss": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))


def run_child(writer, count, saves, path, source=None):
    command = [sys.executable, __file__, "--child", writer, str(count), str(saves), str(path)]
    if source:
        command.append(str(source))
    return json.loads(subprocess.run(command, capture_output=True, text=True, check=True).stdout)


def run_library(command):
    """Runs the fixture program below a small Python parent that reads its peak RSS."""
    done = subprocess.run([sys.executable, "-c",
                           "import resource, subprocess, sys, json;"
                           "out = subprocess.run(sys.argv[1:], capture_output=True, text=True, check=True).stdout;"
                           "r = json.loads(out); r['rss'] = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss;"
                           "print(json.dumps(r))", *command], capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def report(name, result, size):
    seconds = result["seconds"]
    print(f"{name:<28} {seconds:8.3f} s  {size / 1e6 / seconds:9.1f} MB/s  {size / 1e6:9.1f} MB  "
          f"peak RSS {result['rss'] / 1024:8.1f} MB")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6] if len(sys.argv) > 6 else None)
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=10_000_000)
    parser.add_argument("--saves", type=int, default=100)
    parser.add_argument("--fixture", default=str(ROOT / "build" / "tests" / "vornak_save_fixture"))
    args = parser.parse_args()
    import h5py

    library_version = subprocess.run([args.fixture, "hdf5version"], capture_output=True, text=True,
                                     check=True).stdout.strip()
    print(f"libhdf5 of the library {library_version}, of h5py {h5py.version.hdf5_version}")
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        for saves in (1, args.saves):
            print(f"-- {args.count} samples in {saves} save(s)")
            tree = f"loop:{args.count // saves}"
            lib = run_library([args.fixture, "hdf5", tree, str(folder / str(saves)), "--saves", str(saves)])
            written = folder / str(saves) / "stream_000" / "stream_00000.h5"
            report("library HDF5", lib, written.stat().st_size)
            for writer, suffix in [("h5py", "h5"), ("savemat", "mat")]:
                out = folder / f"{saves}.{suffix}"
                report(writer, run_child(writer, args.count, saves, out), out.stat().st_size)
            out = folder / f"{saves}.plain"
            report("plain write", run_child("plain", args.count, saves, out, written), out.stat().st_size)


if __name__ == "__main__":
    main()
