"""HDF5 files written by the library, read by h5py; and files written by h5py, read by the
library's loader through the fixture program."""

import json
import re
import subprocess

import numpy as np
import pytest

from tests.python.crafted_files import deflated
from tests.python.save_fixture import environment, fixture_program, run_measured, save, save_polled
from tests.python.save_reference import HDF5_SAVES, describe_save, stored

h5py = pytest.importorskip("h5py")

ROOT_ATTRIBUTES = {"Kestro HDF5 Version", "Kestro Release", "Kestro Version", "author", "devicetype",
                   "file creation date", "module"}


def open_file(path):
    return h5py.File(path, "r")


def test_daq_result_file_attributes_and_demodulator_datasets(tmp_path):
    report = save("hdf5", "hdf5-daq", tmp_path, base="daq", device="KT5LI")
    assert report["result"] == 1
    path = tmp_path / "daq_000" / "daq_00000.h5"
    assert report["bytes"] == path.stat().st_size
    with open_file(path) as f:
        assert set(f.attrs) == ROOT_ATTRIBUTES
        attrs = {k: f.attrs[k] for k in f.attrs}
        assert all(isinstance(v, str) for v in attrs.values())
        assert attrs["Kestro HDF5 Version"] == "1.0"
        assert re.fullmatch(r"\d+\.\d+", attrs["Kestro Release"])
        assert attrs["Kestro Version"].startswith(attrs["Kestro Release"] + ".")
        assert attrs["author"] == "file created by Kestro, Halvorn"
        assert attrs["devicetype"] == "KT5LI"
        assert len(attrs["file creation date"]) == 24
        assert attrs["module"] == "daq"
        assert list(f) == ["000"]
        group = f["/000/dev1234/demods/0/sample"]
        assert group.attrs["nodetype"] == "CoreDemodSample"
        assert group.attrs["timebase"].dtype == np.float64
        assert group.attrs["timebase"] == pytest.approx(1 / 60e6)
        k = np.arange(4)
        expected = {"x": 0.5 + k, "y": -0.25 * k, "frequency": 1e5 + k, "phase": 0.125 * k, "auxin0": 1e-3 * k,
                    "auxin1": -1e-3 * k}
        for name, values in expected.items():
            assert group[name].dtype == np.float64 and group[name].shape == (4,) and group[name].chunks is None
            np.testing.assert_array_equal(group[name][()], values)
        for name, values in {"timestamp": 500 + k, "dio": k, "trigger": k % 2}.items():
            assert group[name].dtype == np.uint64 and group[name].shape == (4,)
            np.testing.assert_array_equal(group[name][()], values)
        header = group["chunkheader"]
        assert header.shape == (1,) and header.dtype.itemsize == 200
        fields = header.dtype.fields
        assert fields["activerow"] == (np.dtype("<u4"), 0)
        assert fields["bandwidth"][1] == 8 and fields["center"][1] == 24 and fields["name"][1] == 152
        assert fields["triggernumber"] == (np.dtype("<u8"), 192)
        assert h5py.check_string_dtype(fields["name"][0]).encoding == "ascii"
        record = header[0]
        assert record["activerow"] == 3 and record["bandwidth"] == 12.5 and record["center"] == 1e6
        assert record["createdtimestamp"] == 5 and record["triggernumber"] == 42 and record["gridcols"] == 4
        assert record["dataloss"] == 1 and record["mindelta"] == 7
        assert record["name"] == b"chunk 5"


def test_root_attributes_survive_a_second_save_into_the_file(tmp_path):
    save("hdf5", "hdf5-daq", tmp_path, base="daq", device="KT5LI")
    path = tmp_path / "daq_000" / "daq_00000.h5"
    with open_file(path) as f:
        first = {k: f.attrs[k] for k in f.attrs}
    save("hdf5", "hdf5-daq", tmp_path, base="daq", module="other", group_offset=1)
    with open_file(path) as f:
        assert {k: f.attrs[k] for k in f.attrs} == first
        assert list(f) == ["000", "001"]


