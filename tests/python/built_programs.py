"""The test programs that the C++ test folders build, taken from the optimised tree the Python
tests run against: a sanitized tree beside it holds programs of the same names whose memory and
speed are not the library's."""

import os
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("VORNAK_BUILD_DIR", ROOT / "build"))


def built_program(name, override):
    """The program `name` of the build tree, or the path the environment variable `override`
    names; skips the test when neither is there."""
    explicit = os.environ.get(override)
    if explicit:
        return explicit
    program = BUILD / "tests" / name
    if not program.is_file():
        pytest.skip(f"the program {name} is not built (target {name})")
    return str(program)
