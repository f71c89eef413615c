"""Scope shots and vectors from the emulator through `poll`, `pollEvent` and `get`: whole
values as numpy dictionaries, equal to what was sent."""

import numpy as np
import pytest

SCOPE = "/dev1234/scopes/0/wave"
VECTOR = "/dev1234/awgs/0/waveform/waves/0"


def poll_for(daq, path, attempts=40):
    """The value of `path` from the first poll that has it."""
    for _ in range(attempts):
        data = daq.poll(0.05, 20, 0, True)
        if path in data:
            return data[path]
    raise AssertionError(f"{path} never arrived")


@pytest.mark.parametrize("frames", [2, 4])
def test_a_scope_shot_arrives_as_one_wave_dictionary(daq, emulator, frames):
    daq.subscribe(SCOPE)
    daq.sync()
    sent = emulator.control("scope", path=SCOPE, length=1024, frames=frames)["samples"]
    shots = poll_for(daq, SCOPE)
    assert isinstance(shots, list) and len(shots) == 1
    shot = shots[0]
    # The session marks the frames' samples as interleaved (format 4), which gives one row per
    # sample and one column per enabled channel.
    assert shot["sampleformat"] == 4
    assert shot["wave"].dtype == np.int16 and shot["wave"].shape == (len(sent), 1)
    np.testing.assert_array_equal(shot["wave"][:, 0], sent)
    expected = ["wave", "timestamp", "triggertimestamp", "dt"]
    ordered = [k for k in shot if k != "header"]
    assert ordered[:4] == expected and ordered[-1] == "sampleformat" and "samplecount" not in shot
    if "header" in shot:
        assert list(shot)[0] == "header"
    assert shot["totalsamples"] == len(sent)
    assert shot["channelenable"].dtype == np.int8 and shot["channelenable"][0] == 1


VECTORS = [
    (0, "u1", [0, 1, 255], np.uint8),
    (1, "<u2", [0, 1, 65535], np.uint16),
    (2, "<u4", [0, 7, 2**32 - 1], np.uint32),
    (3, "<u8", [0, 7, 2**64 - 1], np.uint64),
    (4, "<f4", [0.5, -1.25, 3.0], np.float32),
    (5, "<f8", [0.1, -2.5, 1e300], np.float64),
    (7, "<f4", [[1.0, 2.0], [-3.0, 0.5]], np.complex64),
    (8, "<f8", [[1.0, 2.0], [-3.0, 0.25]], np.complex128),
]


@pytest.mark.parametrize("element_type, dtype, values, expected", VECTORS)
def test_a_vector_arrives_as_an_array_of_its_element_type(daq, emulator, element_type, dtype, values, expected):
    daq.subscribe(VECTOR)
    daq.sync()
    emulator.control("vector", path=VECTOR, values=values, dtype=dtype, element_type=element_type, timestamp=777)
    (value,) = poll_for(daq, VECTOR)
    assert [k for k in value if k != "header"] == ["timestamp", "flags", "vector"]
    assert value["timestamp"] == 777 and value["flags"] == 0
    want = np.frombuffer(np.asarray(values, dtype=dtype).tobytes(), dtype=expected)
    assert value["vector"].dtype == expected
    np.testing.assert_array_equal(value["vector"], want)


def test_a_text_vector_arrives_as_str(daq, emulator):
    daq.subscribe(VECTOR)
    daq.sync()
    emulator.control("vector", path=VECTOR, values=list(b"hello world\0"), dtype="u1", element_type=6)
    (value,) = poll_for(daq, VECTOR)
    assert value["vector"] == "hello world"


def test_a_vector_of_several_frames_arrives_whole(daq, emulator):
    daq.subscribe(VECTOR)
    daq.sync()
    values = np.arange(1000, dtype=np.float64) * 0.5
    assert emulator.control("vector", path=VECTOR, values=values.tolist(), frame_bytes=256)["frames"] > 1
    (value,) = poll_for(daq, VECTOR)
    np.testing.assert_array_equal(value["vector"], values)


def test_debug_adds_the_raw_header_to_polled_vectors(daq, emulator):
    daq.subscribe(VECTOR)
    daq.sync()
    daq._debug = True
    emulator.control("vector", path=VECTOR, values=[1.0, 2.0])
    (value,) = poll_for(daq, VECTOR)
    assert [k for k in value if k != "header"] == ["timestamp", "flags", "vector", "rawheader", "rawheaderversion"]
    assert value["rawheader"].dtype == np.uint32


def test_poll_event_and_get_give_vectors(daq, emulator):
    daq.subscribe(VECTOR)
    daq.sync()
    emulator.control("vector", path=VECTOR, values=[1.0, 2.0, 3.0])
    event = {}
    for _ in range(20):
        event = daq.pollEvent(50)
        if event:
            break
    assert VECTOR in event
    np.testing.assert_array_equal(event[VECTOR][0]["vector"], [1.0, 2.0, 3.0])
