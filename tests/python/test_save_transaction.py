"""How a save of every writer shares its folder: with the user's files, with a save of another
process (also one in another PID namespace), with a save of the same name at the same time, and
with names as long as the file system holds. The fixture program saves; independent readers
(pandas, scipy, h5py, plain bytes) judge the files."""

import ctypes
import json
import os
import re
import resource
import shutil
import struct
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import h5py
import numpy as np
import pytest
import scipy.io

from tests.python.daq_fixture import modules_emulator, server  # noqa: F401 (fixtures)
from tests.python.save_fixture import environment, fixture_program, run_measured, save

pd = pytest.importorskip("pandas")

TEMPORARY = re.compile(r"\.vornak-[0-9a-f]{16}\.part$")

WRITERS = [("csv", "demod3"), ("zview", "impedance"), ("sxm", "sxm-grid"), ("mat", "demod3"), ("hdf5", "hdf5-daq")]


def temporaries(folder):
    return sorted(p.name for p in Path(folder).rglob("*") if TEMPORARY.search(p.name))


# ---- only its own files -----------------------------------------------------------------------

# Named as other programs, or earlier versions of this one, name temporary files: "<x>.<digits>.
# <digits>.part" with numbers of processes that run or do not.
USER_FILES = ["thesis.2024.05.part", "data.csv.99999.1.part", "scan.mat.4194300.2.part", "run.12.3.part",
              "notes.part", "stream_00000.mat.1.1.part"]


@pytest.mark.parametrize("fmt, tree", WRITERS, ids=[w[0] for w in WRITERS])
def test_user_files_named_like_temporary_files_survive_every_writers_save(tmp_path, fmt, tree):
    folder = tmp_path / "stream_000"
    folder.mkdir()
    for name in USER_FILES:
        (folder / name).write_text("the user's own")
    save(fmt, tree, tmp_path)
    for name in USER_FILES:
        assert (folder / name).read_text() == "the user's own", name
    assert temporaries(tmp_path) == []


def free_pid_here(start):
    """The first number from `start` on that no process of this PID namespace has."""
    pid = start
    while Path(f"/proc/{pid}").exists():
        pid += 1
    return pid


def test_a_save_in_another_pid_namespace_keeps_its_temporary_file_while_a_save_here_sweeps_the_folder(tmp_path):
    if shutil.which("unshare") is None:
        pytest.skip("no unshare")
    folder = tmp_path / "stream_000"
    folder.mkdir()
    held, go = folder / "held.txt", tmp_path / "go"
    # The held save runs under a process number that no process here has: a sweep that judged
    # temporary files by the number in their name took it for one of a process that ended.
    script = ('while :; do p=$(sh -c \'echo $$\'); [ "$p" -ge $(($3 - 1)) ] && break; done; '
              '"$0" hold "$1" "$2"')
    wanted = 2
    for _ in range(5):
        wanted = free_pid_here(wanted)
        program = subprocess.Popen(["unshare", "-p", "-f", "--mount-proc", "sh", "-c", script, fixture_program(),
                                    str(held), str(go), str(wanted)],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   env=environment(tmp_path))
        line = program.stdout.readline().split()
        if not line:
            _, err = program.communicate(timeout=60)
            pytest.skip(f"no second PID namespace here: {err.strip()}")
        pid = int(line[1])
        if not Path(f"/proc/{pid}").exists():
            break
        program.kill()
        program.communicate()
        wanted = pid + 1
    else:
        pytest.skip("found no process number free here for the other namespace's save")
    try:
        assert len(temporaries(folder)) == 1
        report = save("mat", "demod3", tmp_path)
        assert report["result"] == 1
        assert len(temporaries(folder)) == 1
    finally:
        go.touch()
        out, err = program.communicate(timeout=60)
    assert program.returncode == 0, err
    assert held.read_text() == "a line of the held save\n" * 2000
    assert scipy.io.loadmat(folder / "stream_00000.mat")["dev1234"].shape == (1, 1)
    assert temporaries(tmp_path) == []


def test_sweeping_the_folders_of_many_saves_keeps_the_process_memory_flat(tmp_path):
    few = run_measured(["sweeps", 1000, tmp_path], tmp_path)
    many = run_measured(["sweeps", 300000, tmp_path], tmp_path)
    assert few.returncode == 0 and many.returncode == 0, many.stderr
    # A record of every folder would hold some 50 MB here.
    assert many.peak_rss - few.peak_rss < 8 << 20