@pytest.mark.parametrize("options, files, groups", [
    ({"structure": 0}, ["daq_00000.h5"], [["000", "001", "002"]]),
    ({"structure": 5}, ["daq_00000.h5"], [["000", "001", "002"]]),
    ({"structure": 0, "group_offset": 7}, ["daq_00000.h5"], [["007", "008", "009"]]),
    ({"structure": 1}, ["daq_00000.h5", "daq_00001.h5", "daq_00002.h5"], [["000"]] * 3),
    ({"structure": 1, "autosave": 1}, ["daq_00000.h5", "daq_00001.h5", "daq_00002.h5"], [["000"]] * 3),
])
def test_chunk_groups_by_created_timestamp(tmp_path, options, files, groups):
    report = save("hdf5", "hdf5-groups", tmp_path, base="daq", **options)
    assert report["result"] == 3
    folder = tmp_path / "daq_000"
    assert sorted(p.name for p in folder.iterdir()) == files
    members = []
    for name, expected in zip(files, groups):
        with open_file(folder / name) as f:
            assert list(f) == expected
            members.append({g: sorted(f[g + "/dev1"]) for g in f})
    if len(files) == 1:
        first, second, third = groups[0]
        assert members[0] == {first: ["a"], second: ["a", "b"], third: ["b"]}
        with open_file(folder / files[0]) as f:
            np.testing.assert_array_equal(f[second + "/dev1/a/value"][()], [9, 9.5, 10])
            np.testing.assert_array_equal(f[second + "/dev1/b/timestamp"][()], [900, 901])
    else:
        assert members == [{"000": ["a"]}, {"000": ["a", "b"]}, {"000": ["b"]}]


def test_streamed_double_node_grows_across_saves_in_chunks_of_the_first_save(tmp_path):
    for count, first in ((150, 0), (20, 150), (30, 170)):
        save("hdf5", f"doubles:{count}:{first}", tmp_path)
    with open_file(tmp_path / "stream_000" / "stream_00000.h5") as f:
        group = f["/000/dev1/stream/value"]
        assert "chunkheader" not in group
        for name in ("value", "timestamp"):
            assert group[name].shape == (200,)
            assert group[name].chunks == (150,)
            assert group[name].maxshape == (None,)
            assert group[name].compression is None
        np.testing.assert_array_equal(group["timestamp"][()], np.arange(200))
        np.testing.assert_array_equal(group["value"][()], 0.5 * np.arange(200))


@pytest.mark.parametrize("count, chunk", [(20, 100), (250000, 100000)])
def test_streamed_chunk_size_follows_the_first_save(tmp_path, count, chunk):
    save("hdf5", f"doubles:{count}:0", tmp_path)
    with open_file(tmp_path / "stream_000" / "stream_00000.h5") as f:
        assert f["/000/dev1/stream/value/value"].chunks == (chunk,)


def test_samples_polled_twice_from_the_emulator_append(tmp_path, emulator):
    path = "/dev1234/demods/0/sample"
    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
    polled = []
    for start in (1000, 2000):
        values = [[0.5 * k, -0.25 * k, 1e6 + k, 0.1 * k, k, 0, 1e-3 * k, 0] for k in range(3)]

        def stream(start=start, values=values):
            emulator.control("stream", path=path, value_type=3, count=3, per_block=3, timestamp=start,
                             timestamp_step=10, values=values)

        polled += save_polled("hdf5", emulator, tmp_path, path, 3, stream)["samples"]
    with open_file(tmp_path / "stream_000" / "stream_00000.h5") as f:
        group = f["/000" + path]
        assert group["timestamp"].maxshape == (None,)
        np.testing.assert_array_equal(group["timestamp"][()], [s[0] for s in polled])
        np.testing.assert_array_equal(group["x"][()], [s[1] for s in polled])


