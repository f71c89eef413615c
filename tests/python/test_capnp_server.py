"""The Cap'n Proto test servers checked with pycapnp's own client.

pycapnp carries its own copy of kj and capnp, and the library loads the system's. Their unique
template symbols (the heap disposers among them) bind process-wide to whichever copy came first,
so the two cannot share an interpreter: the client tests run in one of their own."""

import subprocess
import sys

from tests.python.fresh_interpreter import ROOT


def test_the_test_servers_answer_pycapnp_clients():
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                           "tests/capnp_server/test_pycapnp_client.py"],
                          cwd=ROOT, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout[-8000:] + done.stderr[-2000:]
