"""Files a module writes when its "save/save" is set to 1, read by independent readers: the
fixture program runs a module whose results are a named tree and saves through its parameters."""

import time

import numpy as np
import pytest

import vornak.core as core

from tests.python.daq_fixture import SAMPLE, modules_emulator, server  # noqa: F401 (fixtures)
from tests.python.raised_calls import raised_until_zero
from tests.python.save_fixture import save
from tests.python.test_save_mat import DEMOD3, HEADER, check_demod, load

pd = pytest.importorskip("pandas")

DEMOD_X = SAMPLE + ".x"


def test_module_saves_csv_that_pandas_reads_into_a_new_directory_each_time(tmp_path):
    from tests.python.test_save_files import check_demod_frame, read_csv

    save("module", "demod3", tmp_path, fileformat=1, base="run")
    save("module", "demod3", tmp_path, fileformat=1, base="run")
    for directory in ("run_000", "run_001"):
        frame = read_csv(tmp_path / directory / "dev1234_demods_0_sample_00000.csv")
        check_demod_frame(frame, DEMOD3)
        assert (tmp_path / directory / "structure.xml").read_bytes().startswith(b'<?xml version="1.0"')


def test_module_saves_mat_that_scipy_loads(tmp_path):
    save("module", "mat-demods", tmp_path, fileformat=0, base="run")
    path = tmp_path / "run_000" / "run_00000.mat"
    assert path.read_bytes()[:38] == HEADER
    demods = load(path)["dev1234"][0, 0]["demods"]
    assert demods.shape == (1, 2)
    check_demod(demods[0, 0]["sample"], DEMOD3)


@pytest.mark.parametrize("fileformat, tree, name", [
    (2, "sweeper", "ZPLOT2 ASCII"),
    (3, "sxm-grid", ":SCAN_PIXELS:"),
])
def test_module_saves_zview_and_sxm_files(tmp_path, fileformat, tree, name):
    save("module", tree, tmp_path, fileformat=fileformat, base="run")
    written = [p for p in (tmp_path / "run_000").iterdir() if p.is_file()]
    assert written
    assert any(name.encode() in p.read_bytes() for p in written)


def test_a_module_save_that_fails_is_raised_once_by_a_later_call(server, tmp_path):
    blocker = tmp_path / "plain"
    blocker.write_text("a regular file")
    daq = finished_grid(server, blocker / "below")
    daq.set("save/save", 1)
    raised = raised_until_zero(daq, "save/save")
    assert len(raised) == 1, raised
    # The directory in plain quotes, as it is.
    assert raised[0].startswith(f"Could not create directory '{blocker / 'below'}'. "), raised[0]
    daq.clear()


def finished_grid(server, directory):
    daq = server.dataAcquisitionModule()
    daq.set("save/directory", str(directory))
    for path, value in {"device": "dev1234", "type": 0, "count": 1, "grid/cols": 100}.items():
        daq.set(path, value)
    daq.subscribe(DEMOD_X)
    daq.execute()
    deadline = time.monotonic() + 30
    while not daq.finished():
        assert time.monotonic() < deadline, "no grid was recorded"
        time.sleep(0.05)
    return daq


def test_a_save_after_a_read_took_the_results_writes_nothing_and_says_why(server, tmp_path):
    daq = finished_grid(server, tmp_path)
    assert daq.read(True)[DEMOD_X], "read, look"
    with pytest.raises(core.errors.CoreError) as raised:
        daq.save("afterread")
    assert str(raised.value) == (
        "No file was written: the dataAcquisitionModule module holds no results to save. A read hands the results "
        "over and keeps none: save before read(), or set save/saveonread to 1 so that every read saves what it "
        "returns.")
    assert raised_until_zero(daq, "save/save") == []
    assert not (tmp_path / "afterread_000").exists()
    daq.clear()


