"""The Cap'n Proto test server's own checks (tests/capnp_server/self_checks.py), driven by
pycapnp's client. They run in an interpreter of their own: pycapnp brings a second Cap'n Proto
runtime, and in a process that has loaded both, the library's Cap'n Proto connections and
pycapnp's event loop crash whichever came second."""

import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def test_the_test_server_passes_its_own_checks():
    done = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
         "tests/capnp_server/self_checks.py"],
        cwd=ROOT, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    assert " passed" in done.stdout.splitlines()[-1]
