"""Files of the save engine, fed by the producer program (no part of the library feeds it), read
back with h5py, scipy.io.loadmat, csv and xml.etree."""

import csv
import json
import subprocess
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import h5py
import numpy as np
import pytest
import scipy.io

from tests.python.built_programs import built_program


def producer():
    return built_program("vornak_save_engine_producer", "VORNAK_SAVE_ENGINE_PRODUCER")


def chunk_x(k, offset=0.0, samples=8):
    """x of the chunk handed over in step k (test::demodChunk)."""
    return k + np.arange(samples) / 8 + offset


def chunk_ts(k, samples=8):
    return 1000 * k + np.arange(samples)


@pytest.fixture(scope="module")
def saved(tmp_path_factory):
    folder = tmp_path_factory.mktemp("engine")
    done = subprocess.run([producer(), str(folder)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return folder / "session", json.loads(done.stdout)


def test_directories_follow_formats_filters_and_stops(saved):
    session, report = saved
    assert report["session"] == str(session)
    directories = [Path(step["directory"]).name for step in report["steps"]]
    assert directories == ["stream_000", "stream_000", "stream_001", "stream_002", "stream_003", "stream_003",
                           "stream_004"]
    assert all(step["savedbytes"] > 0 for step in report["steps"])
    assert sorted(p.name for p in session.iterdir()) == [f"stream_{n:03d}" for n in range(5)]


def test_hdf5_holds_the_handed_values(saved):
    session, _ = saved
    with h5py.File(session / "stream_000" / "stream_00000.h5", "r") as f:
        sample = f["000/dev1234/demods/0/sample"]
        np.testing.assert_array_equal(sample["x"][()], np.concatenate([chunk_x(0), chunk_x(1)]))
        np.testing.assert_array_equal(sample["timestamp"][()], np.concatenate([chunk_ts(0), chunk_ts(1)]))
        np.testing.assert_array_equal(sample["y"][()], -np.concatenate([np.arange(8), np.arange(8)]))
        assert "1" not in f["000/dev1234/demods"], "the filter holds demodulator 0 only"
    with h5py.File(session / "stream_004" / "stream_00000.h5", "r") as f:
        np.testing.assert_array_equal(f["000/dev1234/demods/1/sample/x"][()], chunk_x(6, 100.0))


def test_mat_holds_the_handed_values(saved):
    session, _ = saved
    m = scipy.io.loadmat(session / "stream_001" / "stream_00000.mat", squeeze_me=True, struct_as_record=False)
    np.testing.assert_array_equal(m["dev1234"].demods.sample.x, chunk_x(2))
    both = scipy.io.loadmat(session / "stream_002" / "stream_00000.mat", squeeze_me=True, struct_as_record=False)
    demods = both["dev1234"].demods
    np.testing.assert_array_equal(demods[0].sample.x, chunk_x(3))
    np.testing.assert_array_equal(demods[1].sample.x, chunk_x(3, 100.0))
    np.testing.assert_array_equal(demods[1].sample.timestamp, chunk_ts(3))


def test_csv_stop_closes_a_structure_file(saved):
    session, _ = saved
    folder = session / "stream_003"
    with open(folder / "dev1234_demods_0_sample_00000.csv", newline="") as f:
        rows = list(csv.DictReader(f, delimiter=";"))
    # The whole chunk of step 4, then the piece of step 5 before saving stopped at its fifth sample.
    assert [int(r["timestamp"]) for r in rows] == list(chunk_ts(4)) + list(chunk_ts(5, 4))
    np.testing.assert_array_equal([float(r["x"]) for r in rows], np.concatenate([chunk_x(4), chunk_x(5)[:4]]))
    assert [int(r["chunk"]) for r in rows] == [0] * 8 + [1] * 4
    root = ElementTree.parse(folder / "structure.xml").getroot()
    nodes = {node.get("key"): node for node in root.iter("node")}
    assert set(nodes) == {"/dev1234/demods/0/sample", "/dev1234/demods/1/sample"}
    assert nodes["/dev1234/demods/0/sample"].find("chunk_size").text == "8 4"
