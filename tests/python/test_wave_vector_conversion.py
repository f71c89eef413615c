"""Waves and vectors as Python values: nodes of every wave and vector kind, built in C++ by the
test-only `_synthetic_nodes` and converted by `_core` as `poll`, `get` and `pollEvent` do."""

import struct

import numpy as np
import pytest

import vornak.core as core
from tests.python.synthetic_nodes import builder, convert

SCOPE_KEYS = ["wave", "timestamp", "triggertimestamp", "dt", "channelenable", "channelinput", "triggerenable",
              "triggerinput", "channelbwlimit", "channelmath", "channelscaling", "channeloffset", "sequencenumber",
              "segmentnumber", "blocknumber", "totalsamples", "datatransfermode", "blockmarker", "flags",
              "sampleformat"]
COMPLETE = 0x8


def one(kind, spec, **options):
    """The single wave or vector dictionary of a node holding one value in one chunk."""
    (value,) = convert(kind, [[spec]], **options)
    return value


def keys(d):
    return [k for k in d if k != "header"]


# ---- scope waves ----

@pytest.mark.parametrize("flags, shape", [(COMPLETE, (2, 1000)), (0, (2, 100))])
def test_a_scope_wave_has_one_row_per_channel_of_the_shot_or_of_its_block(flags, shape):
    buffer = np.arange(2000, dtype=np.int16)
    wave = one("scope", {"channels": 2, "totalsamples": 1000, "samplecount": 100, "flags": flags,
                         "sampleformat": 0, "int16": buffer})
    assert wave["wave"].dtype == np.int16 and wave["wave"].shape == shape
    # Each channel's share starts at k * (length // channels).
    np.testing.assert_array_equal(wave["wave"][1], buffer[1000:1000 + shape[1]])
    assert keys(wave) == SCOPE_KEYS and "samplecount" not in wave
    assert list(wave)[0] == "header"


def test_interleaved_scope_samples_keep_their_rows():
    buffer = np.arange(12, dtype=np.int32) * 1000
    wave = one("scope", {"channels": 3, "samplecount": 4, "sampleformat": 5, "int32": buffer})
    assert wave["wave"].dtype == np.int32 and wave["wave"].shape == (4, 3)
    for i in range(4):
        np.testing.assert_array_equal(wave["wave"][i], buffer[3 * i:3 * i + 3])


@pytest.mark.parametrize("fmt, buffer, dtype", [(2, "float", np.float32), (6, "float", np.float32),
                                                (1, "int32", np.int32), (4, "int16", np.int16)])
def test_the_sample_format_chooses_the_element_type(fmt, buffer, dtype):
    wave = one("scope", {"channels": 1, "samplecount": 3, "sampleformat": fmt, buffer: [1, 2, 3]})
    assert wave["wave"].dtype == dtype
    np.testing.assert_array_equal(wave["wave"].reshape(-1), [1, 2, 3])


def test_scope_header_values_and_channel_arrays():
    wave = one("scope", {"channels": 1, "samplecount": 1, "int16": [5], "timestamp": 2**63 + 1,
                         "triggertimestamp": 77, "dt": 2.5e-9, "channelenable": [1, 0, 0, 0],
                         "channelinput": [3, 200, 0, 1], "channelscaling": [0.5, 1, 2, 4],
                         "channeloffset": [0.25, 0, 0, -1], "triggerenable": 1, "triggerinput": 9,
                         "sequencenumber": 11, "totalsamples": 1, "blockmarker": 1})
    assert wave["channelenable"].dtype == np.int8 and wave["channelenable"].tolist() == [1, 0, 0, 0]
    # Unsigned channel fields are stored into int8 as they are.
    assert wave["channelinput"].tolist() == [3, 200 - 256, 0, 1]
    assert wave["channelscaling"].dtype == np.float32 and wave["channelscaling"].tolist() == [0.5, 1, 2, 4]
    assert wave["channeloffset"].dtype == np.float64 and wave["channeloffset"].tolist() == [0.25, 0, 0, -1]
    for name in ["channelinput", "channelbwlimit", "channelmath"]:
        assert wave[name].dtype == np.int8 and wave[name].shape == (4,)
    assert wave["timestamp"] == 2**63 + 1 and type(wave["timestamp"]) is int
    assert wave["dt"] == 2.5e-9 and type(wave["dt"]) is float
    assert (wave["triggertimestamp"], wave["triggerenable"], wave["triggerinput"]) == (77, 1, 9)
    assert (wave["sequencenumber"], wave["blockmarker"]) == (11, 1)