def test_datasets_of_every_node_type(tmp_path):
    save("hdf5", "hdf5-types", tmp_path)
    with open_file(tmp_path / "stream_000" / "stream_00000.h5") as f:
        scope = f["/000/dev1/scopes/0/wave"]
        assert scope.attrs["nodetype"] == "qvScopeWave"
        assert scope["wave"].dtype == np.int16 and scope["wave"].shape == (2000,)
        assert scope["channelscaling"].dtype == np.float32 and scope["channelscaling"].shape == (4,)
        np.testing.assert_array_equal(scope["channelscaling"][()], [0.5, 0.25, 1, 1])
        assert scope["channeloffset"].dtype == np.float64 and scope["channeloffset"].shape == (4,)
        for name in ("channelenable", "channelinput", "channelbwlimit", "channelmath"):
            assert scope[name].dtype == np.uint8 and scope[name].shape == (4,)
        for name in ("triggerenable", "triggerinput", "datatransfermode", "blockmarker", "flags", "sampleformat"):
            assert scope[name].dtype == np.uint8 and scope[name].shape == (1,)
        for name in ("enabledchannels", "sequencenumber", "segmentnumber", "totalsegments", "blocknumber",
                     "samplecount"):
            assert scope[name].dtype == np.uint32 and scope[name].shape == (1,)
        for name in ("timestamp", "firstsampletimestamp", "triggertimestamp", "totalsamples"):
            assert scope[name].dtype == np.uint64 and scope[name].shape == (1,)
        assert scope["timestamp"][0] == 77
        float_scope = f["/000/dev1/scopes/1/wave"]
        assert float_scope["wave"].dtype == np.float32
        np.testing.assert_array_equal(float_scope["wave"][()], np.arange(16) / 8)

        sweep = f["/000/dev1/sweep"]
        assert sweep.attrs["nodetype"] == "CoreSweeperWave"
        assert sweep["timestamp"].shape == (1,) and sweep["timestamp"][0] == 5000
        assert sweep["realz"].dtype == np.float64 and sweep["realz"].shape == (5,)
        np.testing.assert_array_equal(sweep["realz"][()], 50 + np.arange(5))
        assert sweep["nexttimestamp"].dtype == np.uint64
        header = sweep["sweeperheader"]
        assert header.dtype.itemsize == 16
        assert header.dtype.fields["samplecount"] == (np.dtype("<u8"), 0)
        assert [header.dtype.fields[n][1] for n in ("flags", "sampleformat", "sweepmode", "bandwidthmode")] == \
            [8, 9, 10, 11]
        assert header[0]["samplecount"] == 5 and header[0]["sampleformat"] == 2

        complex_vector = f["/000/dev1/vectors/complex/vector"]
        assert complex_vector.dtype == np.complex128
        stored = complex_vector.id.get_type()
        assert [stored.get_member_name(k) for k in range(stored.get_nmembers())] == [b"r", b"i"]
        np.testing.assert_array_equal(complex_vector[()], [1.5 - 2j, 0.25j])
        assert f["/000/dev1/vectors/u32/vector"].dtype == np.uint32

        text = f["/000/dev1/text/value"]
        assert h5py.check_string_dtype(text.dtype).encoding == "utf-8"
        assert [v.decode() for v in text[()]] == ["plain", "\u03a9 \u2126", ""]
        assert f["/000/dev1/count/value"].dtype == np.int64
        np.testing.assert_array_equal(f["/000/dev1/count/value"][()], [-5, 1 << 40])

        impedance = f["/000/dev1/imps/0/sample"]
        assert impedance["flags"].dtype == np.uint32 and impedance["trigger"].dtype == np.uint32
        assert impedance["timestamp"].dtype == np.uint64

        assert f["/000/dev1/demods/2/sample/x"].shape == (2, 5)
        np.testing.assert_array_equal(f["/000/dev1/demods/2/sample/timestamp"][()], 100 + np.arange(10).reshape(2, 5))
        assert f["/000/dev1/demods/3/sample/x"].shape == (10,)


def test_an_empty_chunk_writes_the_latest_value_once_without_attributes(tmp_path):
    save("hdf5", "hdf5-empty", tmp_path, saves=2)
    with open_file(tmp_path / "stream_000" / "stream_00000.h5") as f:
        assert len(f.attrs) == 0
        empty = f["/000/dev1/empty"]
        assert "chunkheader" not in empty and "nodetype" not in empty.attrs
        assert empty["value"][()].tolist() == [2.5] and empty["timestamp"][()].tolist() == [44]
        scope = f["/000/dev1/scopes/0/wave"]
        for name in ("timestamp", "firstsampletimestamp", "triggertimestamp", "totalsamples"):
            assert scope[name].shape == (1,), name
        assert scope["wave"].shape == (8,)


