"""The README's quick starts, run as they are written: in a network namespace of their own,
against the emulator on the data server's port with the scenario whose demodulator streams."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

from tests.python.installed_library import installed  # noqa: F401 (fixture)
from tests.python.own_network import bring_up_loopback, run_in_own_network

ROOT = Path(__file__).resolve().parents[2]


def readme_block(heading, language):
    section = (ROOT / "README.md").read_text().split(f"\n## {heading}\n", 1)[1].split("\n## ", 1)[0]
    [block] = re.findall(rf"```{language}\n(.*?)```", section, re.S)
    return block


def run_beside_the_emulator(folder, *command):
    return run_in_own_network([sys.executable, __file__, str(folder), *command], timeout=300)


def test_the_python_quick_start_runs_as_written(tmp_path):
    h5py = pytest.importorskip("h5py")
    (tmp_path / "quickstart.py").write_text(readme_block("Quick start in Python", "python"))
    done = run_beside_the_emulator(tmp_path, sys.executable, "quickstart.py")
    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "100000.0"
    count, text = lines[1].split(" ", 1)
    assert int(count) > 0 and text.startswith("samples, mean x "), lines[1]
    assert "(1, 100)" in lines
    assert any("Path '/dev1234/no/such/node'" in line and line.endswith(" 0x4003") for line in lines), lines
    assert lines[-1].startswith("log files in /")
    with h5py.File(tmp_path / "measurements/first_grid_000/first_grid_00000.h5") as saved:
        assert saved["000/dev1234/demods/0/sample.x/value"].shape == (100,)


# Appended to the quick start: the types that a strict check must keep seeing.
TYPES_KEPT = """
from typing import Any, assert_type

assert_type(data, dict[str, Any])
assert_type(errors.CoreError().code, int)
"""


def test_the_python_quick_start_passes_a_strict_type_check(tmp_path):
    pytest.importorskip("mypy")
    (tmp_path / "quickstart.py").write_text(readme_block("Quick start in Python", "python") + TYPES_KEPT)
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "quickstart.py"],
                          capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_c_quick_start_builds_with_pkg_config_and_runs_as_written(tmp_path, installed):  # noqa: F811
    (tmp_path / "quickstart.c").write_text(readme_block("Quick start in C", "c"))
    program = installed.compile(tmp_path / "quickstart.c", tmp_path / "quickstart")
    done = run_beside_the_emulator(tmp_path, str(program))
    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "oscillator at 1e+06 Hz"
    assert any(re.fullmatch(r"/dev1234/demods/0/sample: \d+ samples, x = \S+", line) for line in lines[1:]), lines


if __name__ == "__main__":
    # In the namespace: the emulator on 8004, then the program in the given folder.
    bring_up_loopback()
    emulator = subprocess.Popen([sys.executable, "-m", "tests.emulator", "--port", "8004", "--scenario", "modules",
                                 "--exit-on-stdin-close"], cwd=ROOT, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
    try:
        if not emulator.stdout.readline().startswith("LISTENING 8004 "):
            sys.exit("the emulator did not start")
        done = subprocess.run(sys.argv[2:], cwd=sys.argv[1], capture_output=True, text=True, timeout=240)
    finally:
        emulator.stdin.close()
        emulator.wait(timeout=10)
    sys.stdout.write(done.stdout)
    sys.stderr.write(done.stderr)
    sys.exit(done.returncode)
