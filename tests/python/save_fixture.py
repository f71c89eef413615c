"""The fixture program of the file-format tests: a C++ program, built with the C++ tests, that
saves named node trees (or a tree it polls from the emulator) into a folder. The readers of the
tests are independent of the library: pandas, numpy, xml.etree."""

import glob
import json
import os
import subprocess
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
