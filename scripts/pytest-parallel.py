#!/usr/bin/env python3
"""Runs the Python test files in parallel workers, one pytest process per file.

Most of the suite waits on sockets, servers and child processes, so files run side by side. They
can: every server a test starts listens on a free port, and the tests of fixed ports (discovery,
the quick start) run in network namespaces of their own. Each file gets a temporary folder of its
own, as pytest cleans its numbered folders from whichever run ends next. The longest files start
first, by the times of the last run in this build tree (on the first run, by the times kept in
FOLDER/file_times.json, a rough guide that needs no care: a new file counts by its size), so
that the last worker does not end long after the others. Each file's line gives its time and the
processor time that it and the processes it waited for took, which is what a run on few cores
pays.

Usage: pytest-parallel.py [--workers N] [--durations FILE] [--scratch FOLDER] FOLDER [-- PYTEST_ARGUMENTS...]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

# pytest's exit status when a file has nothing to run (every test deselected).
NO_TESTS = 5


def times_in(path):
    try:
        return json.loads(path.read_text())
    except (OSError, ValueError):
        return {}


class Run:
    def __init__(self, pytest_arguments, scratch):
        self.pytest_arguments = pytest_arguments
        self.scratch = scratch
        # The files already share the cores between them: BLAS threads of numpy and scipy in
        # each would only spin beside the others' work.
        self.environment = dict(os.environ)
        self.environment.setdefault("OPENBLAS_NUM_THREADS", "1")
        self.times = {}
        self.processor = {}
        self.failed = []

    def __call__(self, path):
        base = Path(self.scratch) / path.stem
        command = [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", f"--basetemp={base}",
                   *self.pytest_arguments, str(path)]
        began = time.monotonic()
        # To a file, not a pipe: a worker reads it only once its file is done.
        with tempfile.TemporaryFile(mode="w+", dir=self.scratch) as output:
            child = subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     env=self.environment)
            # wait4 rather than wait: the child's own resource use, with that of its children.
            _, wait_status, usage = os.wait4(child.pid, 0)
            child.returncode = status = os.waitstatus_to_exitcode(wait_status)
            output.seek(0)
            text = output.read()
        took = time.monotonic() - began
        used = usage.ru_utime + usage.ru_stime
        self.times[path.name] = took
        self.processor[path.name] = used
        lines = text.rstrip().splitlines()
        if status in (0, NO_TESTS):
            print(f"{path.name}: {lines[-1] if lines else 'no output'} ({took:.0f} s, {used:.0f} cpu-s)", flush=True)
        else:
            self.failed.append(path.name)
            print(f"==== {path.name} failed (exit status {status}, {took:.0f} s, {used:.0f} cpu-s) ====\n{text}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--durations", type=Path, help="where the times of the files are kept between runs")
    parser.add_argument("--scratch", type=Path, help="where the files' temporary folders go (a fresh one if not given)")
    parser.add_argument("folder", type=Path)
    parser.add_argument("pytest_arguments", nargs="*")
    arguments = parser.parse_args()

    files = sorted(arguments.folder.glob("test_*.py"))
    times = times_in(arguments.folder / "file_times.json")
    if arguments.durations:
        times.update(times_in(arguments.durations))
    files.sort(key=lambda path: times.get(path.name, path.stat().st_size / 1e4), reverse=True)

    began = time.monotonic()
    if arguments.scratch:
        arguments.scratch.mkdir(parents=True, exist_ok=True)
    scratch = str(arguments.scratch or tempfile.mkdtemp(prefix="vornak-pytest-"))
    run = Run(arguments.pytest_arguments, scratch)
    with ThreadPoolExecutor(max_workers=max(1, arguments.workers)) as pool:
        list(pool.map(run, files))
    if arguments.durations:
        arguments.durations.write_text(json.dumps({**times, **run.times}, indent=1, sort_keys=True))
    took = time.monotonic() - began
    print(f"{len(files)} test files in {took:.0f} s and {sum(run.processor.values()):.0f} cpu-s, {arguments.workers} workers"
          + (f"; failed: {', '.join(run.failed)}" if run.failed else ""))
    return 1 if run.failed else 0


if __name__ == "__main__":
    sys.exit(main())