def test_a_module_save_writes_a_file_h5py_reads(tmp_path):
    save("module", "hdf5-daq", tmp_path, fileformat=4, base="daq", module="daq", device="KT5LI")
    with open_file(tmp_path / "daq_000" / "daq_00000.h5") as f:
        assert f.attrs["module"] == "daq" and f.attrs["devicetype"] == "KT5LI"
        np.testing.assert_array_equal(f["/000/dev1234/demods/0/sample/x"][()], 0.5 + np.arange(4))


# ---- loader --------------------------------------------------------------------------------------

def load(path, *, expect_error=None, **options):
    command = [fixture_program(), "hdf5load", str(path)]
    options.setdefault("devicetype", "KT5LI")
    for name, value in options.items():
        command += ["--" + name, str(value)]
    done = subprocess.run(command, capture_output=True, text=True, timeout=60, env=environment(path.parent))
    if expect_error is not None:
        assert done.returncode == 1, done.stdout
        assert done.stderr.strip() == f"error: Cannot load file '{path}': {expect_error}"
        return None
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


CHUNK_HEADER = np.dtype({
    "names": ["activerow", "bandwidth", "center", "changedtimestamp", "chunksizebytes", "color", "createdtimestamp",
              "dataloss", "flags", "gridcoldelta", "gridcoloffset", "gridcols", "griddirection", "gridmode",
              "gridoperation", "gridrepetitions", "gridrowdelta", "gridrowoffset", "gridrows", "groupindex",
              "mindelta", "moduleflags", "name", "nenbw", "ratechange", "status", "systemtime", "trigger",
              "triggernumber"],
    "formats": ["<u4", "<f8", "<f8", "<u8", "<u8", "<u4", "<u8", "u1", "<u4", "<f8", "<f8", "<u4", "<u4", "<u4",
                "<u4", "<u4", "<f8", "<f8", "<u4", "<u4", "<u8", "<u4", h5py.string_dtype("ascii"), "<f8", "u1",
                "<u4", "<u8", "<u8", "<u8"],
    "offsets": [0, 8, 24, 32, 40, 48, 56, 64, 68, 72, 80, 88, 92, 96, 100, 104, 112, 120, 128, 132, 136, 144, 152,
                160, 168, 172, 176, 184, 192],
    "itemsize": 200})


def make_file(path, version="1.0", devicetype="KT5LI", module="daq"):
    f = h5py.File(path, "w")
    for key, value in (("Kestro HDF5 Version", version), ("devicetype", devicetype), ("module", module)):
        f.attrs[key] = value
    return f


def node_group(f, path, nodetype, gridrows=0, name="run"):
    group = f.create_group(path)
    group.attrs["nodetype"] = nodetype
    group.attrs["timebase"] = 1 / 60e6
    header = np.zeros(1, dtype=CHUNK_HEADER)
    header["gridrows"] = gridrows
    header["name"] = name
    header["status"] = 7
    header["createdtimestamp"] = 999
    header["dataloss"] = 1
    header["mindelta"] = 3
    group.create_dataset("chunkheader", data=header)
    return group


def double_group(f, path, values, timestamps, gridrows=0):
    group = node_group(f, path, "CoreDouble", gridrows)
    group["value"] = np.asarray(values, dtype=float)
    group["timestamp"] = np.asarray(timestamps, dtype=np.uint64)
    return group


def test_loader_reads_grids_row_by_row_and_counts_base_groups(tmp_path):
    path = tmp_path / "grid.h5"
    with make_file(path) as f:
        double_group(f, "/000/dev1/x", np.arange(12).reshape(3, 4), 100 + np.arange(12).reshape(3, 4), gridrows=3)
        double_group(f, "/001/dev1/x", [7.0], [700])
        double_group(f, "/001/dev2/x", [8.0], [800])
    result = load(path, base=1000, device="dev9", loads=2)
    assert result["loads"] == [["/dev9/x", "/dev9/x"]] * 2
    chunks = result["nodes"]["/dev9/x"]["chunks"]
    assert len(chunks) == 6
    assert chunks[0]["values"] == list(range(12)) and chunks[0]["timestamps"] == list(range(100, 112))
    assert chunks[1]["values"] == [7.0] and chunks[2]["values"] == [8.0]
    created = [c["created"] for c in chunks]
    assert created == [1001, 1002, 1002, 1003, 1004, 1004]
    assert all(c["changed"] == c["created"] for c in chunks)
    assert all(c["name"] == "loaded run" and c["status"] == 0 for c in chunks)
    assert chunks[0]["dataloss"] and chunks[0]["mindelta"] == 3
    assert result["nodes"]["/dev9/x"]["chunked"]


