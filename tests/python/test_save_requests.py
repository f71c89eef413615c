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
from tests.python.test_module_failure_paths import (DEMOD, HANG, KINDS, SWEEP_SAMPLE, daq_begin, sweep_begin,
                                                    wait_until)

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


@pytest.mark.parametrize("kind", SAVING, ids=lambda kind: kind.name)
def test_a_save_before_the_first_results_says_that_nothing_has_been_measured_yet(kind, tmp_path):
    emulator = Emulator(kind.scenario)
    server = core.qvDAQServer(emulator.host, emulator.port, 6)
    try:
        if kind.prepare:
            kind.prepare(emulator)
        module = getattr(server, kind.factory)()
        if kind.factory == "sweep":
            module.set("device", kind.devices[0])
        module.set("save/directory", str(tmp_path))
        with pytest.raises(core.errors.CoreError) as raised:
            module.save("early")
        assert str(raised.value).endswith("module holds no results to save: nothing has been measured yet."), \
            str(raised.value)
        assert not any(tmp_path.iterdir())
        module.clear()
    finally:
        server.disconnect()
        emulator.stop()


@pytest.mark.parametrize("kind", SAVING, ids=lambda kind: kind.name)
def test_a_save_on_a_server_that_stopped_answering_writes_what_the_module_holds_at_once(kind, tmp_path):
    emulator = Emulator(kind.scenario)
    server = core.qvDAQServer(emulator.host, emulator.port, 6)
    try:
        if kind.prepare:
            kind.prepare(emulator)
        module = getattr(server, kind.factory)()
        if kind.factory == "sweep":
            module.set("device", kind.devices[0])
        module.set("save/directory", str(tmp_path))
        module.set("save/fileformat", "hdf5")
        module.set("save/filename", "silent")
        kind.start(module, emulator)
        asked = emulator.control("mute")["logged"]
        if kind.factory == "sweep":
            # The sweep asks the server at its next point and waits for an answer that does not
            # come; the save does not wait. (A new name would start the run over, which asks the
            # server too.)
            wait_until(lambda: len(emulator.log()) > asked, "the sweep asked the server", timeout=HANG)
        module.save("silent")
        wait_until(lambda: module.getInt("save/save") == 0, "the save was written", timeout=HANG)
        (path,) = tmp_path.rglob("silent_*/*.h5")
        assert read_back(path) > 0
        module.clear()
    finally:
        emulator.control("mute", on=False)
        server.disconnect()
        emulator.stop()


def h5_grids(path, sample):
    """The grids of one signal in an HDF5 file, each as its array of values."""
    found = []
    with h5py.File(path, "r") as f:
        f.visititems(lambda name, item: found.append(item[()]) if name.endswith(sample + "/value") else None)
    return found


def h5_sweeps(path, sample):
    found = []
    with h5py.File(path, "r") as f:
        f.visititems(lambda name, item: found.append(item[()]) if name.endswith(sample + "/x") else None)
    return found


# Per module kind: the scenario, how a run starts and waits for results, and what a saved file
# of its results holds.
CYCLES = {
    "daq": ("modules", lambda server: server.dataAcquisitionModule(),
            lambda module, emulator: daq_begin(module, emulator),
            lambda module: module.progress()[0] >= 0.002,
            lambda path: all(np.isfinite(grid).any() for grid in h5_grids(path, DEMOD + ".x")) and
            h5_grids(path, DEMOD + ".x")),
    "sweeper": ("sweeper", lambda server: server.sweep(),
                lambda module, emulator: (module.set("device", "dev2"), sweep_begin(module, emulator)),
                lambda module: module.progress()[0] >= 0.05,
                lambda path: any(np.isfinite(sweep).any() for sweep in h5_sweeps(path, SWEEP_SAMPLE))),
}


@pytest.mark.parametrize("name", CYCLES)
def test_a_server_killed_during_a_save_cycle_leaves_every_save_on_disk_whole_or_raised(name, tmp_path):
    scenario, make, begin, recorded, holds_results = CYCLES[name]
    emulator = Emulator(scenario)
    server = core.qvDAQServer(emulator.host, emulator.port, 6)
    try:
        module = make(server)
        if name == "sweeper":
            module.set("device", "dev2")
        module.set("save/directory", str(tmp_path))
        module.set("save/fileformat", "hdf5")
        begin(module, emulator)
        saved, raised = [], []

        def call(what, *arguments):
            try:
                return what(*arguments)
            except core.errors.CoreError as error:
                raised.append(error)
                return error

        for cycle in range(8):
            if cycle <= 3:
                # A new name starts the run over: the next save waits for its first results.
                wait_until(lambda: recorded(module), "the run recorded results")
            if cycle == 3:
                emulator.process.kill()
                emulator.process.wait()
                emulator.stop()
                emulator = Emulator(scenario, ("--port", str(emulator.port)))
                # The same objects connect again.
                server.connect()
            outcome = call(module.save, f"cycle{cycle}")
            if outcome is None:
                saved.append(f"cycle{cycle}")
                if cycle > 3:
                    # Once the module has lost its connection a save is written before it returns.
                    assert list(tmp_path.glob(f"cycle{cycle}_000/*.h5")), cycle
            # Calls of other kinds (a read would take the results over).
            for other in (module.finished, module.progress, lambda: module.getInt("save/save")):
                call(other)
        losses = [error for error in raised if isinstance(error, core.errors.ConnectionError)]
        assert len(losses) == 1, [str(error) for error in raised]
        assert raised == losses, [str(error) for error in raised]
        assert len(saved) == 7, saved
        # Asked for after the loss through "save/save", into a folder that cannot be made: the clear
        # that ends the module raises it, naming its file.
        blocker = tmp_path / "plain"
        blocker.write_text("a regular file")
        module.set("save/directory", str(blocker / "below"))
        module.set("save/save", 1)
        with pytest.raises(core.errors.CoreError) as unwritten:
            module.clear()
        assert f"did not write the save '{blocker / 'below' / 'cycle7'}': " in str(unwritten.value)
        for save in saved:
            (path,) = tmp_path.glob(f"{save}_000/*.h5")
            assert holds_results(path), save
    finally:
        server.disconnect()
        emulator.stop()
