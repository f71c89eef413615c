"""Saves that fail part-way, here because the process may write no more than a few megabytes (as
`ulimit -f` sets it): each reports the failure, leaves no file under the name it was writing,
and the process ends normally."""

import pytest

from tests.python.save_fixture import run_measured, save

LIMIT = 10 << 20


def saved_files(folder):
    return sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file())


@pytest.mark.parametrize("fmt", ["hdf5", "csv", "mat"])
def test_a_save_beyond_the_file_size_limit_fails_and_leaves_nothing(tmp_path, fmt):
    run = run_measured([fmt, "loop:1000000", tmp_path], tmp_path, file_size=LIMIT)
    # An error the program reports, not a signal; not even at its exit, where the HDF5 library
    # closes what is left open.
    assert run.returncode == 1, run.stderr
    assert run.stderr.startswith("error: "), run.stderr
    assert saved_files(tmp_path) == []


def test_a_csv_save_that_fails_cuts_appended_files_back(tmp_path):
    save("csv", "loop:1000", tmp_path)
    before = {name: (tmp_path / name).read_bytes() for name in saved_files(tmp_path)}
    assert list(before) == ["stream_000/dev1_demods_0_sample_00000.csv", "stream_000/structure.xml"]
    run = run_measured(["csv", "loop:1000000", tmp_path], tmp_path, file_size=LIMIT)
    assert run.returncode == 1, run.stderr
    assert {name: (tmp_path / name).read_bytes() for name in saved_files(tmp_path)} == before


def test_an_hdf5_save_into_an_existing_file_keeps_the_earlier_saves_readable(tmp_path):
    # Only a file the save creates can be taken back whole; one that earlier saves made stays.
    h5py = pytest.importorskip("h5py")
    save("hdf5", "doubles:1000:0", tmp_path)
    run = run_measured(["hdf5", "loop:1000000", tmp_path], tmp_path, file_size=LIMIT)
    assert run.returncode == 1, run.stderr
    assert saved_files(tmp_path) == ["stream_000/stream_00000.h5"]
    with h5py.File(tmp_path / "stream_000" / "stream_00000.h5", "r") as f:
        assert f["/000/dev1/stream/value/value"].shape == (1000,)