def test_a_save_of_thousands_of_files_keeps_to_a_small_limit_of_open_files(tmp_path):
    # A save holds a lock on one temporary file per folder, not on each.
    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))

    done = subprocess.run([fixture_program(), "csv", "nodes:1500", str(tmp_path)], capture_output=True, text=True,
                          timeout=300, env=environment(tmp_path), preexec_fn=limit)
    assert done.returncode == 0, done.stderr
    assert len(list((tmp_path / "stream_000").glob("dev1_nodes_*_value_00000.csv"))) == 1500
    assert temporaries(tmp_path) == []


# ---- every name the file system holds ----------------------------------------------------------

def padded_names(length):
    """For each writer whose file names come from node paths: the padding that makes the name of
    its data file `length` characters long, the tree, and that name."""
    out = {}
    for fmt, tree, stem, tail in [("csv", "demod3", "dev1234_{}_demods_0_sample", "_00000.csv"),
                                  ("zview", "impedance", "dev1_{}_imps_0_sample", "_00000.txt"),
                                  ("sxm", "sxm-grid", "dev1234_{}_demods_3_sample", "_00000.sxm")]:
        pad = length - len(stem.format("") + tail)
        out[fmt] = (f"padded:{pad}:{tree}", stem.format("a" * pad) + tail)
    return out


def check_file(fmt, path):
    if fmt == "mat":
        assert scipy.io.loadmat(path)["dev1234"].shape == (1, 1)
    elif fmt == "hdf5":
        with h5py.File(path, "r") as f:
            assert list(f) == ["000"]
    elif fmt == "csv":
        assert len(pd.read_csv(path, sep=";", skipinitialspace=True)) == 3
    elif fmt == "zview":
        assert path.read_text().startswith("ZPLOT2 ASCII")
    else:
        assert b":SCAN_PIXELS:" in path.read_bytes()


@pytest.mark.parametrize("length", [240, 241, 248, 255])
def test_every_writer_saves_file_names_of_up_to_255_characters(tmp_path, length):
    for fmt, tree, extension in [("mat", "demod3", ".mat"), ("hdf5", "hdf5-daq", ".h5")]:
        base = "b" * (length - len("_00000") - len(extension))
        save(fmt, tree, tmp_path / fmt, base=base)
        check_file(fmt, tmp_path / fmt / f"{base}_000" / f"{base}_00000{extension}")
    for fmt, (tree, name) in padded_names(length).items():
        assert len(name) == length
        save(fmt, tree, tmp_path / fmt)
        check_file(fmt, tmp_path / fmt / "stream_000" / name)
    assert temporaries(tmp_path) == []


@pytest.mark.parametrize("fileformat, tree", [(0, "demod3"), (1, "chunked"), (2, "impedance"), (3, "sxm-grid"),
                                              (4, "hdf5-daq")])
def test_a_module_saves_under_a_name_that_makes_file_names_of_up_to_255_characters(tmp_path, fileformat, tree):
    # A module's file name becomes the folder's and, for MAT and HDF5, the file's: 238
    # characters make "<name>_00000.mat" 248.
    name = "m" * 238
    save("module", tree, tmp_path, fileformat=fileformat, base=name)
    written = [p for p in (tmp_path / f"{name}_000").iterdir() if p.is_file()]
    assert written
    if fileformat == 0:
        check_file("mat", tmp_path / f"{name}_000" / f"{name}_00000.mat")
    elif fileformat == 4:
        check_file("hdf5", tmp_path / f"{name}_000" / f"{name}_00000.h5")
    assert temporaries(tmp_path) == []


def test_a_module_saves_through_python_under_a_name_of_238_characters(server, tmp_path):
    from tests.python.raised_calls import raised_until_zero
    from tests.python.test_save_module import finished_grid

    daq = finished_grid(server, tmp_path)
    daq.set("save/fileformat", "mat")
    name = "m" * 238
    daq.save(name)
    assert raised_until_zero(daq, "save/save") == []
    check_file("mat", tmp_path / f"{name}_000" / f"{name}_00000.mat")
    assert temporaries(tmp_path) == []
    daq.clear()


def test_a_csv_node_whose_path_makes_a_name_longer_than_the_file_system_holds_is_found_through_the_structure_file(
        tmp_path):
    from tests.python.test_save_files import DEMOD_COLUMNS, read_csv

    save("csv", "padded:300:chunked", tmp_path)
    folder = tmp_path / "stream_000"
    root = ET.parse(folder / "structure.xml").getroot()
    key = "/dev1234/" + "a" * 300 + "/demods/0/sample"
    nodes = [node for node in root.iter("node") if node.get("key") == key]
    assert len(nodes) == 1
    files = nodes[0].find("files").text.split()
    headers = nodes[0].find("header_files").text.split()
    assert len(files) == 1 and len(headers) == 1
    assert all(len(name.encode()) <= 255 and (folder / name).is_file() for name in files + headers)
    frame = read_csv(folder / files[0])
    assert list(frame.columns) == DEMOD_COLUMNS
    assert len(frame) == sum(int(n) for n in nodes[0].find("chunk_size").text.split())
    assert len(pd.read_csv(folder / headers[0], sep=";", skipinitialspace=True)) == int(
        nodes[0].find("chunk_count").text)