def test_the_oldest_scope_type_gives_five_keys_and_the_whole_buffer():
    wave = one("scope", {"int16": [1, -2, 3, -4, 5], "channelbwlimit": [1], "channelinput": [2], "dt": 1e-6,
                         "triggerinput": 3, "samplecount": 2}, timestamped=False)
    assert keys(wave) == ["wave", "bwlimit", "dt", "scopechannel", "triggerchannel"]
    assert wave["wave"].dtype == np.int16 and wave["wave"].tolist() == [1, -2, 3, -4, 5]
    assert (wave["bwlimit"], wave["dt"], wave["scopechannel"], wave["triggerchannel"]) == (1, 1e-6, 2, 3)


@pytest.mark.parametrize("fmt", [3, 7, 8, 255])
def test_an_unknown_scope_sample_format_raises_and_is_logged(fmt, caplog):
    with pytest.raises(core.errors.CoreError) as caught:
        convert("scope", [[{"channels": 1, "samplecount": 1, "sampleformat": fmt, "int16": [1]}]])
    assert (str(caught.value), caught.value.code) == ("Unknown scope sample format in PyData.", 0x800E)


@pytest.mark.parametrize("spec", [
    {"channels": 2, "samplecount": 6, "sampleformat": 0, "int16": np.arange(11)},   # shares of 5 < 6
    {"channels": 3, "samplecount": 4, "sampleformat": 5, "int32": np.arange(11)},   # 11 < 3 * 4
    {"channels": 1, "samplecount": 1, "sampleformat": 2},                           # empty buffer
    {"channels": 2, "totalsamples": 2**62, "flags": COMPLETE, "sampleformat": 4, "int16": np.arange(8)},
])
def test_a_scope_buffer_shorter_than_its_header_raises(spec):
    with pytest.raises(core.errors.CoreError) as caught:
        convert("scope", [[spec]])
    assert (str(caught.value), caught.value.code) == ("Scope wave holds fewer samples than its header states.",
                                                         0x800E)


# ---- result waves ----

def test_a_sweeper_wave_gives_its_header_then_double_then_integer_signals():
    wave = one("sweeper", {"resulttype": 1, "length": 2, "flags": 3, "sweepmode": 1, "bandwidthmode": 2,
                           "timestamp": 99, "double": {"grid": [1.0, 2.0]}, "uint64": {"count": [5, 6]}})
    ordered = keys(wave)
    assert ordered[:6] == ["timestamp", "samplecount", "flags", "sampleformat", "sweepmode", "bandwidthmode"]
    assert (wave["timestamp"], wave["flags"], wave["sweepmode"], wave["bandwidthmode"]) == (99, 3, 1, 2)
    assert wave["sampleformat"] == 1
    doubles = [k for k in ordered[6:] if wave[k].dtype == np.float64]
    integers = [k for k in ordered[6:] if wave[k].dtype == np.uint64]
    assert ordered[6:] == doubles + integers
    assert doubles == sorted(doubles) and integers == sorted(integers)
    assert "grid" in doubles and "count" in integers
    np.testing.assert_array_equal(wave["grid"], [1.0, 2.0])
    np.testing.assert_array_equal(wave["count"], np.array([5, 6], dtype=np.uint64))


def test_an_impedance_sweeper_flags_signal_takes_the_third_place():
    wave = one("sweeper", {"resulttype": 2, "length": 2, "flags": 7, "uint64": {"flags": [2**64 - 1, 4]}})
    assert keys(wave)[2] == "flags"
    assert wave["flags"].dtype == np.uint64 and wave["flags"].tolist() == [2**64 - 1, 4]
    assert keys(wave).count("flags") == 1


def test_a_spectrum_wave_gives_thirteen_fixed_keys_then_its_signals():
    wave = one("spectrum", {"length": 3, "timestamp": 5, "bandwidth": 1.5, "overlap": 0.25, "window": 2,
                            "double": {"grid": [1.0, 2.0, 3.0]}})
    fixed = ["timestamp", "samplecount", "flags", "sampleformat", "spectrummode", "window", "bandwidth", "rate",
             "center", "resolution", "aliasingreject", "nenbw", "overlap"]
    assert keys(wave)[:13] == fixed
    assert keys(wave)[13:] == ["filter", "grid", "r", "x", "y"]
    assert (wave["timestamp"], wave["window"], wave["bandwidth"], wave["overlap"]) == (5, 2, 1.5, 0.25)
    assert type(wave["bandwidth"]) is float and type(wave["window"]) is int
    np.testing.assert_array_equal(wave["grid"], [1.0, 2.0, 3.0])


def test_an_advisor_wave_gives_its_header_and_grid_x_y_in_order():
    wave = one("advisor", {"timestamp": 3, "flags": 1, "sampleformat": 2, "grid": [0.0, 1.0], "x": [2.0, 3.0],
                           "y": [4.0, 5.0]})
    assert keys(wave) == ["timestamp", "samplecount", "flags", "sampleformat", "grid", "x", "y"]
    assert (wave["timestamp"], wave["flags"], wave["sampleformat"]) == (3, 1, 2)
    assert wave["y"].dtype == np.float64 and wave["y"].tolist() == [4.0, 5.0]


