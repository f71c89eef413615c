"""A data-server emulator speaking the server side of the binary session protocol."""

import os

# Before numpy loads: the servers' arrays are small and made between network waits, and a BLAS
# thread per core in each server process spins after every call it serves, beside the client
# and the other servers of a parallel test run (a third of the C++ suite's processor time).
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

from .server import DataServerEmulator  # noqa: F401
from .scenarios import SCENARIOS, make_emulator, run  # noqa: F401
