"""A save whose writer takes longer than the end of a module waits for a writer that stands still:
clear() right after a CSV save of a grid of 4,000,000 columns waits while the writer gets on with
it, raises nothing, and leaves every file of the save complete.

The writer is slowed from outside, without a hook in the library: the interpreter that saves is
stopped and continued in turns by this one (as a scheduler of a busy machine would hold it back),
so that its writer gets only a small share of a processor for the first seconds of the save. The
share is kept by the processor time the interpreter has taken, not by how long it was let run: on
a busy machine this process may be late to stop it again. It is kept by the bytes the save has
written too: a fast machine's writer gets through much of the grid in its share."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest

from tests.python.conftest import Emulator
from tests.python.processor_time import processor_seconds

pd = pytest.importorskip("pandas")

ROOT = Path(__file__).resolve().parents[2]
COLUMNS = 4_000_000
SIGNAL = "/dev1234/demods/0/sample.x"
# How long the end of a module waits for a writer that shows no progress: the save must outlast it.
STALL = 9.0
# The saving interpreter gets at most a tenth of a processor for the first HELD seconds of the
# save, in runs of RUN seconds, and writes at most HELD_BYTES meanwhile, in step with the hold's
# time: the save writes more than 20 bytes a column (a row of chunk, time stamp and value), three
# times as many, so it is still writing when the hold ends however fast the machine.
SHARE, RUN, STOPPED, HELD = 0.1, 0.04, 0.02, STALL + 1.0
HELD_BYTES = COLUMNS * 20 // 3

# Records one grid of COLUMNS columns, then says when it saves, saves it as CSV and clears the
# module at once. Prints what clear() raised, if anything.
CHILD = """
    import json, sys, time
    import vornak.core as core

    server = core.qvDAQServer(sys.argv[1], int(sys.argv[2]), 6)
    daq = server.dataAcquisitionModule()
    for path, value in {"device": "dev1234", "type": 0, "count": 1, "grid/cols": int(sys.argv[4]), "grid/mode": 2,
                        "duration": 0.05}.items():
        daq.set(path, value)
    daq.subscribe(sys.argv[5])
    daq.execute()
    deadline = time.monotonic() + 60
    while not daq.finished():
        assert time.monotonic() < deadline, "the grid was not recorded"
        time.sleep(0.05)
    daq.set("save/directory", sys.argv[3])
    daq.set("save/fileformat", "csv")
    print(json.dumps({"saving": time.time()}), flush=True)
    daq.save("big")
    try:
        daq.clear()
        raised = None
    except core.errors.CoreError as error:
        raised = str(error)
    print(json.dumps({"raised": raised, "cleared": time.time()}), flush=True)
    server.disconnect()
"""


def written_bytes(folder):
    """The bytes of the files under `folder`, as far as they are written."""
    total = 0
    for directory, _, names in os.walk(folder):
        for name in names:
            try:
                total += os.stat(os.path.join(directory, name)).st_size
            except FileNotFoundError:
                pass  # renamed while listed
    return total


def hold_back(process, pid, folder, until, done):
    """Keeps the process (a pidfd, which names no other process once it has ended; `pid` for its
    processor time) stopped, continuing it for a run whenever it has taken less than SHARE of the
    time since the hold began and written less than its part of HELD_BYTES into `folder` by then,
    until `until` (time.monotonic()) or `done`, and leaves it running."""
    try:
        signal.pidfd_send_signal(process, signal.SIGSTOP)
        stat = f"/proc/{pid}/stat"
        start, taken = time.monotonic(), processor_seconds(stat)
        while time.monotonic() < until and not done.is_set():
            elapsed = time.monotonic() - start
            if (processor_seconds(stat) - taken < SHARE * elapsed and
                    written_bytes(folder) < elapsed / HELD * HELD_BYTES):
                signal.pidfd_send_signal(process, signal.SIGCONT)
                done.wait(RUN)
                signal.pidfd_send_signal(process, signal.SIGSTOP)
            else:
                done.wait(STOPPED)
    except (ProcessLookupError, FileNotFoundError):
        pass
    finally:
        try:
            signal.pidfd_send_signal(process, signal.SIGCONT)
        except ProcessLookupError:
            pass


def rows_of(path):
    frame = pd.read_csv(path, sep=";")
    assert list(frame.columns) == ["chunk", "timestamp", "value"], (path.name, list(frame.columns))
    return len(frame)


def test_clear_right_after_a_csv_save_longer_than_the_stall_time_waits_for_it_and_every_file_is_complete(tmp_path):
    emulator = Emulator("modules")
    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
    done = threading.Event()
    holder = None
    try:
        child = subprocess.Popen(
            [sys.executable, "-c", textwrap.dedent(CHILD), emulator.host, str(emulator.port), str(tmp_path),
             str(COLUMNS), SIGNAL], cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        process = os.pidfd_open(child.pid)
        try:
            saving = child.stdout.readline()
            assert saving, child.communicate(timeout=60)[1]
            began = json.loads(saving)["saving"]
            until = time.monotonic() + HELD
            holder = threading.Thread(target=hold_back, args=(process, child.pid, tmp_path, until, done))
            holder.start()
            out, err = child.communicate(timeout=180)
        finally:
            done.set()
            if holder is not None:
                holder.join()
            if child.poll() is None:
                child.kill()
                child.communicate()
            os.close(process)
    finally:
        emulator.stop()
    assert child.returncode == 0, err
    ended = json.loads(out.splitlines()[-1])
    assert ended["raised"] is None, ended["raised"]

    (folder,) = tmp_path.iterdir()
    assert folder.name == "big_000"
    # The latest of the save's writes: its files, and the renames that put them in place.
    written = max(path.stat().st_mtime for path in [folder, *folder.iterdir()])
    # A precondition, not a judgement of the library: a save that ended sooner tests nothing here.
    assert written - began > STALL, f"the save took only {written - began:.1f} s"
    assert ended["cleared"] >= written - 0.1, "clear() returned before the save was written"

    node = ElementTree.parse(folder / "structure.xml").find(f"big_000/node[@key='{SIGNAL}']")
    data = node.find("files").text.split()
    (header,) = node.find("header_files").text.split()
    assert sorted(path.name for path in folder.iterdir()) == sorted([*data, header, "structure.xml"])
    assert int(node.find("chunk_size").text) == COLUMNS
    assert sum(rows_of(folder / name) for name in data) == COLUMNS
    headers = pd.read_csv(folder / header, sep=";")
    assert headers["chunk_size"].tolist() == [COLUMNS]