# ---- two saves of one name -------------------------------------------------------------------

# Two trees of one node path that differ in size, so that a file tells which save it holds.
RACES = {
    "mat": ("loop:20000", "loop:30000", {}),
    "csv": ("loop:20000", "loop:30000", {"overwrite": 1}),
    "zview": ("impedance:3000", "impedance:5000", {}),
    "sxm": ("grid:40:50", "grid:60:50", {}),
    "hdf5": ("loop:20000", "loop:30000", {}),
}


def sizes(tree):
    numbers = [int(n) for n in tree.split(":")[1:]]
    return numbers[0] * (numbers[1] if len(numbers) > 1 else 1)


def saves_held(fmt, folder):
    """The saves the folder holds, by their sample counts; each whole, else an assertion fails."""
    names = sorted(p.name for p in folder.iterdir())
    if fmt == "mat":
        assert names == ["race_00000.mat"]
        sample = scipy.io.loadmat(folder / names[0])["dev1"][0, 0]["demods"][0, 0]["sample"][0, 0]
        x = sample["x"].ravel()
        assert (x == np.arange(len(x))).all()
        return [len(x)]
    if fmt == "csv":
        assert names == ["dev1_demods_0_sample_00000.csv", "structure.xml"]
        frame = pd.read_csv(folder / names[0], sep=";", skipinitialspace=True)
        assert (frame["x"].to_numpy() == np.arange(len(frame))).all()
        node = ET.parse(folder / "structure.xml").getroot().find(".//node")
        # The structure file describes the data beside it.
        assert node.find("chunk_size").text.split() == [str(len(frame))]
        return [len(frame)]
    if fmt == "zview":
        assert names == ["dev1_imps_0_sample_00000.txt"]
        lines = (folder / names[0]).read_text().split("End Comments")[1].strip().splitlines()
        frequencies = [float(line.split("\t")[0]) for line in lines]
        assert frequencies == [1000.0 + i for i in range(len(lines))]
        return [len(lines)]
    if fmt == "sxm":
        assert names == ["dev1234_demods_3_sample_00000.sxm"]
        data = (folder / names[0]).read_bytes()
        header = data[:data.index(b":SCANIT_END:")].decode()
        cols, rows = (int(v) for v in header.split(":SCAN_PIXELS:")[1].split()[:2])
        return [cols * rows]
    assert names == ["race_00000.h5"]
    with h5py.File(folder / names[0], "r") as f:
        x = f["/000/dev1/demods/0/sample/x"][()]
        timestamps = f["/000/dev1/demods/0/sample/timestamp"][()]
    assert len(timestamps) == len(x)
    # Saves appended one after the other, each whole: runs that count from 0.
    starts = list(np.flatnonzero(x == 0)) + [len(x)]
    runs = [int(b - a) for a, b in zip(starts, starts[1:])]
    assert starts[0] == 0 and (x == np.concatenate([np.arange(n) for n in runs])).all()
    return runs


LEARNED = ("another save of this name put its file there", "another writer holds the file")

IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE = 0x40, 0x80, 0x100


class FolderEvents:
    """What happens to the names of watched folders, in the order it happens (inotify): files
    made, and files renamed from one name to another."""

    def __init__(self):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        assert self.fd >= 0, ctypes.get_errno()
        self.folders = {}
        self.events = []

    def watch(self, folder):
        folder.mkdir(parents=True, exist_ok=True)
        wd = self.libc.inotify_add_watch(self.fd, os.fsencode(folder), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO)
        assert wd >= 0, ctypes.get_errno()
        self.folders[wd] = folder

    def of(self, folder):
        """The events of `folder` so far: (mask, cookie, name)."""
        while True:
            try:
                data = os.read(self.fd, 1 << 20)
            except BlockingIOError:
                break
            position = 0
            while position < len(data):
                wd, mask, cookie, length = struct.unpack_from("iIII", data, position)
                name = data[position + 16:position + 16 + length].rstrip(b"\0").decode()
                self.events.append((self.folders.get(wd), mask, cookie, name))
                position += 16 + length
        return [(mask, cookie, name) for where, mask, cookie, name in self.events if where == folder]

    def close(self):
        os.close(self.fd)


