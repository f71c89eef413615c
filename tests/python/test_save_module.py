"""Files a module writes when its "save/save" is set to 1, read by independent readers: the
fixture program runs a module whose results are a named tree and saves through its parameters."""

import time

import pytest

from tests.python.daq_fixture import modules_emulator  # noqa: F401 (fixture)
from tests.python.fresh_interpreter import run_fresh_interpreter
from tests.python.save_fixture import save
from tests.python.test_save_mat import DEMOD3, HEADER, check_demod, load

pd = pytest.importorskip("pandas")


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


def test_a_module_save_that_fails_is_raised_once_by_a_later_call(modules_emulator, tmp_path):
    import vornak.core as core

    blocker = tmp_path / "plain"
    blocker.write_text("a regular file")
    server = core.qvDAQServer(modules_emulator.host, modules_emulator.port, 6)
    try:
        daq = server.dataAcquisitionModule()
        daq.set("save/directory", str(blocker / "below"))
        daq.set("save/save", 1)
        raised = []

        def state():
            try:
                return daq.getInt("save/save")
            except core.errors.CoreError as error:
                raised.append(str(error))
                return -1

        deadline = time.monotonic() + 10
        while state() != 0 and time.monotonic() < deadline:
            time.sleep(0.02)
        state()
        assert len(raised) == 1, raised
        assert "Could not create directory" in raised[0] and "below" in raised[0]
    finally:
        server.disconnect()


def test_a_module_save_of_empty_results_logs_that_nothing_was_written(modules_emulator, tmp_path):
    done = run_fresh_interpreter(
        """
        import sys, time
        import vornak.core as core

        server = core.qvDAQServer(sys.argv[1], int(sys.argv[2]), 6)
        server.setDebugLogpath(sys.argv[3])
        server.setDebugLevel(0)
        daq = server.dataAcquisitionModule()
        daq.set("save/directory", sys.argv[3])
        daq.set("save/save", 1)
        deadline = time.monotonic() + 10
        while daq.getInt("save/save") != 0 and time.monotonic() < deadline:
            time.sleep(0.02)
        assert daq.getInt("save/save") == 0
        """,
        modules_emulator.host, modules_emulator.port, tmp_path)
    assert ("Nothing to save: the results of the dataAcquisitionModule module are empty, so no file was "
            "written.") in done.stderr