def test_loader_reads_float_scopes_and_sweeps(tmp_path):
    path = tmp_path / "waves.h5"
    with make_file(path) as f:
        scope = node_group(f, "/000/dev1/scopes/0/wave", "qvScopeWave")
        for name, dtype, size in (("timestamp", "u8", 1), ("firstsampletimestamp", "u8", 1),
                                  ("triggertimestamp", "u8", 1), ("dt", "f8", 1), ("enabledchannels", "u4", 1),
                                  ("channelenable", "u1", 4), ("channelinput", "u1", 4), ("triggerenable", "u1", 1),
                                  ("triggerinput", "u1", 1), ("channelbwlimit", "u1", 4), ("channelmath", "u1", 4),
                                  ("channelscaling", "f4", 4), ("channeloffset", "f8", 4),
                                  ("sequencenumber", "u4", 1), ("segmentnumber", "u4", 1),
                                  ("totalsegments", "u4", 1), ("blocknumber", "u4", 1), ("totalsamples", "u8", 1),
                                  ("datatransfermode", "u1", 1), ("blockmarker", "u1", 1), ("flags", "u1", 1),
                                  ("sampleformat", "u1", 1), ("samplecount", "u4", 1), ("centerfrequency", "f8", 1)):
            scope[name] = np.ones(size, dtype=dtype)
        scope["timestamp"][0] = 1234
        scope["sampleformat"][0] = 2
        scope["wave"] = np.linspace(0, 1, 8, dtype=np.float32)
        sweep = node_group(f, "/000/dev1/sweep", "CoreSweeperWave")
        header = np.zeros(1, dtype=[("samplecount", "<u8"), ("flags", "u1"), ("sampleformat", "u1"),
                                    ("sweepmode", "u1"), ("bandwidthmode", "u1"), ("pad", "V4")])
        header["samplecount"] = 3
        sweep.create_dataset("sweeperheader", data=header[["samplecount", "flags", "sampleformat", "sweepmode",
                                                           "bandwidthmode"]])
        sweep["timestamp"] = np.array([4321], dtype=np.uint64)
        sweep["grid"] = [1.0, 2.0, 3.0]
        sweep["value"] = [0.5, 0.25, 0.125]
        sweep["count"] = np.array([1, 2, 3], dtype=np.uint64)
        for name in ("bandwidth", "stddev", "pwr"):
            sweep[name] = [0.0, 0.0, 0.0]
    result = load(path)
    wave = result["nodes"]["/dev9/scopes/0/wave"]["chunks"][0]
    assert wave["timestamp"] == 1234 and wave["sampleformat"] == 2
    np.testing.assert_allclose(wave["wave"], np.linspace(0, 1, 8, dtype=np.float32))
    sweep = result["nodes"]["/dev9/sweep"]["chunks"][0]
    assert sweep["timestamp"] == 4321 and sweep["samplecount"] == 3
    assert sweep["signals"]["grid"] == [1, 2, 3] and sweep["signals"]["value"] == [0.5, 0.25, 0.125]
    assert sweep["signals"]["count"] == [1, 2, 3]


def test_writer_files_load_back_with_their_values(tmp_path):
    save("hdf5", "hdf5-groups", tmp_path, base="daq", device="KT5LI")
    result = load(tmp_path / "daq_000" / "daq_00000.h5", device="dev3")
    assert result["loads"] == [["/dev3/a", "/dev3/b"]]
    a = result["nodes"]["/dev3/a"]["chunks"]
    assert [c["values"] for c in a] == [[5, 5.5, 6], [9, 9.5, 10]]
    assert [c["timestamps"] for c in a] == [[500, 501, 502], [900, 901, 902]]
    assert [c["name"] for c in a] == ["loaded chunk 5", "loaded chunk 9"]
    assert result["nodes"]["/dev3/a"]["timebase"] == pytest.approx(1 / 60e6, rel=1e-5)


