"""Module event blocks as a C caller receives them, decoded with ctypes at their byte offsets.

The C++ test ModuleEvents.a_read_with_one_node_of_every_kind_converts_chunk_by_chunk reads a
synthetic tree with one node of every kind through the C exports; with VORNAK_KEEP_EVENTS set
it leaves each event block in that folder. The records here are written from the byte layout
alone, not from the C header."""

import ctypes
import math
import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BINARY = pathlib.Path(os.environ.get("VORNAK_BUILD_DIR", ROOT / "build")) / "tests" / "test_api_c_modules"

u8, u16, u32, i32, u64, i64, f32, f64 = (ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_int32,
                                         ctypes.c_uint64, ctypes.c_int64, ctypes.c_float, ctypes.c_double)


class Packed(ctypes.LittleEndianStructure):
    _pack_ = 1


class ChunkHeader(Packed):
    _fields_ = [("systemtime", u64), ("createdtimestamp", u64), ("changedtimestamp", u64), ("flags", u32),
                ("moduleflags", u32), ("status", u32), ("_gap0", u32), ("chunksizebytes", u64),
                ("triggernumber", u64), ("name", ctypes.c_char * 32), ("groupindex", u32), ("color", u32),
                ("activerow", u32), ("gridrows", u32), ("gridcols", u32), ("gridmode", u32),
                ("gridoperation", u32), ("griddirection", u32), ("gridrepetitions", u32), ("_gap1", u32),
                ("gridcoldelta", f64), ("gridcoloffset", f64), ("gridrowdelta", f64), ("gridrowoffset", f64),
                ("bandwidth", f64), ("center", f64), ("nenbw", f64)]


class Head(Packed):
    _fields_ = [("allocated", u64), ("header", u64), ("valuetype", u32), ("count", u32),
                ("path", ctypes.c_char * 256), ("values", u64), ("chunkheader", ChunkHeader)]


def record(*fields):
    return type("Record", (Packed,), {"_fields_": list(fields)})


DEMOD = record(("timestamp", u64), ("x", f64), ("y", f64), ("frequency", f64), ("phase", f64), ("dio", u32),
               ("trigger", u32), ("auxin0", f64), ("auxin1", f64))
SWEEP_HEAD = record(("timestamp", u64), ("samplecount", u64), ("flags", u8), ("sampleformat", u8),
                    ("sweepmode", u8), ("bandwidthmode", u8), ("reserved", u8 * 12))


def triples(*names):
    return [(n + suffix, f64) for n in names for suffix in ("", "stddev", "pwr")]


SWEEP_PARAMETERS = [("grid", f64), ("bandwidth", f64), ("count", u64), ("tc", f64), ("tcmeas", f64),
                    ("settling", f64), ("settimestamp", u64), ("nexttimestamp", u64)]
SWEEP_DOUBLE = record(("grid", f64), ("bandwidth", f64), ("count", u64), ("value", f64), ("stddev", f64),
                      ("pwr", f64))
SWEEP_DEMOD = record(*SWEEP_PARAMETERS, *triples("x", "y", "r", "phase", "frequency", "auxin0", "auxin1"))
SWEEP_IMPEDANCE = record(*SWEEP_PARAMETERS,
                         *triples("realz", "imagz", "absz", "phasez", "frequency", "param0", "param1", "drive",
                                  "bias"),
                         ("flags", u32), ("reserved", u32))
SPECTRUM_HEAD = record(("timestamp", u64), ("samplecount", u64), ("flags", u8), ("sampleformat", u8),
                       ("spectrummode", u8), ("window", u8), ("reserved", u8 * 12), ("bandwidth", f64),
                       ("rate", f64), ("center", f64), ("resolution", f64), ("aliasingreject", f64),
                       ("nenbw", f64), ("overlap", f64))
SPECTRUM = record(("grid", f64), ("filter", f64), ("x", f64), ("y", f64), ("r", f64))
ADVISOR_HEAD = record(("timestamp", u64), ("samplecount", u64), ("flags", u8), ("sampleformat", u8),
                      ("reserved", u8 * 14))
ADVISOR = record(("grid", f64), ("x", f64), ("y", f64))

VALUES = 472


