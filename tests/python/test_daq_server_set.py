"""qvDAQServer.set: single values by kind, and many values in one transaction."""

import struct

import numpy as np
import pytest

from tests.emulator import wire

RATE = "/dev1234/demods/0/rate"
DEVTYPE = "/dev1234/features/devtype"
ORDER = "/dev1234/demods/0/order"


def sent(emulator):
    return [(e["type"], e["path"]) for e in emulator.log() if e["type"] not in (wire.SYNC,)]


def test_set_items_runs_in_one_transaction(daq, emulator):
    emulator.control("clear_log")
    daq.set([(RATE, 1.5), (DEVTYPE, "abc")])
    assert sent(emulator) == [(wire.BEGIN_TRANSACTION_TIMEOUT, ""), (wire.SET_DOUBLE, RATE),
                              (wire.SET_BYTES, DEVTYPE), (wire.END_TRANSACTION_TIMEOUT, "")]
    assert emulator.control("node", path=RATE)["value"] == 1.5


@pytest.mark.parametrize(
    "items",
    [
        [(RATE, 1.0), ("/dev1234/system/shutdown", 1)],
        [("/DEV1234/RAW/SYSTEM/RESTART/", 1), (RATE, 1.0)],
        [(RATE, 1.0), ("/dev1234/system/*", 1)],
    ],
)
def test_reset_nodes_are_refused_in_a_transaction_and_nothing_is_sent(daq, emulator, items):
    emulator.control("clear_log")
    with pytest.raises(ValueError, match="Nodes that trigger a device reset may not be set within a transaction. "):
        daq.set(items)
    assert sent(emulator) == []


@pytest.mark.parametrize(
    "value, message",
    [
        (np.zeros((2, 2)), "Illegal number of dimensions in array \\(ndim != 1\\)"),
        (np.arange(6.0)[::2], "Numpy array must be contiguous in memory"),
        (np.array([True, False]), "Illegal numpy array type"),
        ([1, 2], "Illegal type"),
    ],
)
def test_a_failing_conversion_sends_nothing(daq, emulator, value, message):
    emulator.control("clear_log")
    with pytest.raises(RuntimeError, match=message):
        daq.set([(RATE, 1.0), (ORDER, 2), (RATE, value)])
    assert sent(emulator) == []


def test_pairs_must_have_two_elements(daq):
    with pytest.raises(RuntimeError, match="Path and value must form a pair in the list."):
        daq.set([(RATE, 1, 2)])


def test_set_single_picks_the_setter_by_kind(daq, emulator):
    daq.set(ORDER, True)
    daq.set(RATE, np.float64(2.5))
    daq.set(DEVTYPE, "xyz")
    daq.sync()
    assert emulator.control("node", path=ORDER)["value"] == 1
    assert emulator.control("node", path=RATE)["value"] == 2.5


def test_a_failure_inside_the_transaction_still_ends_it(daq, emulator):
    emulator.control("clear_log")
    emulator.control("fault", type=wire.SET_BYTES, action="error", code=0x8013, message="read only")
    with pytest.raises(RuntimeError, match="read only"):
        daq.set([(RATE, 1.5), (DEVTYPE, "abc")])
    daq.sync()
    assert sent(emulator)[-1] == (wire.END_TRANSACTION_TIMEOUT, "")
    daq.set([(RATE, 2.5), (ORDER, 3)])
    assert emulator.control("node", path=ORDER)["value"] == 3


WAVE = "/dev1234/awgs/0/waveform/waves/0"


@pytest.mark.parametrize(
    "call, element_type, elements, data",
    [
        (lambda d: d.setVector(WAVE, np.array([1, 2], dtype=np.int32)), 2, 2, b"\x01\0\0\0\x02\0\0\0"),
        (lambda d: d.setVector(WAVE, np.array([0.5], dtype=np.float32)), 4, 1, np.float32(0.5).tobytes()),
        (lambda d: d.setVector(WAVE, np.array([1j], dtype=np.complex128)), 8, 1, np.complex128(1j).tobytes()),
        (lambda d: d.set(WAVE, b"ab"), 0, 2, b"ab"),
        (lambda d: d.set([(WAVE, b"xyz")]), 0, 3, b"xyz"),
        # A text counts its UTF-8 bytes, so that every byte sent is counted.
        (lambda d: d.setVector(WAVE, "h\u00e9llo"), 6, 6, "h\u00e9llo".encode()),
    ],
)
def test_vectors_reach_the_server_with_their_element_type_and_bytes(daq, emulator, call, element_type, elements,
                                                                     data):
    emulator.control("clear_log")
    call(daq)
    chunks = [bytes.fromhex(e["payload"]) for e in emulator.log() if e["type"] == wire.SET_VECTOR]
    assert len(chunks) == 1
    total, offset, count, sent_type = struct.unpack_from("<QQIB", chunks[0])
    assert (sent_type, total, offset, count) == (element_type, elements, 0, elements)
    assert chunks[0][21:] == data