@pytest.mark.parametrize("make, error", [
    (lambda f: f.attrs.__setitem__("module", "sweep"), "Loading data from different module."),
    (lambda f: f.attrs.__setitem__("Kestro HDF5 Version", "2.0"),
     "Loading supported only for KestroHDF5Version 0.000000 to 1.990000"),
    (lambda f: f.attrs.__setitem__("Kestro HDF5 Version", "-1"),
     "Loading supported only for KestroHDF5Version 0.000000 to 1.990000"),
    (lambda f: f.attrs.__setitem__("devicetype", "VRXLI"), "Loading only allowed for same device families"),
    (lambda f: node_group(f, "/000/dev1/scopes/0/wave", "qvScopeWave").create_dataset(
        "wave", data=np.zeros(4, np.int16)), None),
    (lambda f: f.create_dataset("/000/dev1/x", data=[1.0]), "Cannot load file, found data outside of nodes."),
    (lambda f: f.create_dataset("/stray", data=[1.0]), "Cannot load file, found data outside of nodes."),
    (lambda f: node_group(f, "/000/dev1/demods/0/sample", "CoreDemodSample"), "Unknown node type. Cannot load file."),
])
def test_loader_failures(tmp_path, make, error):
    path = tmp_path / "bad.h5"
    with make_file(path) as f:
        make(f)
    if error is None:
        # A scope of integer samples: every header dataset is there but the wave is no float.
        with h5py.File(path, "a") as f:
            scope = f["/000/dev1/scopes/0/wave"]
            for name, dtype, size in (("timestamp", "u8", 1), ("firstsampletimestamp", "u8", 1),
                                      ("triggertimestamp", "u8", 1), ("dt", "f8", 1), ("enabledchannels", "u4", 1),
                                      ("channelenable", "u1", 4), ("channelinput", "u1", 4),
                                      ("triggerenable", "u1", 1), ("triggerinput", "u1", 1),
                                      ("channelbwlimit", "u1", 4), ("channelmath", "u1", 4),
                                      ("channelscaling", "f4", 4), ("channeloffset", "f8", 4),
                                      ("sequencenumber", "u4", 1), ("segmentnumber", "u4", 1),
                                      ("totalsegments", "u4", 1), ("blocknumber", "u4", 1), ("totalsamples", "u8", 1),
                                      ("datatransfermode", "u1", 1), ("blockmarker", "u1", 1), ("flags", "u1", 1),
                                      ("sampleformat", "u1", 1), ("samplecount", "u4", 1),
                                      ("centerfrequency", "f8", 1)):
                scope[name] = np.zeros(size, dtype=dtype)
        error = "Loading only supported for float waves."
    load(path, expect_error=error)


@pytest.mark.parametrize("version", ["0", "1.0", "1.99", "text"])
def test_loader_accepts_versions_up_to_one_point_nine_nine(tmp_path, version):
    path = tmp_path / "v.h5"
    with make_file(path, version=version):
        pass
    assert load(path) == {"loads": [[]], "nodes": {}}


@pytest.mark.parametrize("entry", HDF5_SAVES, ids=[entry[0] for entry in HDF5_SAVES])
def test_files_keep_their_objects_layouts_attributes_and_values(tmp_path, entry):
    assert describe_save(*entry, tmp_path) == stored("hdf5", entry[0])


def test_appends_that_cross_chunk_boundaries_keep_every_value_in_order(tmp_path):
    # A first save of 40 sets chunks of 100; the later saves start inside a chunk and span many.
    for count, first in ((40, 0), (250, 40), (250000, 290)):
        save("hdf5", f"doubles:{count}:{first}", tmp_path)
    with open_file(tmp_path / "stream_000" / "stream_00000.h5") as f:
        group = f["/000/dev1/stream/value"]
        assert group["value"].chunks == (100,)
        np.testing.assert_array_equal(group["timestamp"][()], np.arange(250290))
        np.testing.assert_array_equal(group["value"][()], 0.5 * np.arange(250290))