@pytest.fixture(scope="module")
def blocks(tmp_path_factory):
    if not BINARY.exists():
        pytest.skip(f"{BINARY} is not built")
    folder = tmp_path_factory.mktemp("events")
    subprocess.run([str(BINARY), "--gtest_filter=ModuleEvents.a_read_with_one_node_of_every_kind_*"],
                   check=True, env={**os.environ, "VORNAK_KEEP_EVENTS": str(folder)}, stdout=subprocess.DEVNULL)
    return {p.stem: p.read_bytes() for p in folder.glob("*.bin")}


def head(block):
    return Head.from_buffer_copy(block)


def records(block, kind, count, offset=VALUES):
    size = ctypes.sizeof(kind)
    return [kind.from_buffer_copy(block, offset + k * size) for k in range(count)]


def test_every_block_has_the_frame_of_a_module_event(blocks):
    assert len(blocks) == 25, sorted(blocks)
    for name, block in blocks.items():
        h = head(block)
        assert h.allocated == len(block) and h.allocated >= 1024 and h.allocated & (h.allocated - 1) == 0, name
        # Both pointers lie inside the block, at the same distance from its start.
        assert h.values - h.header == VALUES - 288, name
        expected = "/synthetic/" + name.split(".")[0]
        assert h.path == expected.encode(), name
        assert block[24 + len(expected):280] == bytes(256 - len(expected)), name


def test_samples_and_numbers_decode_at_their_offsets(blocks):
    h = head(blocks["demod"])
    assert (h.valuetype, h.count) == (3, 2)
    first, second = records(blocks["demod"], DEMOD, 2)
    assert (second.timestamp, second.x, second.y, second.frequency) == (1002, 1.0, -0.5, 1e5 + 2)
    assert (second.dio, second.trigger, second.auxin0, second.auxin1) == (0xA2, 0x12, 4.0, 6.0)
    assert first.phase == 0.125

    assert (head(blocks["double"]).valuetype, head(blocks["double"]).count) == (1, 2)
    assert records(blocks["double"], f64, 2)[1].value == 1.25
    assert head(blocks["doublets"]).count == 1 and head(blocks["doublets.1"]).count == 2
    ts = records(blocks["doublets.1"], record(("timestamp", u64), ("value", f64)), 2)
    assert [(r.timestamp, r.value) for r in ts] == [(7, 1.25), (8, 1.25)]
    assert records(blocks["integer"], i64, 1)[0].value == -3
    assert records(blocks["integerts"], record(("timestamp", u64), ("value", i64)), 1)[0].value == -3
    complex_ = records(blocks["complex"], record(("timestamp", u64), ("real", f64), ("imag", f64)), 1)[0]
    assert (complex_.timestamp, complex_.real, complex_.imag) == (3, 0.5, -0.5)
    aux = records(blocks["auxin"], record(("timestamp", u64), ("ch0", f64), ("ch1", f64)), 1)[0]
    assert (aux.ch0, aux.ch1) == (4.0, 5.0)
    dio = records(blocks["dio"], record(("timestamp", u64), ("dio", u32), ("reserved", u32)), 1)[0]
    assert (dio.timestamp, dio.dio, dio.reserved) == (5, 0x55, 0)
    z = records(blocks["impedance"], record(("timestamp", u64), ("realz", f64), ("imagz", f64), ("frequency", f64),
                                            ("phase", f64), ("flags", u32), ("trigger", u32), ("param0", f64),
                                            ("param1", f64), ("drive", f64), ("bias", f64)), 1)[0]
    assert (z.timestamp, z.realz, z.flags) == (9, 7.0, 9)
    counter = records(blocks["counter"], record(("timestamp", u64), ("counter", i32), ("trigger", u32)), 1)[0]
    assert (counter.counter, counter.trigger) == (-4, 2)
    trigger = records(blocks["trigger"], record(("timestamp", u64), ("sampletick", u64), ("trigger", u32),
                                                ("missed", u32), ("awg", u32), ("dio", u32), ("sequence", u32)), 1)[0]
    assert (trigger.timestamp, trigger.sampletick, trigger.sequence) == (13, 77, 3)
    reply = records(blocks["async"], record(("timestamp", u64), ("sampletimestamp", u64), ("command", u16),
                                            ("resultcode", u16), ("tag", u32)), 1)[0]
    assert (reply.command, reply.resultcode, reply.tag) == (5, 0x4003, 11)
    assert (head(blocks["uint64"]).valuetype, head(blocks["uint64"]).count) == (0, 0)


