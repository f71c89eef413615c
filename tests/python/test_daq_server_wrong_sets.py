"""Sets that a node does not take, against the emulator: a value of another kind, a number that
no integer node holds, any write of a streamed node. The server refuses each with its error, the
node keeps its value, and the session goes on answering."""

import math

import numpy as np
import pytest

from tests.emulator import wire
from tests.python.conftest import Emulator
from vornak.core import errors

SETS = {
    "setInt": lambda daq, path: daq.setInt(path, 7),
    "syncSetInt": lambda daq, path: daq.syncSetInt(path, 7),
    "setDouble": lambda daq, path: daq.setDouble(path, 2.5),
    "syncSetDouble": lambda daq, path: daq.syncSetDouble(path, 2.5),
    "setDouble(nan)": lambda daq, path: daq.setDouble(path, math.nan),
    "setDouble(1e19)": lambda daq, path: daq.setDouble(path, 1e19),
    "setComplex": lambda daq, path: daq.setComplex(path, complex(1, 2)),
    "setString": lambda daq, path: daq.setString(path, "abc"),
    "syncSetString": lambda daq, path: daq.syncSetString(path, "abc"),
    "setVector": lambda daq, path: daq.setVector(path, np.array([1.0, 2.0])),
}
NUMBER_SETS = {"setInt", "syncSetInt", "setDouble", "syncSetDouble"}

# Node kind: its value type, its value, and the sets it takes.
KINDS = {
    "double": (wire.DOUBLE, 1.5, NUMBER_SETS | {"setDouble(nan)", "setDouble(1e19)"}),
    "double with time stamp": (wire.DOUBLE_TS, 1.5, NUMBER_SETS | {"setDouble(nan)", "setDouble(1e19)"}),
    "integer": (wire.INTEGER, 4, NUMBER_SETS),
    "integer with time stamp": (wire.INTEGER_TS, 4, NUMBER_SETS),
    "complex": (wire.COMPLEX, {"real": 0.5, "imag": -0.25},
                NUMBER_SETS | {"setDouble(nan)", "setDouble(1e19)", "setComplex"}),
    "text": (wire.BYTE_ARRAY, "JNLI", {"setString", "syncSetString"}),
    "text with time stamp": (wire.BYTE_ARRAY_TS, "JNLI", {"setString", "syncSetString"}),
    "vector": (wire.VECTOR, {"hex": "0100"}, {"setVector"}),
    "demodulator sample": (wire.DEMOD_SAMPLE, [0.1, -0.2, 1.0e6, 0.5, 3, 0, 0.0, 0.0], set()),
    "auxiliary input sample": (wire.AUXIN_SAMPLE, [0.25, -0.75], set()),
    "DIO sample": (wire.DIO_SAMPLE, 0x5A, set()),
    "scope shot": (wire.SCOPE_WAVE, {"hex": ""}, set()),
}
READ_ONLY = 0x8013
WRONG_KIND = 0x801C
OUT_OF_RANGE = 0x801F


def expected_refusal(kind, setter):
    _, _, takes = KINDS[kind]
    if setter in takes:
        return None
    if not takes:
        return errors.ReadOnlyError, READ_ONLY
    if setter.startswith("setDouble(") and "setInt" in takes:
        return errors.InvalidArgumentError, OUT_OF_RANGE
    return errors.InvalidArgumentError, WRONG_KIND


@pytest.fixture(scope="module")
def served():
    import vornak.core as core

    emulator = Emulator()
    daq = core.qvDAQServer(emulator.host, emulator.port, 6)
    yield emulator, daq
    daq.disconnect()
    emulator.stop()


@pytest.mark.parametrize("setter", SETS)
@pytest.mark.parametrize("kind", KINDS)
def test_a_set_the_node_does_not_take_is_refused_and_the_session_goes_on(served, kind, setter):
    emulator, daq = served
    value_type, value, _ = KINDS[kind]
    path = f"/dev1234/kinds/{kind.replace(' ', '')}/{setter.replace('(', '').replace(')', '').replace('.', '')}".lower()
    emulator.control("set_node", path=path, value_type=value_type, value=value, timestamp=1000)
    before = emulator.control("node", path=path)
    refusal = expected_refusal(kind, setter)
    if refusal is None:
        SETS[setter](daq, path)
        assert emulator.control("node", path=path) != before
    else:
        cls, code = refusal
        with pytest.raises(cls) as raised:
            SETS[setter](daq, path)
        assert raised.value.code == code, raised.value
        assert emulator.control("node", path=path) == before
    # The connection is the same, and answers as before: the node, another node, and a sync.
    assert emulator.control("clients")["count"] == 1
    if kind == "double":
        assert isinstance(daq.getDouble(path), float)
    assert daq.getInt("/dev1234/demods/0/order") == 4
    daq.sync()
