"""A save that was asked for is written, or the caller is told: save() hands what the module holds
to its save thread before it returns, and clear(), del and the end of the program wait for the
save thread to write it. Run over every module that saves, in interpreters of their own, and
during a run of the data acquisition module and the sweeper."""

import json
import time

import numpy as np
import pytest

import vornak.core as core
from tests.python.conftest import Emulator
from tests.python.fresh_interpreter import run_fresh_interpreter
from tests.python.test_module_failure_paths import DEMOD, KINDS, SWEEP_SAMPLE, sweep_begin, wait_until

h5py = pytest.importorskip("h5py")
pd = pytest.importorskip("pandas")
scipy_io = pytest.importorskip("scipy.io")

SAVING = [kind for kind in KINDS if any(thread.startswith("SaveBackground") for thread in kind.threads)]
# The formats that every module's results can take, by their "save/fileformat" keyword, and the
# extension of the files they write.
FORMATS = {"mat": ".mat", "csv": ".csv", "hdf5": ".h5"}

# Runs a module of a kind until it has results, saves them once in each format under the name it
# has (a new name would start a running module over) and ends as argv[3] says: clear() right after
# the last save, or the end of the program. Prints what each save raised, before it ends.
CHILD = """
    import json, sys
    import vornak.core as core
    from tests.python.conftest import Emulator
    from tests.python.test_module_failure_paths import KINDS

    kind = next(k for k in KINDS if k.name == sys.argv[1])
    directory, ending, formats = sys.argv[2], sys.argv[3], sys.argv[4].split(",")
    emulator = Emulator(kind.scenario)
    server = core.qvDAQServer(emulator.host, emulator.port, 6)
    if kind.prepare:
        kind.prepare(emulator)
    module = getattr(server, kind.factory)()
    if kind.factory == "sweep":
        module.set("device", kind.devices[0])  # a sweeper takes no setting before its device
    module.set("save/directory", directory)
    module.set("save/filename", "quick")
    kind.start(module, emulator)
    raised = {}
    for fmt in formats:
        module.set("save/fileformat", fmt)
        try:
            module.save("quick")
        except core.errors.CoreError as error:
            raised[fmt] = str(error)
    print(json.dumps(raised), flush=True)
    if ending == "clear":
        module.clear()
"""


def written(directory, extension):
    """The files of a format below the save directory."""
    return sorted(path for path in directory.rglob("quick_*/*" + extension) if path.is_file())


def read_back(path):
    """Reads a saved file with a reader of its own format; the number of values it holds."""
    if path.suffix == ".h5":
        sizes = []
        with h5py.File(path, "r") as f:
            f.visititems(lambda name, item: sizes.append(item.size) if isinstance(item, h5py.Dataset) else None)
        return sum(sizes)
    if path.suffix == ".mat":
        return sum(value.size for name, value in scipy_io.loadmat(path).items() if not name.startswith("__"))
    return pd.read_csv(path, sep=";").size


@pytest.mark.parametrize("ending", ["clear", "exit"])
@pytest.mark.parametrize("kind", SAVING, ids=lambda kind: kind.name)
def test_a_save_before_clear_or_the_end_of_the_program_is_written_in_every_format(kind, ending, tmp_path):
    done = run_fresh_interpreter(CHILD, kind.name, tmp_path, ending, ",".join(FORMATS), timeout=180)
    raised = json.loads(done.stdout.splitlines()[-1])
    assert raised == {}, raised
    for fmt, extension in FORMATS.items():
        files = written(tmp_path, extension)
        assert files, f"no {fmt} file was written: {sorted(tmp_path.rglob('*'))}"
        assert all(read_back(path) > 0 for path in files), (fmt, files)


@pytest.fixture
def modules_server():
    emulator = Emulator("modules")
    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
    server = core.qvDAQServer(emulator.host, emulator.port, 6)
    yield server
    server.disconnect()
    emulator.stop()


def test_a_save_that_cannot_be_written_is_raised_by_clear_naming_the_file(modules_server, tmp_path):
    blocker = tmp_path / "plain"
    blocker.write_text("a regular file")
    daq = modules_server.dataAcquisitionModule()
    for path, value in {"device": "dev1234", "type": 0, "count": 1, "grid/cols": 100}.items():
        daq.set(path, value)
    daq.subscribe(DEMOD + ".x")
    daq.execute()
    wait_until(daq.finished, "the grid was recorded", timeout=60)
    daq.set("save/directory", str(blocker / "below"))
    daq.save("quick")
    with pytest.raises(core.errors.CoreError, match="did not write the save '" + str(blocker / "below" / "quick")):
        daq.clear()
    with pytest.raises(core.errors.CoreError, match="cleared"):
        daq.finished()


def grids_in(path):
    with h5py.File(path, "r") as f:
        return len(f)


def test_a_save_during_a_data_acquisition_run_writes_the_grids_recorded_before_it(modules_server, tmp_path):
    daq = modules_server.dataAcquisitionModule()
    daq.set("save/directory", str(tmp_path))
    daq.set("save/fileformat", "hdf5")
    count = 400
    for path, value in {"device": "dev1234", "type": 0, "count": count, "grid/cols": 100}.items():
        daq.set(path, value)
    daq.subscribe(DEMOD + ".x")
    daq.execute()
    wait_until(lambda: daq.progress()[0] >= 5 / count, "grids were recorded", timeout=60)
    recorded = int(daq.progress()[0] * count)
    daq.save("during")
    wait_until(lambda: daq.getInt("save/save") == 0, "the save was written", timeout=30)
    files = list(tmp_path.rglob("during_*/*.h5"))
    assert len(files) == 1, files
    assert grids_in(files[0]) >= recorded >= 5
    daq.clear()


def test_a_save_during_a_sweep_writes_the_points_measured_before_it(tmp_path):
    emulator = Emulator("sweeper")
    server = core.qvDAQServer(emulator.host, emulator.port, 6)
    try:
        sweeper = server.sweep()
        sweeper.set("device", "dev2")
        sweeper.set("save/directory", str(tmp_path))
        sweeper.set("save/fileformat", "hdf5")
        sweep_begin(sweeper, emulator)
        wait_until(lambda: sweeper.progress()[0] >= 0.2, "the sweep measured points", timeout=60)
        measured = int(sweeper.progress()[0] * 40)
        sweeper.save("during")
        wait_until(lambda: sweeper.getInt("save/save") == 0, "the save was written", timeout=30)
        files = list(tmp_path.rglob("during_*/*.h5"))
        assert len(files) == 1, files
        with h5py.File(files[0], "r") as f:
            xs = []
            f.visititems(lambda name, item: xs.append(item[()]) if name.endswith(SWEEP_SAMPLE + "/x") else None)
            assert xs, list(f)
            # Points not measured yet are NaN.
            assert max(np.count_nonzero(~np.isnan(x)) for x in xs) >= measured >= 8
        sweeper.clear()
    finally:
        server.disconnect()
        emulator.stop()
