"""The emulator's module scenario for module tests: a device whose demodulator and trigger
samples stream on one tick clock, and helpers that read grids until enough have come."""

import time

import numpy as np
import pytest

from tests.emulator import daq_generator as generator
from tests.python.conftest import scenario_fixture

SAMPLE = "/dev1234/demods/0/sample"
TRIGGER = "/dev1234/triggers/streams/0/sample"
S = generator.SAMPLE_TICKS
T = generator.TIMEBASE


modules_emulator = scenario_fixture("modules")


@pytest.fixture
def server(modules_emulator):
    import vornak.core as core

    server = core.qvDAQServer(modules_emulator.host, modules_emulator.port, 6)
    yield server
    server.disconnect()


def expected(demod, signal, ticks):
    """What the emulator streams for signal "x" or "y" of the demodulator at the ticks."""
    return generator.formula(generator.SIGNALS[demod][signal], np.asarray(ticks, dtype=np.uint64))


def read_chunks(module, name, count, timeout=20.0, flat=True):
    """Reads until `count` chunks of `name` have come (finished or not) and returns them."""
    chunks = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = module.read(flat)
        chunks.extend(result.get(name, []))
        if len(chunks) >= count:
            return chunks
        time.sleep(0.1)
    raise AssertionError(f"{len(chunks)} chunks of {name} after {timeout} s")


def read_finished(module, name, count, timeout=20.0):
    """Reads until `count` finished grids of `name` have come; the grids in progress that a
    read hands out are replaced by their later state."""
    finished = {}
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for chunk in module.read(True).get(name, []):
            header = chunk["header"]
            if header["flags"][0] & 1:
                finished[int(header["createdtimestamp"][0])] = chunk
        if len(finished) >= count:
            return [finished[k] for k in sorted(finished)][:count]
        time.sleep(0.1)
    raise AssertionError(f"{len(finished)} finished grids of {name} after {timeout} s")
