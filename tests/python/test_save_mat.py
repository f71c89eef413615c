"""MAT files written by the library, read by scipy.io.loadmat and, where installed, by GNU Octave."""

import re
import shutil
import struct
import subprocess
import zlib

import numpy as np
import pytest
import scipy.io

from tests.python.crafted_files import deflated
from tests.python.save_fixture import run_measured, save, save_polled
from tests.python.save_reference import MAT_SAVES, describe_save, stored

HEADER = b"MATLAB 5.0 MAT-file, Created by qvHTTP"
DEMOD_FIELDS = ("header", "timestamp", "x", "y", "frequency", "phase", "bits", "auxin0", "auxin1", "time")
CHUNK_HEADER_FIELDS = ("systemtime", "createdtimestamp", "changedtimestamp", "flags", "moduleFlags",
                       "chunksizebytes", "name", "status", "groupindex", "color", "activerow", "triggernumber",
                       "gridrows", "gridcols", "gridmode", "gridoperation", "griddirection", "gridrepetitions",
                       "gridcoldelta", "gridcoloffset", "gridrowdelta", "gridrowoffset", "bandwidth", "center",
                       "nenbw")
DEMOD3 = [
    [987, 0.0001234567, -0.000045, 1000000.12345, 0.5, 0, 1, 0, 0],
    [988, 1.5, 2.25, 1000000.5, -0.125, 7, 0, 0.001, -3.75],
    [989, -1e-9, 3e12, 2e6, 3.14159265, 4294967295, 2, 1e-300, 42],
]


def load(path, **options):
    arguments = dict(mat_dtype=True, squeeze_me=False, struct_as_record=True)
    arguments.update(options)
    return scipy.io.loadmat(path, **arguments)


def check_demod(sample, samples):
    assert sample.dtype.names == DEMOD_FIELDS
    record = sample[0, 0]
    expected = np.array(samples, dtype=float)
    assert record["timestamp"].dtype == np.uint64
    assert record["bits"].dtype == np.uint32
    assert record["timestamp"].tolist() == [[int(s[0]) for s in samples]]
    for k, name in enumerate(["x", "y", "frequency", "phase"], start=1):
        assert record[name].dtype == np.float64
        np.testing.assert_array_equal(record[name][0], expected[:, k])
    np.testing.assert_array_equal(record["bits"][0], [int(s[5]) for s in samples])
    np.testing.assert_array_equal(record["auxin0"][0], expected[:, 7])
    np.testing.assert_array_equal(record["auxin1"][0], expected[:, 8])
    header = record["header"]
    assert header.dtype.names == CHUNK_HEADER_FIELDS
    time = record["time"]
    assert time.dtype.names == ("trigger", "dataloss", "blockloss", "ratechange", "invalidtimestamp", "mindelta")
    assert time[0, 0]["dataloss"].dtype == np.bool_


def test_two_demodulators_load_as_one_device_struct(tmp_path):
    save("mat", "mat-demods", tmp_path)
    path = tmp_path / "stream_000" / "stream_00000.mat"
    assert path.read_bytes()[:38] == HEADER
    m = load(path)
    assert m["__header__"].startswith(HEADER)
    assert m["__version__"] == "1.0"
    device = m["dev1234"]
    assert device.shape == (1, 1)
    demods = device[0, 0]["demods"]
    assert demods.shape == (1, 2)
    check_demod(demods[0, 0]["sample"], DEMOD3)
    second = demods[0, 1]["sample"]
    check_demod(second, [[2000, 0.25, -0.5, 5e5, 1.0, 3, 0, 0.5, 1.5]])
    assert second[0, 0]["header"][0, 0]["name"][0] == "\u03a9-Sweep"


def test_samples_polled_from_the_emulator_load_with_their_values(tmp_path, emulator):
    path = "/dev1234/demods/0/sample"
    values = [[0.5 * k, -0.25 * k, 1e6 + 0.125 * k, 0.1 * k, k, 0, 1e-3 * k, -1e-3 * k] for k in range(4)]

    def stream():
        emulator.control("stream", path=path, value_type=3, count=2, per_block=2, timestamp=9000,
                         timestamp_step=10, values=values)

    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
    report = save_polled("mat", emulator, tmp_path, path, 4, stream)
    m = load(tmp_path / "stream_000" / "stream_00000.mat")
    check_demod(m["dev1234"][0, 0]["demods"][0, 0]["sample"], report["samples"])