def commits(events):
    """The commits that renamed files into the folder, in order: each a list of (temporary name,
    position of its making, position of its rename). A commit renames its files one after the
    other; the next commit begins where a name is given a second time."""
    made = {name: i for i, (mask, _, name) in enumerate(events) if mask & IN_CREATE}
    sources = {cookie: name for mask, cookie, name in events if mask & IN_MOVED_FROM}
    groups = []
    for i, (mask, cookie, name) in enumerate(events):
        if mask & IN_MOVED_TO:
            if not groups or name in {final for final, _ in groups[-1]}:
                groups.append([])
            groups[-1].append((name, (sources[cookie], made.get(sources[cookie], -1), i)))
    return [[move for _, move in group] for group in groups]


def judge_round(fmt, folder, outcomes, counts, events):
    """Each file holds whole saves only, and each save that the file does not hold learned it: a
    save was either told, or replaced by a save that made its files only after this one had put
    its own in place."""
    held = saves_held(fmt, folder)
    assert all(n in counts for n in held), (held, counts)
    if fmt != "hdf5":
        assert len(held) == 1
    for k, outcome in enumerate(outcomes):
        if not outcome["ok"]:
            assert any(text in outcome["error"] for text in LEARNED), outcome["error"]
            assert counts[k] not in held
    done = commits(events)
    assert 1 <= len(done) <= 2, done
    if len(done) == 2:
        assert all(outcome["ok"] for outcome in outcomes), outcomes
        first_renamed = max(renamed for _, _, renamed in done[0])
        second_made = min(made for _, made, _ in done[1])
        assert second_made > first_renamed, done


def race_options(options):
    return [argument for name, value in options.items() for argument in ("--" + name, str(value))]


@pytest.mark.parametrize("fmt", RACES)
def test_two_threads_saving_one_name_leave_whole_saves_and_tell_each_save_what_became_of_it(tmp_path, fmt):
    tree_a, tree_b, options = RACES[fmt]
    events = FolderEvents()
    try:
        for r in range(100):
            events.watch(tmp_path / f"race_{r:03d}")
        command = [fixture_program(), "race", fmt, tree_a, tree_b, str(tmp_path), "--rounds", "100", "--base", "race",
                   *race_options(options)]
        done = subprocess.run(command, capture_output=True, text=True, timeout=600, env=environment(tmp_path))
        assert done.returncode == 0, done.stderr
        rounds = json.loads(done.stdout)["rounds"]
        assert len(rounds) == 100
        for r, outcomes in enumerate(rounds):
            folder = tmp_path / f"race_{r:03d}"
            judge_round(fmt, folder, outcomes, [sizes(tree_a), sizes(tree_b)], events.of(folder))
    finally:
        events.close()
    assert temporaries(tmp_path) == []


@pytest.mark.parametrize("fmt", RACES)
def test_two_processes_saving_one_name_leave_whole_saves_and_tell_each_save_what_became_of_it(tmp_path, fmt):
    tree_a, tree_b, options = RACES[fmt]
    events = FolderEvents()
    try:
        for r in range(100):
            folder = tmp_path / f"race_{r:03d}"
            events.watch(folder)
            programs = [subprocess.Popen([fixture_program(), fmt, tree, str(tmp_path), "--base", "race",
                                          "--dir-counter", str(r), *race_options(options)],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                         env=environment(tmp_path))
                        for tree in (tree_a, tree_b)]
            outcomes = []
            for program in programs:
                out, err = program.communicate(timeout=120)
                outcomes.append({"ok": True} if program.returncode == 0 else {"ok": False, "error": err})
            judge_round(fmt, folder, outcomes, [sizes(tree_a), sizes(tree_b)], events.of(folder))
    finally:
        events.close()
    assert temporaries(tmp_path) == []


def test_a_save_into_an_hdf5_file_that_another_writer_holds_says_so(tmp_path):
    save("hdf5", "doubles:10:0", tmp_path, autosave=1)
    path = tmp_path / "stream_000" / "stream_00000.h5"
    with h5py.File(path, "r+"):
        command = [fixture_program(), "hdf5", "doubles:10:10", str(tmp_path), "--autosave", "1"]
        done = subprocess.run(command, capture_output=True, text=True, timeout=120, env=environment(tmp_path))
    assert done.returncode == 1
    assert done.stderr.strip() == f"error: Could not write file '{path}': another writer holds the file."
    save("hdf5", "doubles:10:10", tmp_path, autosave=1)
    with h5py.File(path, "r") as f:
        assert f["/000/dev1/stream/value/value"][()].tolist() == [0.5 * k for k in range(20)]
