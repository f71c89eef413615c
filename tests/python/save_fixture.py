"""The fixture program of the file-format tests: a C++ program, built with the C++ tests, that
saves named node trees (or a tree it polls from the emulator) into a folder. The readers of the
tests are independent of the library: pandas, numpy, xml.etree."""

import json
import os
import resource
import signal
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

from tests.python.built_programs import built_program


def fixture_program():
    return built_program("vornak_save_fixture", "VORNAK_SAVE_FIXTURE")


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
    read_bytes: int = 0  # what the program read through system calls, by its own count at its exit


def run_measured(args, folder, *, file_size=None, memory=8 << 30, timeout=120):
    """Runs the fixture program with `args` in a child process of its own and returns its exit
    code (negative: the signal that ended it), its output, its peak resident memory and the bytes
    it read, as the program measured them at its exit (the kernel's figure for a child counts what this process held
    when it forked; a program that did not exit normally has no figure of its own, 0). With
    `file_size`, the child may write files of at most that many bytes: a write beyond fails, as on
    a full disk, instead of ending the process. The child may map at most `memory` bytes, so that
    a program that would take far more fails alone, not the machine."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        if file_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))
        resource.setrlimit(resource.RLIMIT_AS, (memory, memory))

    with tempfile.TemporaryDirectory() as scratch:
        out_path, err_path, peak_path, read_path = (Path(scratch) / name for name in ("out", "err", "peak", "read"))
        with open(out_path, "w") as out, open(err_path, "w") as err:
            child = subprocess.Popen([fixture_program(), *map(str, args)], stdout=out, stderr=err,
                                     env=dict(environment(folder), VORNAK_PEAK_RSS_FILE=str(peak_path),
                                              VORNAK_READ_BYTES_FILE=str(read_path)),
                                     preexec_fn=limit)
            try:
                child.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        peak = int(peak_path.read_text()) if peak_path.exists() else 0
        read = int(read_path.read_text()) if read_path.exists() else 0
        return Run(child.returncode, out_path.read_text(), err_path.read_text(), peak, read)