def test_texts_and_tree_changes_decode_at_their_offsets(blocks):
    older, stamped = blocks["string"], blocks["stringts"]
    assert (head(older).valuetype, head(older).count) == (7, 1)
    assert int.from_bytes(older[VALUES:VALUES + 4], "little") == 3 and older[VALUES + 4:VALUES + 7] == b"abc"
    assert head(stamped).valuetype == 38
    assert int.from_bytes(stamped[VALUES:VALUES + 8], "little") == 15
    assert int.from_bytes(stamped[VALUES + 8:VALUES + 12], "little") == 3
    assert stamped[VALUES + 12:VALUES + 15] == b"abc"

    name = b"/dev8/a/node/whose/name/is/longer/than/31"[:31] + b"\0"
    change = blocks["treechange"]
    assert head(change).valuetype == 48
    assert int.from_bytes(change[VALUES:VALUES + 8], "little") == 12
    assert int.from_bytes(change[VALUES + 8:VALUES + 12], "little") == 1
    assert change[VALUES + 12:VALUES + 44] == name
    old = blocks["treechangeold"]
    assert head(old).valuetype == 16
    assert old[VALUES + 4:VALUES + 36] == name


def test_waves_decode_at_their_offsets(blocks):
    pwa = blocks["pwa"]
    assert head(pwa).valuetype == 8
    assert int.from_bytes(pwa[VALUES + 28:VALUES + 32], "little") == 2
    assert f64.from_buffer_copy(pwa, VALUES + 32).value == 2.0
    bin1 = records(pwa, record(("phase", f64), ("x", f64), ("y", f64), ("count", u32), ("reserved", u32)), 1,
                   VALUES + 48 + 32)[0]
    assert (bin1.x, bin1.count) == (3.0, 4)

    scope = blocks["scope"]
    assert head(scope).valuetype == 36
    assert u64.from_buffer_copy(scope, VALUES).value == 111
    assert list(scope[VALUES + 24:VALUES + 28]) == [1, 0, 1, 0]
    assert f64.from_buffer_copy(scope, VALUES + 88 + 16).value == 3.0
    assert u32.from_buffer_copy(scope, VALUES + 120).value == 2
    assert [s.value for s in records(scope, ctypes.c_int16, 6, VALUES + 376)] == [10, 20, 30, 40, 50, 60]


def test_result_waves_decode_at_their_offsets(blocks):
    sweep = blocks["sweepdouble"]
    assert head(sweep).valuetype == 64 and head(sweep).count == 1
    h = SWEEP_HEAD.from_buffer_copy(sweep, VALUES)
    assert (h.samplecount, h.sampleformat) == (2, 0)
    points = records(sweep, SWEEP_DOUBLE, 2, VALUES + 32)
    assert [(p.grid, p.value, p.count) for p in points] == [(1, 3, 5), (2, 4, 6)]
    assert math.isnan(points[0].stddev)

    demod = blocks["sweepdemod"]
    assert ctypes.sizeof(SWEEP_DEMOD) == 232
    assert SWEEP_HEAD.from_buffer_copy(demod, VALUES).sampleformat == 1
    points = records(demod, SWEEP_DEMOD, 2, VALUES + 32)
    assert [(p.grid, p.x, p.phasestddev, p.settimestamp) for p in points] == [(1, 7, 9, 11), (2, 8, 10, 12)]
    assert math.isnan(points[1].auxin1pwr)

    impedance = blocks["sweepimpedance"]
    assert ctypes.sizeof(SWEEP_IMPEDANCE) == 288
    point = records(impedance, SWEEP_IMPEDANCE, 1, VALUES + 32)[0]
    assert (point.absz, point.flags) == (13.0, 14)

    spectrum = blocks["spectrum"]
    assert head(spectrum).valuetype == 65
    assert SPECTRUM_HEAD.from_buffer_copy(spectrum, VALUES).samplecount == 2
    points = records(spectrum, SPECTRUM, 2, VALUES + 88)
    assert [(p.filter, p.y) for p in points] == [(15, 17), (16, 18)]

    advisor = blocks["advisor"]
    assert head(advisor).valuetype == 66
    h = ADVISOR_HEAD.from_buffer_copy(advisor, VALUES)
    assert (h.samplecount, h.sampleformat) == (2, 2)
    points = records(advisor, ADVISOR, 2, VALUES + 32)
    assert [(p.grid, p.x, p.y) for p in points] == [(19, 21, 23), (20, 22, 24)]