def test_a_pwa_wave_gives_four_arrays_and_ten_numbers():
    empty = one("pwa", {"timestamp": 1, "frequency": 2.5, "harmonic": 3})
    assert keys(empty) == ["binphase", "x", "y", "countbin", "timestamp", "samplecount", "inputselect", "oscselect",
                           "harmonic", "frequency", "type", "mode", "overflow", "commensurable"]
    for name, dtype in [("binphase", np.float64), ("x", np.float64), ("y", np.float64), ("countbin", np.uint32)]:
        assert empty[name].shape == (0,) and empty[name].dtype == dtype
    assert (empty["timestamp"], empty["frequency"], empty["harmonic"]) == (1, 2.5, 3)
    full = one("pwa", {"bins": [(0.5, 1.0, 2.0, 7), (1.5, 3.0, 4.0, 8)]})
    assert full["binphase"].tolist() == [0.5, 1.5] and full["countbin"].tolist() == [7, 8]
    assert full["x"].tolist() == [1.0, 3.0] and full["y"].tolist() == [2.0, 4.0]


def test_two_waves_of_one_chunk_carry_equal_but_separate_headers():
    pair = [[{"grid": [1.0], "x": [2.0], "y": [3.0]}, {"grid": [4.0], "x": [5.0], "y": [6.0]}]]
    a, b = convert("advisor", pair)
    assert a["header"] == b["header"] and a["header"] is not b["header"]
    assert a["header"]["name"] == "synthetic"
    c, d = convert("advisor", pair, valid_header=False)
    assert "header" not in c and "header" not in d


# ---- vectors ----

ELEMENT_TYPES = [(0, np.uint8), (1, np.uint16), (2, np.uint32), (3, np.uint64), (4, np.float32), (5, np.float64),
                 (7, np.complex64), (8, np.complex128)]


@pytest.mark.parametrize("code, dtype", ELEMENT_TYPES)
def test_a_payload_becomes_an_array_of_its_element_type(code, dtype):
    values = (np.arange(5) * 3 + 1).astype(dtype)
    vector = one("vector", {"element_type": code, "payload": values.tobytes(), "timestamp": 12})
    assert vector["vector"].dtype == dtype and vector["vector"].flags.c_contiguous
    np.testing.assert_array_equal(vector["vector"], values)
    assert keys(vector) == ["timestamp", "flags", "vector"] and vector["timestamp"] == 12


@pytest.mark.parametrize("payload, element_type, expected", [
    (np.arange(10, dtype=np.uint8).tobytes(), 5, np.frombuffer(np.arange(8, dtype=np.uint8).tobytes(), "<f8")),
    (b"", 8, np.zeros(0, dtype=np.complex128)),
    (b"", 6, ""),
    (b"abc\0", 6, "abc"),
    (b"abc\0\0", 6, "abc\x00"),
    (b"\0xyz", 6, ""),
    (b"abc", 6, "abc"),
    ("µs".encode(), 6, "µs"),
])
def test_payload_rules(payload, element_type, expected):
    got = one("vector", {"element_type": element_type, "payload": payload})["vector"]
    if isinstance(expected, str):
        assert got == expected and type(got) is str
    else:
        assert got.dtype == expected.dtype and got.shape == expected.shape
        np.testing.assert_array_equal(got, expected)


def test_an_unknown_element_type_raises():
    with pytest.raises(core.errors.CoreError) as caught:
        convert("vector", [[{"element_type": 9, "payload": b"12345678"}]])
    assert (str(caught.value), caught.value.code) == ("Unknown vector element type 9", 0x8000)


def test_an_asciiz_payload_that_is_not_utf8_arrives_with_replacement_characters():
    assert one("vector", {"element_type": 6, "payload": b"\xffA\xe2\x82\0"})["vector"] == "\ufffdA\ufffd"


def test_debug_adds_the_raw_extra_header():
    spec = {"element_type": 0, "payload": b"\1\2", "extra": b"\1\0\0\0\2\0", "version": (1, 2), "flags": 2}
    plain = one("vector", spec)
    assert keys(plain) == ["timestamp", "flags", "vector"] and plain["flags"] == 2
    debug = one("vector", spec, debug=True)
    assert keys(debug) == ["timestamp", "flags", "vector", "rawheader", "rawheaderversion"]
    assert debug["rawheader"].dtype == np.uint32 and debug["rawheader"].tolist() == [1]
    assert debug["rawheaderversion"] == 34


def demod_extra(scaling, dt=4, timestamp=100):
    header = struct.pack("<QIBBHIIIId", timestamp, dt, 1, 7, 0, 16, 2, 3, 0, scaling) + b"\0" * 8
    assert len(header) == 48
    return header