def test_layouts_of_grids_chunks_scopes_sweeps_and_vectors(tmp_path):
    save("mat", "mat-cases", tmp_path)
    path = tmp_path / "stream_000" / "stream_00000.mat"
    dev = load(path)["dev1"][0, 0]

    grid6 = dev["grid6"][0, 0]["x"]
    assert grid6.shape == (2, 3)
    np.testing.assert_array_equal(grid6, [[0, 1, 2], [3, 4, 5]])
    assert dev["grid5"][0, 0]["x"].shape == (1, 5)

    chunked = dev["chunked"]
    assert chunked.dtype == object and chunked.shape == (1, 3)
    assert chunked[0, 1][0, 0]["x"].shape == (0, 0)
    np.testing.assert_array_equal(chunked[0, 2][0, 0]["x"], [[2]])

    last = dev["lastvalue"][0, 0]
    assert last["value"].tolist() == [[2.5]] and last["timestamp"].tolist() == [[44]]
    zeros = dev["zeros"][0, 0]["value"]
    assert zeros.dtype == np.float64 and zeros.tolist() == [[0.0, 0.0]]
    enables = dev["sigouts"][0, 0]["enables"]
    assert enables.shape == (1, 4)
    assert enables[0, 3]["value"][0, 0]["value"].tolist() == [[1.0]]

    scopes = dev["scopes"]
    interleaved = scopes[0, 0]["wave"][0, 0]["wave"]
    assert interleaved.dtype == np.int16 and interleaved.shape == (2, 1000)
    np.testing.assert_array_equal(interleaved[:, 1], [2, 3])
    non_interleaved = scopes[0, 1]["wave"][0, 0]["wave"]
    assert non_interleaved.shape == (1000, 2)
    np.testing.assert_array_equal(non_interleaved[:3, 1], [1000, 1001, 1002])
    floats = scopes[0, 2]["wave"][0, 0]["wave"]
    assert floats.dtype == np.float64 and floats.shape == (16, 1)
    np.testing.assert_array_equal(floats[:, 0], np.arange(16) / 8)
    assert scopes[0, 3]["wave"][0, 0]["wave"].shape == (2, 999)
    np.testing.assert_array_equal(scopes[0, 0]["wave"][0, 0]["channelscaling"], [[0.5, 0.25, 1, 1]])

    sweep = dev["sweep"]
    assert sweep.shape == (1, 2)
    names = sweep.dtype.names
    assert names[:7] == ("header", "timestamp", "samplecount", "flags", "sampleformat", "sweepmode",
                         "bandwidthmode")
    # Double signals in name order, then the uint64 ones.
    assert names[7:] == ("bandwidth", "grid", "pwr", "stddev", "value", "count")
    assert "extra" not in names
    assert sweep[0, 1]["bandwidthmode"].tolist() == [[2]]

    vectors = dev["vectors"][0, 0]
    u32 = vectors["u32"][0, 0]["value"]
    assert u32.dtype == np.uint32 and u32.tolist() == [[7, 8]]
    assert vectors["empty"][0, 0]["value"].shape == (0, 0)
    assert vectors["text"][0, 0]["value"][0] == "hello"
    # scipy's mat_dtype drops imaginary parts, so complex values are read as stored.
    raw = load(path, mat_dtype=False)["dev1"][0, 0]["vectors"][0, 0]["complex"][0, 0]["value"]
    assert raw.dtype == np.complex128 and raw.tolist() == [[1.5 + 2j, -1 + 0.25j]]


def test_paths_meeting_in_one_field_keep_both(tmp_path):
    report = save("mat", "collide", tmp_path)
    assert report["result"] == 1
    dev = load(tmp_path / "stream_000" / "stream_00000.mat")["dev1"][0, 0]
    assert dev.dtype.names == ("a", "a_b", "a_b_1")
    assert dev["a_b"][0, 0]["value"].tolist() == [[1.0]]
    assert dev["a_b_1"][0, 0]["value"].tolist() == [[3.0]]
    assert dev["a"][0, 0]["b"][0, 0]["value"].tolist() == [[2.0]]


