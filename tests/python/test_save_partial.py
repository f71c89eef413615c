"""Saves that fail part-way, here because the process may write no more than a few megabytes (as
`ulimit -f` sets it), or that cannot make their folder: each reports the failure, leaves no file
under the name it was writing, and the process ends normally. And saves of one name by two
processes at once, which never write into each other's file."""

import subprocess

import pytest

from tests.python.save_fixture import environment, fixture_program, run_measured, save

LIMIT = 10 << 20


def saved_files(folder):
    return sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file())


@pytest.mark.parametrize("fmt, tree, file", [
    ("hdf5", "loop:1000000", "stream_00000.h5"),
    ("csv", "loop:1000000", "dev1_demods_0_sample_00000.csv"),
    ("mat", "loop:1000000", "stream_00000.mat"),
    # 16 images of 200,000 big-endian floats.
    ("sxm", "grid:400:500", "dev1234_demods_3_sample_00000.sxm"),
])
def test_a_save_beyond_the_file_size_limit_fails_and_leaves_nothing(tmp_path, fmt, tree, file):
    run = run_measured([fmt, tree, tmp_path], tmp_path, file_size=LIMIT)
    # An error the program reports, not a signal; not even at its exit, where the HDF5 library
    # closes what is left open.
    assert run.returncode == 1, run.stderr
    # The file by the name it was to have, and why it failed.
    assert run.stderr.strip() == f"error: Could not write file '{tmp_path / 'stream_000' / file}': File too large."
    assert saved_files(tmp_path) == []


@pytest.mark.parametrize("fmt, tree", [("hdf5", "loop:1000"), ("csv", "loop:1000"), ("mat", "loop:1000"),
                                       ("sxm", "grid:4:5"), ("zview", "sweeper")])
def test_a_save_whose_folder_cannot_be_made_says_so_in_the_words_of_a_failed_save(tmp_path, fmt, tree):
    # The save's folder would lie below a file: a full disk or a folder without write access
    # fails the same step.
    below_a_file = tmp_path / "a file"
    below_a_file.write_text("")
    run = run_measured([fmt, tree, below_a_file], tmp_path)
    assert run.returncode == 1, run.stderr
    # The system's reason ends the one line.
    (line,) = run.stderr.strip().splitlines()
    assert line.startswith(f"error: Could not make folder '{below_a_file / 'stream_000'}': ") and \
        line.endswith("."), line
    assert saved_files(tmp_path) == ["a file"]


def test_a_zview_save_beyond_the_file_size_limit_fails_and_leaves_nothing(tmp_path):
    # The editable template, made by a first save, stays in the home folder; the limit falls
    # inside the data file of the sweep.
    save("zview", "sweeper", tmp_path)
    written = tmp_path / "stream_000" / "dev1_sweeper_sample_00000.txt"
    size = written.stat().st_size
    written.unlink()
    run = run_measured(["zview", "sweeper", tmp_path], tmp_path, file_size=size - 100)
    assert run.returncode == 1, run.stderr
    assert run.stderr.strip() == f"error: Could not write file '{written}': File too large."
    assert saved_files(tmp_path) == []


@pytest.mark.parametrize("command", [
    ["module", "demod3", "--fileformat", 1],
    # The writer's own pattern, as the save engine calls it: saves, then the structure file.
    ["csv", "demod3", "--saves", 2],
], ids=["module", "saves_then_structure"])
def test_a_csv_save_whose_structure_file_fails_keeps_no_data_file(tmp_path, command):
    # The data file takes some hundred bytes, its structure file more than the limit allows.
    fmt, tree, *options = command
    run = run_measured([fmt, tree, tmp_path, *options, "--base", "run"], tmp_path, file_size=1024)
    assert (run.returncode, run.stderr.strip()) == (
        1, f"error: Could not write file '{tmp_path / 'run_000' / 'structure.xml'}': File too large.")
    assert saved_files(tmp_path) == []
    run = run_measured([fmt, tree, tmp_path, *options, "--base", "run"], tmp_path)
    assert run.returncode == 0, run.stderr
    assert [name.split("/")[1] for name in saved_files(tmp_path)] == ["dev1234_demods_0_sample_00000.csv",
                                                                      "structure.xml"]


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


def test_two_processes_saving_one_name_leave_one_whole_save(tmp_path):
    # Two values of a few megabytes each, saved alone first for the bytes each save writes.
    trees = ["doubles:200000:0", "doubles:200000:1"]
    whole = []
    for k, tree in enumerate(trees):
        save("mat", tree, tmp_path / f"alone{k}")
        whole.append((tmp_path / f"alone{k}" / "stream_000" / "stream_00000.mat").read_bytes())
    folder = tmp_path / "shared"
    target = folder / "stream_000" / "stream_00000.mat"
    for _ in range(20):
        programs = [subprocess.Popen([fixture_program(), "mat", tree, str(folder)], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=environment(folder))
                    for tree in trees]
        outcomes = [program.communicate(timeout=60) + (program.returncode,) for program in programs]
        # Each reports success, or that the other's save holds the name; the name holds one of
        # them whole, never a mix or a part, and one that succeeded.
        for _, err, code in outcomes:
            assert code == 0 or "another save of this name put its file there" in err, outcomes
        assert target.read_bytes() in whole
        assert outcomes[whole.index(target.read_bytes())][2] == 0, outcomes
        assert [p.name for p in target.parent.iterdir()] == [target.name]
