"""What the benchmarks of the file writers and readers share: every save or load runs in a fresh
process that prints its own seconds as JSON and, at its exit, writes its peak RSS into the file
that VORNAK_PEAK_RSS_FILE names (the fixture program of the tests does so, the peers' processes
through `record_peak`); the library and its peer take turns, in alternating order, round by round;
the figures are medians.

The peak is the high-water mark of the process's own memory: the figure the kernel gives a parent
(ru_maxrss) counts what the parent held when it forked the child."""

import atexit
import json
import os
import statistics
import subprocess
import tempfile
import time
from pathlib import Path


def measured(command):
    """Runs a command; its JSON report with the process's peak RSS in bytes."""
    with tempfile.TemporaryDirectory() as scratch:
        peak = Path(scratch) / "peak"
        done = subprocess.run(command, stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ, VORNAK_PEAK_RSS_FILE=str(peak)))
        if done.returncode != 0:
            raise RuntimeError(f"{command[:3]} failed with {done.returncode}")
        report = json.loads(done.stdout)
        report["rss"] = int(peak.read_text())
    return report


def record_peak():
    """Makes this process write its peak RSS where `measured` reads it, when it exits."""
    def write():
        for line in Path("/proc/self/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                Path(os.environ["VORNAK_PEAK_RSS_FILE"]).write_text(str(int(line.split()[1]) * 1024))

    if "VORNAK_PEAK_RSS_FILE" in os.environ:
        atexit.register(write)


def median(reports, key):
    return statistics.median(r[key] for r in reports)


def alternate(rounds, library, peer, after=None):
    """Runs `library` and `peer` once per round, the library first in even rounds; then `after`."""
    for round_ in range(rounds):
        for step in ((library, peer) if round_ % 2 == 0 else (peer, library)):
            step()
        if after is not None:
            after()


def plain_write(source, path):
    """The floor of a save: the bytes of `source` written to `path`, timed from the first write."""
    payload = Path(source).read_bytes()
    start = time.perf_counter()
    with open(path, "wb") as f:
        f.write(payload)
    print(json.dumps({"seconds": time.perf_counter() - start}))


def plain_read(paths):
    """The floor of a load: the bytes of the files read."""
    start = time.perf_counter()
    size = sum(len(Path(path).read_bytes()) for path in paths)
    print(json.dumps({"seconds": time.perf_counter() - start, "bytes": size}))
