"""The fixture program of the file-format tests: a C++ program, built with the C++ tests, that
saves named node trees (or a tree it polls from the emulator) into a folder. The readers of the
tests are independent of the library: pandas, numpy, xml.etree."""

import glob
import json
import os
import resource
import signal
import subprocess
import tempfile
import threading
from dataclasses import dataclass
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def fixture_program():
    explicit = os.environ.get("VORNAK_SAVE_FIXTURE")
    if explicit:
        return explicit
    found = sorted(glob.glob(str(ROOT / "build*" / "tests" / "vornak_save_fixture")))
    if not found:
        pytest.skip("the fixture program is not built (target vornak_save_fixture)")
    return found[0]


def environment(folder):
    """The program's environment: a home folder of its own beside `folder`, for the editable
    templates that some writers create there."""
    folder = Path(folder)
    return dict(os.environ, HOME=str(folder.with_name(folder.name + "_home")))


def save(fmt, tree, folder, **options):
    """Saves a named tree; returns the program's JSON report."""
    command = [fixture_program(), fmt, tree, str(folder)]
    for name, value in options.items():
        command += ["--" + name.replace("_", "-"), str(value)]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120, env=environment(folder))
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def save_polled(fmt, emulator, folder, path, samples, stream):
    """Starts the program on a poll of `path`; once it has subscribed, `stream()` makes the
    emulator send the samples. Returns the program's JSON report."""
    command = [fixture_program(), fmt, "poll", str(folder), "--port", str(emulator.port), "--path", path,
               "--samples", str(samples)]
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=environment(folder)) as program:
        assert program.stdout.readline().strip() == "subscribed"
        stream()
        out, err = program.communicate(timeout=60)
        assert program.returncode == 0, err
    return json.loads(out)


@dataclass
class Run:
    returncode: int
    stdout: str
    stderr: str
    peak_rss: int  # bytes


def run_measured(args, folder, *, file_size=None, timeout=120):
    """Runs the fixture program with `args` in a child process of its own and returns its exit
    code (negative: the signal that ended it), its output and its peak resident memory. With
    `file_size`, the child may write files of at most that many bytes: a write beyond fails, as on
    a full disk, instead of ending the process."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        if file_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))

    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        child = subprocess.Popen([fixture_program(), *map(str, args)], stdout=out, stderr=err,
                                 env=environment(folder), preexec_fn=limit)
        timer = threading.Timer(timeout, child.kill)
        timer.start()
        try:
            # The child's own resource use, not that of every child this process had.
            _, status, usage = os.wait4(child.pid, 0)
        finally:
            timer.cancel()
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return Run(child.returncode, out.read(), err.read(), usage.ru_maxrss * 1024)