def test_a_zview_save_of_results_without_impedance_data_writes_nothing_and_the_next_call_says_why(server,
                                                                                                 tmp_path):
    daq = finished_grid(server, tmp_path)
    daq.set("save/fileformat", 2)
    daq.save("grids")
    assert raised_until_zero(daq, "save/save") == [
        "No file was written: a ZView file holds impedance samples or sweeps, and these results hold neither. "
        "Choose another save/fileformat (mat, csv, sxm or hdf5)."]
    assert not any(tmp_path.glob("grids_000/*"))
    daq.set("save/fileformat", 4)
    daq.save("grids")
    assert raised_until_zero(daq, "save/save") == []
    assert list(tmp_path.glob("grids_*/*.h5"))
    daq.clear()


# A grid of two demodulators' signals: each signal's name, its demodulator and its signal.
TWO_DEMODULATORS = {SAMPLE + ".x": (0, "x"), "/dev1234/demods/1/sample.y": (1, "y")}


def saved_grids(directory, fileformat):
    """The grids a save wrote, read by a reader of the format: per signal name, a list of
    (time stamps, values) pairs, each of shape (rows, columns)."""
    import h5py
    import scipy.io

    grids = {name: [] for name in TWO_DEMODULATORS}
    if fileformat == "hdf5":
        (path,) = directory.glob("*.h5")
        with h5py.File(path, "r") as f:
            for grid in sorted(f):
                for name in grids:
                    node = f[grid][name.lstrip("/")]
                    grids[name].append((node["timestamp"][()], node["value"][()]))
    elif fileformat == "mat":
        (path,) = directory.glob("*.mat")
        demods = scipy.io.loadmat(path)["dev1234"][0, 0]["demods"]
        for name, (demod, signal) in TWO_DEMODULATORS.items():
            for grid in demods[0, demod]["sample_" + signal][0]:
                grids[name].append((grid[0, 0]["timestamp"], grid[0, 0]["value"]))
    else:
        for name, (demod, signal) in TWO_DEMODULATORS.items():
            frame = pd.read_csv(directory / f"dev1234_demods_{demod}_sample_{signal}_00000.csv", sep=";")
            for _, rows in frame.groupby("chunk", sort=True):
                grids[name].append((rows["timestamp"].to_numpy().reshape(2, -1),
                                    rows["value"].to_numpy().reshape(2, -1)))
    return grids


@pytest.mark.parametrize("fileformat", ["hdf5", "mat", "csv"])
def test_a_grid_of_two_demodulators_saves_every_grid_of_every_signal(server, tmp_path, fileformat):
    from tests.python.daq_fixture import expected

    daq = server.dataAcquisitionModule()
    daq.set("save/directory", str(tmp_path))
    daq.set("save/fileformat", fileformat)
    for path, value in {"device": "dev1234", "type": 0, "count": 3, "grid/cols": 50, "grid/rows": 2}.items():
        daq.set(path, value)
    for name in TWO_DEMODULATORS:
        daq.subscribe(name)
    daq.execute()
    deadline = time.monotonic() + 60
    while not daq.finished():
        assert time.monotonic() < deadline, "the grids were not recorded"
        time.sleep(0.05)
    assert daq.progress()[0] == 1.0
    daq.save("two")
    assert raised_until_zero(daq, "save/save") == []
    grids = saved_grids(tmp_path / "two_000", fileformat)
    for name, (demod, signal) in TWO_DEMODULATORS.items():
        assert len(grids[name]) == 3, (name, len(grids[name]))
        for stamps, values in grids[name]:
            assert values.shape == (2, 50)
            # Exact grids hold the samples: CSV keeps six significant digits.
            want = expected(demod, signal, np.asarray(stamps, dtype=np.uint64))
            np.testing.assert_allclose(values, want, rtol=1e-5, atol=1e-6 if fileformat == "csv" else 0)
    # A read hands over as many grids of each signal.
    result = daq.read(True)
    assert {name: len(result[name]) for name in TWO_DEMODULATORS} == {name: 3 for name in TWO_DEMODULATORS}
    daq.clear()