@pytest.mark.skipif(shutil.which("octave-cli") is None, reason="octave-cli is not installed")
def test_octave_loads_the_files(tmp_path):
    save("mat", "mat-demods", tmp_path / "demods")
    save("mat", "mat-cases", tmp_path / "cases")
    script = (
        f"s = load('{tmp_path}/demods/stream_000/stream_00000.mat');"
        "printf('%s\\n', class(s.dev1234.demods(1).sample.timestamp));"
        "printf('%.17g\\n', s.dev1234.demods(2).sample.x);"
        "printf('%s\\n', s.dev1234.demods(2).sample.header.name);"
        f"c = load('{tmp_path}/cases/stream_000/stream_00000.mat');"
        "printf('%d\\n', size(c.dev1.scopes(1).wave.wave));"
    )
    done = subprocess.run(["octave-cli", "--no-gui", "--eval", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:5] == ["uint64", "0.25", "\u03a9-Sweep", "2", "1000"]


def matdump(path):
    import json

    from tests.python.save_fixture import fixture_program

    done = subprocess.run([fixture_program(), "matdump", str(path)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return {element["name"]: element for element in json.loads(done.stdout)}


@pytest.mark.parametrize("compress", [False, True])
def test_the_element_reader_reads_savemat_files(tmp_path, compress):
    variables = {
        "d": np.array([[1.5, -2.0, 3.25]]),
        "z": np.array([[1 + 2j, -0.5j]]),
        "i": np.arange(6, dtype=np.int16).reshape(2, 3),
        "u": np.array([[2**64 - 1]], dtype=np.uint64),
        "s": "\u03a9-Sweep",
        "c": np.array([[np.array([[1.0]]), "x"]], dtype=object),
        "r": {"a": np.array([[7]], dtype=np.uint32), "bb": np.array([[1.0, 2.0]])},
    }
    path = tmp_path / "scipy.mat"
    scipy.io.savemat(path, variables, do_compression=compress)
    dump = matdump(path)
    assert dump["d"]["class"] == 6 and dump["d"]["dims"] == [1, 3]
    assert dump["d"]["real"] == [1.5, -2.0, 3.25]
    assert dump["z"]["real"] == [1.0, 0.0] and dump["z"]["imag"] == [2.0, -0.5]
    # Column-major, as stored.
    assert dump["i"]["class"] == 10 and dump["i"]["dims"] == [2, 3] and dump["i"]["real"] == [0, 3, 1, 4, 2, 5]
    assert dump["u"]["real"] == [2**64 - 1]
    assert dump["s"]["text"] == "\u03a9-Sweep"
    cells = dump["c"]["cells"]
    assert cells[0]["real"] == [1.0] and cells[1]["text"] == "x"
    record = dump["r"]
    assert record["fields"] == ["a", "bb"]
    assert record["values"][0]["real"] == [7] and record["values"][1]["real"] == [1.0, 2.0]


def test_the_element_reader_reads_the_writers_files(tmp_path):
    save("mat", "mat-cases", tmp_path)
    dump = matdump(tmp_path / "stream_000" / "stream_00000.mat")
    dev = dump["dev1"]
    assert dev["class"] == 2
    fields = dict(zip(dev["fields"], dev["values"]))
    zeros = dict(zip(fields["zeros"]["fields"], fields["zeros"]["values"]))
    assert zeros["value"]["real"] == [0.0, 0.0]
    vectors = dict(zip(fields["vectors"]["fields"], fields["vectors"]["values"]))
    text = dict(zip(vectors["text"]["fields"], vectors["text"]["values"]))
    assert text["value"]["text"] == "hello"


def test_a_grid_larger_than_a_write_piece_keeps_its_column_order(tmp_path):
    rows, cols = 3, 30001
    save("mat", f"grid:{rows}:{cols}", tmp_path)
    m = load(tmp_path / "stream_000" / "stream_00000.mat")
    record = m["dev1234"][0, 0]["demods"][0, 3]["sample"][0, 0][0, 0]
    i = np.arange(rows * cols).reshape(rows, cols)
    for name, values in {"x": i, "y": -i, "frequency": 1000 + i, "auxin1": 20 + i, "timestamp": 100 + i}.items():
        assert record[name].shape == (rows, cols)
        np.testing.assert_array_equal(record[name], values)


@pytest.mark.parametrize("entry", MAT_SAVES, ids=[entry[0] for entry in MAT_SAVES])
def test_files_keep_their_bytes_variables_and_field_order(tmp_path, entry):
    assert describe_save(*entry, tmp_path) == stored("mat", entry[0])


# ---- many nodes, far indices ------------------------------------------------------------------

def test_a_save_of_many_small_nodes_holds_little_more_than_the_file(tmp_path):
    # The program's memory without saving is that of its tree; the save adds what it holds.
    tree = run_measured(["mat", "nodes:10000", tmp_path / "tree", "--saves", 0], tmp_path)
    saved = run_measured(["mat", "nodes:10000", tmp_path / "saved"], tmp_path)
    assert tree.returncode == 0 and saved.returncode == 0, saved.stderr
    size = (tmp_path / "saved" / "stream_000" / "stream_00000.mat").stat().st_size
    assert size > 10 << 20
    assert saved.peak_rss - tree.peak_rss < 2 * size


def test_a_node_path_with_a_far_index_is_refused_by_name(tmp_path):
    run = run_measured(["mat", "index:10000000", tmp_path], tmp_path, timeout=30)
    assert run.returncode == 1
    assert run.stderr.strip() == ("error: The node path /dev1/x/10000000/value holds the index 10000000; MAT files "
                                  "keep indices up to 65535.")
    assert run.peak_rss < 100 << 20
    assert not list(tmp_path.rglob("*.mat"))
    save("mat", "index:65535", tmp_path)
    # A struct array of 65536 elements, dev1.x(65536).value.
    x = load(tmp_path / "stream_000" / "stream_00000.mat")["dev1"][0, 0]["x"]
    assert x.shape == (1, 65536) and x[0, 65535]["value"][0, 0]["value"][0, 0] == 0.5


def test_many_paths_at_far_indices_are_refused_before_memory_is_spent(tmp_path):
    # 100 paths at index 65535: 6.5 million struct elements, some gigabytes of them.
    run = run_measured(["mat", "indices:100:65535", tmp_path], tmp_path, timeout=60)
    assert run.returncode == 1
    assert run.stderr.strip() == ("error: A MAT file of these nodes makes 6553701 struct elements, one for every index "
                                  "below a path's largest and every field beside it; a MAT save makes at most 1048576.")
    assert run.peak_rss < 100 << 20
    assert not list(tmp_path.rglob("*.mat*"))


def test_a_node_with_a_node_below_it_fails_the_save_naming_both(tmp_path):
    run = run_measured(["mat", "prefix", tmp_path], tmp_path)
    assert (run.returncode, run.stderr.strip()) == (
        1, "error: The node paths /dev1/x and /dev1/x/value cannot both be saved in a MAT file: the field dev1.x "
           "would hold the one node and the other below it.")
    assert not list(tmp_path.rglob("*.mat*"))


# ---- the element reader on files prepared by someone else --------------------------------------

def mat_file(path, *elements):
    header = HEADER.ljust(124, b" ") + b"\x00\x01IM"
    path.write_bytes(header + b"".join(elements))
    return path


def words(*values):
    return struct.pack(f"<{len(values)}I", *values)


def compressed(payload, zero_mebibytes=0):
    """A compressed element of `payload` and the given mebibytes of zeros after it."""
    packed = deflated(payload, bytes(1 << 20), zero_mebibytes)
    return words(15, len(packed)) + packed + bytes(-len(packed) % 8)


DOUBLE_1X3 = words(14, 72, 6, 8, 6, 0, 5, 8, 1, 3, 1, 0, 9, 24) + struct.pack("<3d", 1.5, -2.0, 4.0)


@pytest.mark.parametrize("inner, zeros, message", [
    # A tag that declares almost 2 GiB, all zeros behind it.
    (words(14, 2**31 - 4096), 2048, "The MAT array flags at byte 8 of the data inflated from the compressed element at "
                              "byte 128 are data type 0 of 0 bytes; they are miUINT32 of 8 bytes."),
    # A small array whose tag declares the same.
    (words(14, 2**31 - 4096) + DOUBLE_1X3[8:], 2048, "The MAT array at byte 0 of the data inflated from the compressed "
                                               "element at byte 128 declares 2147479552 bytes; its parts take 72."),
    # An array of 2^28 doubles whose data tag agrees; the compressed input gives a few megabytes.
    (words(14, 2**31 - 4096 + 48, 6, 8, 6, 0, 5, 8, 1, 2**28 - 512, 1, 0, 9, 2**31 - 4096), 2,
     "MAT data ended unexpectedly."),
    # A bare miUINT8 tag of almost 2 GiB whose zeros are all there: its values do not fit the
    # budget beside the compressed bytes.
    (words(2, 2**31 - 4096), 2048, "The MAT element at byte 0 of the data inflated from the compressed element at "
                                   "byte 128 would bring what the load holds to {n} bytes; a load holds at most "
                                   "2147483648 bytes (2 GiB)."),
], ids=["zeros", "small-array", "large-array", "bare-tag"])
def test_the_reader_inflates_no_more_than_the_elements_hold(tmp_path, inner, zeros, message):
    path = mat_file(tmp_path / "bomb.mat", compressed(inner, zero_mebibytes=zeros))
    assert path.stat().st_size < 3 << 20
    run = run_measured(["matdump", path], tmp_path, timeout=60)
    assert run.returncode == 1, run.stdout[:200]
    # {n}: a count of what the load holds.
    expected = re.escape(f"error: Cannot read MAT file '{path}': {message}").replace(re.escape("{n}"), r"\d+")
    assert re.fullmatch(expected, run.stderr.strip()), run.stderr
    assert run.peak_rss < 100 << 20


def test_the_reader_refuses_a_data_tag_that_disagrees_with_the_dimensions(tmp_path):
    cases = {
        # 1 GiB claimed for 1 x 3 doubles.
        "claims": words(14, 72, 6, 8, 6, 0, 5, 8, 1, 3, 1, 0, 9, 2**30) + bytes(24),
        # Four doubles named, three stored, the next element behind them.
        "short": words(14, 72, 6, 8, 6, 0, 5, 8, 1, 4, 1, 0, 9, 24) + bytes(24) + DOUBLE_1X3,
    }
    expected = {
        "claims": "The MAT array data at byte 176 hold 1073741824 bytes of miDOUBLE; its dimensions 1 x 3 take 24.",
        "short": "The MAT array data at byte 176 hold 24 bytes of miDOUBLE; its dimensions 1 x 4 take 32.",
    }
    for name, element in cases.items():
        path = mat_file(tmp_path / f"{name}.mat", element)
        run = run_measured(["matdump", path], tmp_path)
        assert (run.returncode, run.stderr.strip()) == (1, f"error: Cannot read MAT file '{path}': {expected[name]}")
    run = run_measured(["matdump", mat_file(tmp_path / "good.mat", DOUBLE_1X3)], tmp_path)
    assert run.returncode == 0, run.stderr


def garbage_after(payload, extra):
    packed = zlib.compress(payload) + extra
    return words(15, len(packed)) + packed + bytes(-len(packed) % 8)


@pytest.mark.parametrize("element, damage", [
    (compressed(DOUBLE_1X3 + DOUBLE_1X3), "it holds more than one element (another begins at byte 80 of its data)."),
    (garbage_after(DOUBLE_1X3, bytes(range(7, 71))), "its zlib stream ends after {n} of the {m} bytes its tag declares."),
    (compressed(b""), "it holds no element."),
], ids=["two-arrays", "garbage-after-stream", "empty"])
def test_a_damaged_compressed_element_is_refused_naming_the_file_and_the_offset(tmp_path, element, damage):
    path = mat_file(tmp_path / "damaged.mat", DOUBLE_1X3, element)
    packed_bytes = struct.unpack("<I", element[4:8])[0]
    damage = damage.format(n=packed_bytes - 64, m=packed_bytes)
    run = run_measured(["matdump", path], tmp_path)
    assert (run.returncode, run.stderr.strip()) == (
        1, f"error: Cannot read MAT file '{path}': The MAT compressed element at byte {128 + len(DOUBLE_1X3)} is "
           f"damaged: {damage}")


# ---- one budget per read, and what common writers write -----------------------------------------

def test_one_budget_holds_for_every_element_of_a_read(tmp_path):
    # Three compressed arrays of 2^27 doubles (1 GiB each) in a file of 3 MB: the second would
    # bring the read past its 2 GiB.
    array = words(14, 2**30 + 48, 6, 8, 6, 0, 5, 8, 1, 2**27, 1, 0, 9, 2**30)
    first = compressed(array, zero_mebibytes=1024)
    path = mat_file(tmp_path / "three.mat", first, first, first)
    assert path.stat().st_size < 4 << 20
    run = run_measured(["matdump", path], tmp_path, timeout=60)
    assert run.returncode == 1, run.stdout[:200]
    expected = (re.escape(f"error: Cannot read MAT file '{path}': The MAT element at byte 0 of the data inflated from "
                          f"the compressed element at byte {128 + len(first)} would bring what the load holds to ")
                + r"\d+" + re.escape(" bytes; a load holds at most 2147483648 bytes (2 GiB)."))
    assert re.fullmatch(expected, run.stderr.strip()), run.stderr
    assert run.peak_rss < (1 << 30) + (100 << 20)


def test_many_empty_elements_are_refused_within_the_budget(tmp_path):
    # A cell of 7.5 million empty arrays of 56 bytes each, compressed to 1.2 MB: as elements
    # they would take some gigabytes.
    empty = words(14, 48, 6, 8, 6, 0, 5, 8, 0, 0, 1, 0, 9, 0)
    block, blocks = empty * 18724, 400
    count = 18724 * blocks
    cell = words(14, 40 + 56 * count, 6, 8, 1, 0, 5, 8, 1, count, 1, 0)
    packed = deflated(cell, block, blocks)
    path = mat_file(tmp_path / "empties.mat", words(15, len(packed)) + packed + bytes(-len(packed) % 8))
    assert path.stat().st_size < 2 << 20
    run = run_measured(["matdump", path], tmp_path, timeout=120)
    assert run.returncode == 1, run.stdout[:200]
    assert run.stderr.strip().endswith("; a load holds at most 2147483648 bytes (2 GiB)."), run.stderr
    assert run.peak_rss < (2 << 30) + (100 << 20)


def test_the_element_reader_reads_what_common_writers_write(tmp_path):
    path = tmp_path / "common.mat"
    # Field names short enough for a small data element, a 1 x 2 x 2 array, a struct array.
    records = np.zeros((1, 2), dtype=[("p", "O"), ("q", "O")])
    records[0, 0] = (np.array([[1.0]]), "a")
    records[0, 1] = (np.array([[2.0]]), "b")
    scipy.io.savemat(path, {"cellofstructs": np.array([[{"x": 1.5}], [{"x": 2.5}]], dtype=object),
                            "cube": np.arange(4.0).reshape(1, 2, 2), "records": records})
    dump = matdump(path)
    cells = dump["cellofstructs"]["cells"]
    assert [(cell["fields"], cell["values"][0]["real"]) for cell in cells] == [(["x"], [1.5]), (["x"], [2.5])]
    assert dump["cube"]["dims"] == [1, 2, 2]
    # Column-major, as stored: cube[0, 1, 0] is the second value.
    assert dump["cube"]["real"] == np.arange(4.0).reshape(1, 2, 2).flatten(order="F").tolist()
    assert dump["records"]["fields"] == ["p", "q"] and dump["records"]["dims"] == [1, 2]
    assert [v.get("real", v.get("text")) for v in dump["records"]["values"]] == [[1.0], "a", [2.0], "b"]


def test_level_4_and_big_endian_files_are_refused_saying_so(tmp_path):
    level4 = tmp_path / "level4.mat"
    scipy.io.savemat(level4, {"a": np.arange(3.0)}, format="4")
    big = tmp_path / "big.mat"
    scipy.io.savemat(big, {"a": np.arange(3.0)})
    raw = bytearray(big.read_bytes())
    raw[126:128] = b"MI"
    big.write_bytes(bytes(raw))
    for path, what in ((level4, "it is a level-4 MAT file or none; the reader reads level-5 files."),
                       (big, 'it is written big-endian ("MI"); the reader reads little-endian files ("IM").')):
        run = run_measured(["matdump", path], tmp_path)
        assert (run.returncode, run.stderr.strip()) == (1, f"error: Cannot read MAT file '{path}': {what}")