def test_a_grid_larger_than_a_write_block_keeps_its_rows(tmp_path):
    rows, cols = 3, 30001
    save("hdf5", f"grid:{rows}:{cols}", tmp_path)
    i = np.arange(rows * cols).reshape(rows, cols)
    with open_file(tmp_path / "stream_000" / "stream_00000.h5") as f:
        group = f["/000/dev1234/demods/3/sample"]
        for name, values in {"x": i, "y": -i, "frequency": 1000 + i, "auxin1": 20 + i, "timestamp": 100 + i}.items():
            assert group[name].shape == (rows, cols) and group[name].chunks is None
            np.testing.assert_array_equal(group[name][()], values)


# ---- loader, files prepared by someone else ---------------------------------------------------

def load_measured(path):
    """Loads in a child of its own: its exit code, its message and its peak memory."""
    return run_measured(["hdf5load", path, "--devicetype", "KT5LI"], path.parent, timeout=60)


def self_link(f):
    group = f.create_group("/000/dev1/demods")
    group["loop"] = group


def deep_groups(f):
    f.create_group("/000/" + "/".join(f"g{k}" for k in range(40)))


def soft_link(f):
    f.create_group("/000/dev1")
    f["/000/dev1/again"] = h5py.SoftLink("/000")


def declared_doubles(f):
    group = node_group(f, "/000/dev1/x", "CoreDouble")
    group.create_dataset("value", shape=(2_000_000_000,), dtype="f8")
    group["timestamp"] = np.zeros(1, np.uint64)


def long_sweep(f):
    group = node_group(f, "/000/dev1/sweep", "CoreSweeperWave")
    header = np.zeros(1, dtype=[("samplecount", "<u8"), ("flags", "u1"), ("sampleformat", "u1"),
                                ("sweepmode", "u1"), ("bandwidthmode", "u1")])
    header["samplecount"] = 2**40
    group["sweeperheader"] = header
    group["timestamp"] = np.zeros(1, np.uint64)
    for name in ("grid", "bandwidth", "value", "stddev", "pwr"):
        group[name] = np.zeros(3)
    group["count"] = np.zeros(3, np.uint64)


@pytest.mark.parametrize("make, message", [
    (self_link, "the group /000/dev1/demods/loop is the group /000/dev1/demods again."),
    (deep_groups, "its groups nest deeper than 32 levels at /000/g0/g1/g2/g3/g4/g5/g6/g7/g8/g9/g10/g11/g12/g13/g14/"
                  "g15/g16/g17/g18/g19/g20/g21/g22/g23/g24/g25/g26/g27/g28/g29/g30/g31."),
    (soft_link, "/000/dev1/again is a soft link; only groups and datasets of the file load."),
    (declared_doubles, "the dataset /000/dev1/x/value claims 2000000000 elements of 8 bytes; the file holds 0 bytes"
                       " of it."),
    (long_sweep, "the sweep /000/dev1/sweep counts 1099511627776 samples; its longest signal holds 3."),
], ids=["self-link", "deep", "soft-link", "declared-doubles", "long-sweep"])
def test_the_loader_refuses_what_the_file_does_not_hold_in_bounded_memory(tmp_path, make, message):
    path = tmp_path / "crafted.h5"
    with make_file(path) as f:
        make(f)
    assert path.stat().st_size < 1 << 20
    run = load_measured(path)
    assert run.returncode == 1, run.stdout
    assert run.stderr.strip() == f"error: Cannot load file '{path}': {message}"
    assert run.peak_rss < 100 << 20


# ---- loader: one budget, counted in what the process holds ------------------------------------

def test_a_dataset_that_another_link_reaches_again_is_refused(tmp_path):
    # One 16 MB value/timestamp pair hard-linked into 100 node groups would be read 100 times.
    path = tmp_path / "links.h5"
    with make_file(path) as f:
        first = node_group(f, "/000/dev1/x0", "CoreDouble")
        first["value"] = np.arange(1 << 20, dtype=np.float64)
        first["timestamp"] = np.arange(1 << 20, dtype=np.uint64)
        for k in range(1, 101):
            group = node_group(f, f"/000/dev1/x{k}", "CoreDouble")
            group["value"] = first["value"]
            group["timestamp"] = first["timestamp"]
    assert path.stat().st_size < 20 << 20
    run = load_measured(path)
    assert run.returncode == 1, run.stdout[:200]
    assert run.stderr.strip() == (f"error: Cannot load file '{path}': the dataset /000/dev1/x1/value is the dataset "
                                  "/000/dev1/x0/value again.")
    assert run.peak_rss < 200 << 20


