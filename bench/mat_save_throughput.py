"""Saves 10^7 demodulator samples in one chunk, and a tree of 10^4 small nodes, as MAT files
through the library (the fixture program of the tests) beside scipy.io.savemat (no compression)
of the same values and a plain write of the library's file, each in a fresh process. The library
and savemat take turns, in alternating order, for several rounds; the figures are the medians of
the save's seconds and of each process's peak RSS.

For the small nodes savemat writes what the library's file holds for them, each node's value,
time stamp and chunk header, in two forms: as the same nested structs, and as one variable per
node holding its value alone (the lighter file that the figures of earlier runs compared with).

    python bench/mat_save_throughput.py [--count 10000000] [--nodes 10000] [--rounds 5] [--fixture PATH]
"""

import argparse
import json
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import scipy.io  # the peer, imported before any timer

from file_bench_runs import alternate, measured, median, record_peak, plain_write

ROOT = Path(__file__).resolve().parents[1]

HEADER_FIELDS = (
    ("systemtime", np.uint64), ("createdtimestamp", np.uint64), ("changedtimestamp", np.uint64),
    ("flags", np.uint32), ("moduleFlags", np.uint32), ("chunksizebytes", np.uint64), ("name", str),
    ("status", np.uint32), ("groupindex", np.uint32), ("color", np.uint32), ("activerow", np.uint32),
    ("triggernumber", np.uint64), ("gridrows", np.uint32), ("gridcols", np.uint32), ("gridmode", np.uint32),
    ("gridoperation", np.uint32), ("griddirection", np.uint32), ("gridrepetitions", np.uint32),
    ("gridcoldelta", np.float64), ("gridcoloffset", np.float64), ("gridrowdelta", np.float64),
    ("gridrowoffset", np.float64), ("bandwidth", np.float64), ("center", np.float64), ("nenbw", np.float64))


def demod_arrays(count):
    """The values of the fixture's "loop:<count>" tree."""
    i = np.arange(count, dtype=np.float64)
    return {"timestamp": np.arange(count, dtype=np.uint64), "x": i, "y": -i / 2, "frequency": 1e6 + i,
            "phase": np.full(count, 0.25), "bits": np.zeros(count, dtype=np.uint32),
            "auxin0": np.full(count, 0.5), "auxin1": np.full(count, 0.75)}


def node_structs(count):
    """The fixture's "nodes:<count>" tree as the library's file holds it: dev1.nodes(i).value,
    each a struct of chunk header, time stamp and value."""
    nodes = np.empty((1, count), dtype=[("value", object)])
    for i in range(count):
        header = {name: (kind() if kind is not str else "") for name, kind in HEADER_FIELDS}
        nodes[0, i]["value"] = {"header": header, "timestamp": np.array([[i]], dtype=np.uint64),
                                "value": np.array([[0.5 * i]])}
    return {"dev1": {"nodes": nodes}}


def node_values(count):
    return {f"n{i}": np.array([[0.5 * i]]) for i in range(count)}


def child(kind, count, path):
    """Runs in a fresh process: builds the values, saves them with savemat, prints seconds."""
    data = {"demod": demod_arrays, "structs": node_structs, "values": node_values}[kind](count)
    start = time.perf_counter()
    scipy.io.savemat(path, data, do_compression=False)
    print(json.dumps({"seconds": time.perf_counter() - start}))


def row(name, reports, size):
    print(f"{name:<34} {median(reports, 'seconds'):8.3f} s  peak RSS {median(reports, 'rss') / 1e6:8.1f} MB"
          f"  {size / 1e6:9.1f} MB  ({len(reports)} runs)")


def ratio(name, ours, theirs):
    print(f"  library / {name}: time {median(ours, 'seconds') / median(theirs, 'seconds'):.2f}, "
          f"peak RSS {median(ours, 'rss') / median(theirs, 'rss'):.2f}")


def main():
    record_peak()
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]), sys.argv[4])
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--plain":
        plain_write(sys.argv[2], sys.argv[3])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=10_000_000)
    parser.add_argument("--nodes", type=int, default=10_000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--fixture", default=str(ROOT / "build" / "tests" / "vornak_save_fixture"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        cases = [(f"one node of {args.count} samples", f"loop:{args.count}", args.count, ["demod"]),
                 (f"{args.nodes} small nodes", f"nodes:{args.nodes}", args.nodes, ["structs", "values"])]
        for title, tree, count, peers in cases:
            print(f"-- {title}")
            ours, theirs, plain = [], {peer: [] for peer in peers}, []
            written = folder / "lib" / "stream_000" / "stream_00000.mat"

            def library():
                ours.append(measured([args.fixture, "mat", tree, str(folder / "lib")]))

            def peer():
                for name in peers:
                    theirs[name].append(measured([sys.executable, __file__, "--child", name, str(count),
                                                  str(folder / f"{name}.mat")]))

            def floor():
                plain.append(measured([sys.executable, __file__, "--plain", str(written), str(folder / "plain")]))

            alternate(args.rounds, library, peer, floor)
            row("library MAT", ours, written.stat().st_size)
            for name in peers:
                row(f"savemat, {'same structs' if name == 'structs' else 'values' if name == 'values' else 'arrays'}",
                    theirs[name], (folder / f"{name}.mat").stat().st_size)
            row("plain write of the library's file", plain, written.stat().st_size)
            for name in peers:
                ratio(f"savemat ({name})", ours, theirs[name])


if __name__ == "__main__":
    main()