@pytest.mark.parametrize("debug", [False, True])
def test_a_demodulator_vector_gives_scaled_x_and_y_then_its_properties(debug):
    payload = struct.pack("<qqqq", 2, -4, 6, 8)
    vector = one("demodvector", {"payload": payload, "extra": demod_extra(0.5), "version": (0, 1),
                                 "element_type": 3}, debug=debug)
    tail = ["rawheader", "rawheaderversion"] if debug else []
    assert keys(vector) == ["timestamp", "flags", "vector", *tail, "properties"]
    assert list(vector["vector"]) == ["x", "y"]
    assert vector["vector"]["x"].tolist() == [1.0, 3.0] and vector["vector"]["y"].tolist() == [-2.0, 4.0]
    assert vector["vector"]["x"].dtype == np.float64
    assert list(vector["properties"].items()) == [
        ("timestamp", 100), ("dt", 4), ("abortconfig", True), ("triggersource", 7), ("burstlength", 16),
        ("burstoffset", 2), ("triggerindex", 3), ("scaling", 0.5)]
    assert type(vector["properties"]["abortconfig"]) is bool


@pytest.mark.parametrize("debug", [False, True])
def test_result_logger_and_scope_vectors_end_with_their_properties(debug):
    logger_extra = struct.pack("<QIIdd", 0, 0, 0, 0.25, 1.5e6)
    logger = one("resultlogger", {"payload": b"", "extra": logger_extra, "version": (0, 1)}, debug=debug)
    assert list(logger)[-1] == "properties"
    assert logger["properties"] == {"scaling": 0.25, "centerfreq": 1.5e6}
    assert list(logger["properties"]) == ["scaling", "centerfreq"]
    scope_extra = struct.pack("<QIIddQIIIIII", 9, 8, 0, 0.5, 2e6, 7, 1, 2, 3, 4, 5, 6)
    scope = one("scopevector", {"payload": np.arange(2.0).tobytes(), "extra": scope_extra, "version": (0, 2)},
                debug=debug)
    assert list(scope)[-1] == "properties"
    if debug:
        assert keys(scope)[-3:-1] == ["rawheader", "rawheaderversion"]
    assert list(scope["properties"].items()) == [
        ("sampletimestamp", 9), ("dt", 8), ("scaling", 0.5), ("centerfreq", 2e6), ("triggertimestamp", 7),
        ("inputselect", 1), ("averagecount", 2), ("segments", 3), ("totalsegments", 4), ("firstsegmentindex", 5),
        ("missedtriggers", 6)]
    waveform = one("waveform", {"element_type": 7, "payload": np.array([1 + 2j], np.complex64).tobytes()})
    assert keys(waveform) == ["timestamp", "flags", "vector"]
    assert waveform["vector"].tolist() == [1 + 2j]


# ---- chunk rules, for every kind ----

SPECS = {
    "pwa": lambda i: {"timestamp": i},
    "scope": lambda i: {"timestamp": i, "channels": 1, "samplecount": 1, "int16": [i]},
    "sweeper": lambda i: {"timestamp": i},
    "spectrum": lambda i: {"timestamp": i},
    "advisor": lambda i: {"timestamp": i},
    "vector": lambda i: {"timestamp": i, "payload": b""},
    "waveform": lambda i: {"timestamp": i, "payload": b""},
    "resultlogger": lambda i: {"timestamp": i, "payload": b""},
    "scopevector": lambda i: {"timestamp": i, "payload": b""},
    "demodvector": lambda i: {"timestamp": i, "payload": b""},
}


def test_every_kind_is_covered():
    assert sorted(SPECS) == sorted(builder().KINDS)


@pytest.mark.parametrize("kind", sorted(SPECS))
def test_chunk_rules(kind):
    make = SPECS[kind]
    chunks = [[make(1)], [make(2), make(3)], [make(4)]]
    newest = convert(kind, chunks)
    assert [v["timestamp"] for v in newest] == [4]
    every = convert(kind, chunks, chunked=True)
    assert [[v["timestamp"] for v in chunk] for chunk in every] == [[1], [2, 3], [4]]
    assert convert(kind, [[]]) == []
    assert convert(kind, [[]], chunked=True) == [[]]
    assert convert(kind, []) == []
    assert convert(kind, [], chunked=True) == []


def test_arrays_own_their_memory():
    wave = one("scope", {"channels": 1, "samplecount": 3, "int16": [1, 2, 3]})
    vector = one("vector", {"element_type": 5, "payload": np.arange(3.0).tobytes()})
    for array in (wave["wave"], vector["vector"], wave["channelscaling"]):
        assert array.flags.owndata and array.flags.writeable and array.base is None