def test_a_value_in_one_huge_compressed_chunk_is_refused_before_the_library_inflates_it(tmp_path):
    # One value, stored in a gzip chunk of 400 million doubles: the library inflates a chunk whole.
    path = tmp_path / "chunk.h5"
    elements = 400 << 20
    with make_file(path) as f:
        group = node_group(f, "/000/dev1/x", "CoreDouble")
        value = group.create_dataset("value", shape=(1,), maxshape=(None,), chunks=(elements,), dtype="f8",
                                     compression="gzip")
        value.id.write_direct_chunk((0,), deflated(b"", bytes(1 << 20), elements * 8 >> 20))
        group["timestamp"] = np.zeros(1, np.uint64)
    assert path.stat().st_size < 20 << 20
    run = load_measured(path)
    assert run.returncode == 1, run.stdout[:200]
    message = re.fullmatch(f"error: Cannot load file '{re.escape(str(path))}': a chunk of the dataset /000/dev1/x/value "
                           r"would bring what the load holds to (\d+) bytes; a load holds at most 2147483648 bytes "
                           r"\(2 GiB\)\.", run.stderr.strip())
    assert message and int(message[1]) > elements * 8, run.stderr
    assert run.peak_rss < 100 << 20


def compressed_doubles(group, name, count, dtype):
    """`count` zeros in compressed chunks of 1 Mi elements: a few kilobytes a chunk."""
    chunk = 1 << 20
    dataset = group.create_dataset(name, shape=(count,), chunks=(chunk,), dtype=dtype, compression="gzip")
    packed = deflated(b"", bytes(1 << 20), chunk * 8 >> 20)
    for start in range(0, count, chunk):
        dataset.id.write_direct_chunk((start,), packed)


@pytest.mark.parametrize("nodes, samples", [(1, 56 << 20), (12, 9 << 20)], ids=["one-node", "twelve-nodes"])
def test_the_loader_holds_what_its_budget_counts(tmp_path, nodes, samples):
    # Files of a few megabytes whose samples take some 1.9 GB, just within the budget. The process
    # holds each node's samples once, and their values and stamps while it makes them: no more
    # than the budget lets it, and as much as the samples need, so that a file that fits loads.
    path = tmp_path / "large.h5"
    with make_file(path) as f:
        for k in range(nodes):
            group = node_group(f, f"/000/dev1/x{k}", "CoreDouble")
            compressed_doubles(group, "value", samples, "f8")
            compressed_doubles(group, "timestamp", samples, "u8")
    assert path.stat().st_size < 10 << 20
    small = tmp_path / "small.h5"
    with make_file(small) as f:
        double_group(f, "/000/dev1/x", [0.5], [1])
    baseline = run_measured(["hdf5load", small, "--devicetype", "KT5LI", "--counts", 1], tmp_path).peak_rss
    run = run_measured(["hdf5load", path, "--devicetype", "KT5LI", "--counts", 1], tmp_path, timeout=120)
    assert run.returncode == 0, run.stderr
    assert json.loads(run.stdout)["nodes"] == {f"/dev9/x{k}": {"chunks": 1, "samples": samples} for k in range(nodes)}
    needed = 16 * samples * (nodes + 1)
    assert needed * 0.95 < run.peak_rss - baseline < (2 << 30), (run.peak_rss, baseline, needed)


def test_loader_messages_name_the_file_and_carry_no_library_stack(tmp_path):
    missing = tmp_path / "missing.h5"
    text = tmp_path / "text.h5"
    text.write_text("not an HDF5 file")
    no_value = tmp_path / "no_value.h5"
    with make_file(no_value) as f:
        node_group(f, "/000/dev1/x", "CoreDouble")["timestamp"] = np.zeros(1, np.uint64)
    for path, what in ((missing, "there is no such file."), (text, "it is no HDF5 file, or a damaged one."),
                       (no_value, "cannot open dataset '/000/dev1/x/value'.")):
        load(path, expect_error=what)
