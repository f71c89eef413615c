"""Every module kind on a bad day, from a table: the connection of a module is cut mid-run, or a
request of its run is refused while the connection stays, against the emulator. The failure is
raised once, the module reads finished, what it recorded is read, an execute raises the loss again
or starts the module again, and clear() and del end every thread the module started."""

import gc
import os
import time
from dataclasses import dataclass
from typing import Callable, Optional

import numpy as np
import pytest

import vornak.core as core
from tests.python.conftest import Emulator

# Bound of waits that end at once unless something hangs; a thread alive after it is a hang.
HANG = 20.0
# Generous: a run's first points or grids on a machine that builds beside the tests.
SLOW = 90.0
# clear() and del join the module's threads before they return; a thread joined leaves the
# process's list of threads at once, one left running after a join that timed out stays.
ENDED = 2.0

DEMOD = "/dev1234/demods/0/sample"
SQUARE = "/dev1234/demods/2/sample"
SCOPE = "/dev1234/scopes/0/wave"
SWEEP_SAMPLE = "/dev2/demods/0/sample"
WQT_SAMPLE = "/dev1/demods/0/sample"


def threads():
    """The threads of this process: task id to name (the first 15 characters)."""
    found = {}
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as comm:
                found[int(task)] = comm.read().strip()
        except OSError:
            pass  # ended while listed
    return found


def wait_until(condition, what, timeout=SLOW):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"timed out waiting until {what}"
        time.sleep(0.02)


def threads_named(before, names):
    """Waits until the threads started since `before` are those named (a thread just started
    bears the process's name until it names itself); returns them, task id to name."""
    started = {}

    def named():
        nonlocal started
        started = {tid: name for tid, name in threads().items() if tid not in before}
        return sorted(started.values()) == sorted(names)

    deadline = time.monotonic() + HANG
    while not named():
        assert time.monotonic() < deadline, f"the module runs the threads {sorted(started.values())}"
        time.sleep(0.02)
    return started


def wait_gone(tasks, bound=HANG):
    """Waits until none of the task ids runs; fails naming those left after the bound."""
    deadline = time.monotonic() + bound
    while True:
        left = {tid: name for tid, name in threads().items() if tid in tasks}
        if not left:
            return
        assert time.monotonic() < deadline, f"threads of the module still run: {sorted(left.values())}"
        time.sleep(0.02)


# ---- the module kinds ----------------------------------------------------------------------

def daq_start(daq, emulator):
    for path, value in {"device": "dev1234", "type": 0, "count": 1000, "grid/cols": 100}.items():
        daq.set(path, value)
    daq.subscribe(DEMOD + ".x")
    daq.execute()
    wait_until(lambda: daq.progress()[0] >= 0.003, "grids were recorded")


def daq_recorded(result):
    grids = [g for g in result.get(DEMOD + ".x", []) if g["header"]["flags"][0] & 1]
    assert grids, "the grids recorded before the failure are read"


def sweeping(device, sample, first_points, progress, **settings):
    """The start of a sweep of the device's demodulator and the check of what it recorded."""

    def start(sw, emulator):
        sw.set("device", device)
        sw.subscribe(sample)
        for name, value in settings.items():
            sw.set(name, value)
        sw.execute()
        wait_until(lambda: sw.progress()[0] >= progress, "the sweep measured points")

    def recorded(result):
        np.testing.assert_array_equal(result[sample][0][0]["grid"][:3], first_points)

    return start, recorded


sweep_start, sweep_recorded = sweeping(
    "dev2", SWEEP_SAMPLE, [1.0, 2.0, 3.0], 0.1, gridnode="sigouts/0/amplitudes/0", bandwidth=100.0, order=4,
    bandwidthcontrol=1, start=1.0, stop=40.0, samplecount=40, **{"settling/time": 0.1})
wqt_start, wqt_recorded = sweeping(
    "dev1", WQT_SAMPLE, [1e3, 2e3, 3e3], 0.25, gridnode="oscs/0/freq", start=1e3, stop=12e3, samplecount=12,
    bandwidthcontrol=0, **{"settling/time": 0.1})


def with_timebase(emulator):
    # Polls and reads place values on the device's clock, which they look up first.
    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)


def scope_start(scope, emulator):
    scope.set("historylength", 100)
    scope.set("mode", 0)
    scope.subscribe(SCOPE)
    scope.execute()
    scope.getInt("mode")
    time.sleep(0.2)  # the subscription takes effect at the module's next pass
    for k in range(4):
        emulator.control("scope", path=SCOPE, length=256, frames=2, sequence=k + 1)
    wait_until(lambda: scope.getInt("records") == 4, "four shots were recorded")


def scope_recorded(result):
    assert len(result[SCOPE]) == 4


def recorder_start(rec, emulator):
    for path, value in {"0/triggernode": SQUARE + ".x", "0/type": 0, "endless": 1}.items():
        rec.set(path, value)
    rec.subscribe(SQUARE)
    rec.execute()
    time.sleep(2.5)  # a record per buffer period of 1 s


def recorder_recorded(result):
    assert result[SQUARE], "the records made before the failure are read"


def zoom_start(zoom, emulator):
    emulator.control("set_node", path="/dev1234/features/options", value_type=7, value="")
    for path, value in {"device": "dev1234", "bit": 4, "mode": 1, "endless": 1}.items():
        zoom.set(path, value)
    zoom.subscribe(DEMOD)
    zoom.execute()
    zoom.getInt("bit")
    values = [[0.3 + 0.01 * k, 0.1, 1e5, 0.0, 0, 0, 0.0, 0.0] for k in range(16)]
    emulator.control("stream", path=DEMOD, count=1, per_block=16, timestamp=10_000, timestamp_step=64, values=values)
    wait_until(lambda: zoom.progress()[0] >= 1.0, "a spectrum was made")


def zoom_recorded(result):
    assert len(result[DEMOD][0][0]["grid"]) == 9


def impedance_start(imp, emulator):
    imp.set("device", "dev1")
    imp.execute()
    time.sleep(0.5)


def settings_start(ds, emulator, tmp_path):
    # Failed commands only logged: the module itself reports nothing of a lost connection.
    ds.set("throwonerror", 0)
    ds.set("path", str(tmp_path))
    ds.set("device", "dev1")
    ds.set("command", "save")
    ds.execute()
    wait_until(ds.finished, "the settings were saved")


def settings_after_cut(ds):
    ds.set("command", "read")
    ds.execute()


def pid_start(pid, emulator):
    pid.set("device", "dev1234")
    pid.execute()
    time.sleep(0.5)


def precomp_start(pre, emulator):
    pre.set("device", "dev1234")
    time.sleep(0.5)


def awg_start(awg, emulator, tmp_path):
    awg.set("directory", str(tmp_path))
    awg.set("device", "dev1000")
    awg.execute()
    time.sleep(0.5)


def mds_start(mds, emulator):
    # 210 MHz ticks: 12.5 s and 13.25 s.
    emulator.control("set_node", path="/dev1001/status/time", value_type=2, value=2625000000)
    emulator.control("set_node", path="/dev1002/status/time", value_type=2, value=2782500000)
    mds.set("group", 5)
    mds.set("devices", "dev1001,dev1002")
    mds.execute()
    mds.set("start", 1)
    wait_until(lambda: mds.getInt("status") == 2, "the devices were synchronised")


def mds_after_failure(mds):
    assert mds.getInt("status") == -1
    assert mds.getString("message").startswith("Error: "), mds.getString("message")


QA_RESULT = "/dev3001/qas/0/result/data/0/wave"


def qa_entries(result, path=QA_RESULT):
    value = result.get(path, [])
    return [value] if isinstance(value, dict) else value


def qa_start(qa, emulator):
    qa.subscribe(QA_RESULT)
    qa.execute()
    # The current value the module asks for first is its first entry; a read hands it over and
    # the module keeps it, as the entry being filled, for the next read.
    wait_until(lambda: qa_entries(qa.read(True)), "the first result came")


def qa_recorded(result):
    assert qa_entries(result), "the entry recorded before the failure is read"


@dataclass
class Kind:
    name: str
    scenario: str
    factory: str
    # The names of the threads a running module of the kind has (their first 15 characters).
    threads: tuple
    start: Callable
    # Checks what a read after the failure returns; None for a module without results.
    recorded: Optional[Callable] = None
    # Whether the Python object has execute, finished and clear.
    runs: bool = True
    prepare: Optional[Callable] = None
    after_cut: Optional[Callable] = None
    after_failure: Optional[Callable] = None
    # Checks that the module runs again after an execute; by default that it is not finished.
    running_again: Optional[Callable] = None
    # Makes the emulator refuse a request of the module's run, which ends the module thread while
    # its connection stays: called with the module, the emulator and the round; or the reason why
    # nothing the emulator refuses ends this module's thread.
    refusal: object = None
    probe: str = ""
    uses_tmp_path: bool = False
    # The connections the module holds: the impedance module's sweep has one of its own.
    connections: int = 1


def refuse(**fault):
    """A refusal of the next request that matches the emulator fault."""
    return lambda module, emulator, round: emulator.control("fault", action="error", **fault)


def daq_refusal(daq, emulator, round):
    # A rate change of a demodulator the spectrum is taken of restarts the acquisition, which
    # synchronises with the server first.
    if round == 0:
        daq.set("spectrum/enable", 1)
        daq.getInt("spectrum/enable")
        time.sleep(0.5)
    emulator.control("fault", type=26, action="error")
    emulator.control("change_node", path="/dev1234/demods/0/rate", value_type=32, value=6500.0 + 500.0 * round)


def settings_read_again(ds):
    wait_until(ds.finished, "the settings were read")
    assert ds.getString("errortext") == ""


def settings_refusal(ds, emulator, round):
    # A failed command raised ends the module thread.
    ds.set("throwonerror", 1)
    emulator.control("fault", type=37, action="error")
    settings_after_cut(ds)


ONLY_STREAMS = "its run reads what the server streams and asks nothing the emulator could refuse"
OWN_STATUS = "its run reports the failures of its requests in its own status and goes on"

KINDS = [
    Kind("daq", "modules", "dataAcquisitionModule", ("dataAcquisition", "FFTCalc", "SaveBackgroundD"),
         daq_start, daq_recorded, refusal=daq_refusal),
    Kind("sweeper", "sweeper", "sweep", ("sweep", "SaveBackgroundS"), sweep_start, sweep_recorded,
         refusal=refuse(type=26)),
    Kind("wqt_sweeper", "wqtsweeper", "sweep", ("sweep", "SaveBackgroundS"), wqt_start, wqt_recorded,
         refusal=refuse(type=8, path="/dev1/oscs/0/freq")),
    Kind("scope", "default", "scopeModule", ("scopeModule", "SaveBackgroundS"), scope_start, scope_recorded,
         prepare=with_timebase, refusal=ONLY_STREAMS),
    Kind("recorder", "modules", "record", ("trigger", "SaveBackgroundT"), recorder_start, recorder_recorded,
         refusal=ONLY_STREAMS),
    Kind("zoom_fft", "default", "zoomFFT", ("zoomFFT", "SaveBackgroundZ"), zoom_start, zoom_recorded,
         prepare=with_timebase, refusal=ONLY_STREAMS),
    Kind("impedance", "impedance", "impedanceModule", ("impedanceModule",), impedance_start, connections=2,
         refusal=OWN_STATUS),
    Kind("device_settings", "settings", "deviceSettings", ("deviceSettings",), settings_start,
         after_cut=settings_after_cut, uses_tmp_path=True, refusal=settings_refusal,
         running_again=settings_read_again),
    Kind("pid_advisor", "advisors", "pidAdvisor", ("pidAdvisor",), pid_start, refusal=OWN_STATUS),
    Kind("precompensation_advisor", "advisors", "precompensationAdvisor", ("precompensation",), precomp_start,
         runs=False, probe="device", refusal="its Python object has no execute that could start it again"),
    Kind("awg", "awg", "awgModule", ("awgModule",), awg_start, uses_tmp_path=True, refusal=OWN_STATUS),
    Kind("quantum_analyzer", "settings", "quantumAnalyzerModule", ("quantumAnalyzer", "SaveBackgroundQ"), qa_start,
         qa_recorded, refusal="its run asks for current values without waiting for them and otherwise reads what "
                              "the server streams"),
    Kind("multi_device_sync", "mds", "multiDeviceSyncModule", ("multiDeviceSync",), mds_start,
         after_failure=mds_after_failure, refusal=refuse(type=7, path="/qv/mds/groups/5/keepalive")),
]


@pytest.fixture(params=KINDS, ids=lambda kind: kind.name)
def kind(request):
    return request.param


@dataclass
class Ending:
    """How a test ends its module, as a user does: by clear() and then del, or by del alone."""
    how: str

    def __call__(self, holder, started):
        """Ends the module that `holder` holds as its only reference; the threads the module ran
        have ended when the call returns."""
        if self.how == "clear":
            holder[0].clear()
            wait_gone(started, ENDED)
        holder.clear()
        gc.collect()
        wait_gone(started, ENDED)


@pytest.fixture(params=[Ending("clear"), Ending("del")], ids=lambda ending: ending.how)
def end(request, kind):
    if request.param.how == "clear" and not kind.runs:
        pytest.skip("its Python object has no clear()")
    return request.param


@pytest.fixture
def bad_day(kind, tmp_path):
    """The kind, its emulator, a server object and a function that makes and starts the module."""
    emulator = Emulator(kind.scenario)
    server = core.qvDAQServer(emulator.host, emulator.port, 6)
    if kind.prepare:
        kind.prepare(emulator)

    def make():
        module = getattr(server, kind.factory)()
        if kind.uses_tmp_path:
            kind.start(module, emulator, tmp_path)
        else:
            kind.start(module, emulator)
        return module

    yield kind, emulator, make
    server.disconnect()
    emulator.stop()


def raised_until_finished(kind, module, raised=None):
    """Calls the module until a call has raised the failure and a later one reads the module
    finished (or just answers, for a module without finished()), then a few times more; returns
    the messages the calls raised, after those in `raised`."""
    raised = list(raised or [])
    deadline = time.monotonic() + SLOW
    answered = 0
    while answered < 3:
        assert time.monotonic() < deadline, f"the module never reported the failure; raised {raised}"
        try:
            done = module.finished() if kind.runs else module.getString(kind.probe) is not None
            answered += 1 if done and raised else 0
        except core.errors.CoreError as error:
            raised.append(str(error))
        time.sleep(0.02)
    return raised


def lose_connection(kind, emulator, module):
    """Cuts the module's connections; the loss is raised once and the module reads finished."""
    assert emulator.control("close_newest", count=kind.connections)["dropped"] == kind.connections
    raised = []
    if kind.after_cut:
        try:
            kind.after_cut(module)
        except core.errors.CoreError as error:
            raised.append(str(error))
    raised = raised_until_finished(kind, module, raised)
    assert len(raised) == 1, raised
    if kind.runs:
        assert module.finished()


def test_a_lost_connection_ends_the_run_once_and_every_thread_with_clear_or_del(bad_day, end):
    kind, emulator, make = bad_day
    before = threads()
    module = make()
    started = threads_named(before, kind.threads)

    lose_connection(kind, emulator, module)
    if kind.after_failure:
        kind.after_failure(module)
    if kind.recorded:
        kind.recorded(module.read(True))
    if kind.runs:
        for _ in range(2):
            with pytest.raises(core.errors.CoreError):
                module.execute()
            assert module.finished()
    holder = [module]
    del module
    end(holder, started)


def test_refused_requests_end_the_run_executes_start_it_again_and_clear_or_del_end_every_thread(bad_day, end):
    kind, emulator, make = bad_day
    if isinstance(kind.refusal, str):
        pytest.skip(kind.refusal)
    before = threads()
    module = make()
    for round in range(2):
        raised = []
        try:
            kind.refusal(module, emulator, round)
        except core.errors.CoreError as error:
            raised.append(str(error))
        raised = raised_until_finished(kind, module, raised)
        assert len(raised) == 1, raised
        if kind.after_failure:
            kind.after_failure(module)
        # The connection works: the module runs again, its save thread and children with it.
        module.execute()
        if kind.running_again:
            kind.running_again(module)
        else:
            assert not module.finished(), round
        started = threads_named(before, kind.threads)
    # Then the connection goes, as it may after any number of restarts.
    lose_connection(kind, emulator, module)
    holder = [module]
    del module
    end(holder, started)


def test_a_failure_waiting_to_be_raised_keeps_no_thread_of_a_module_deleted_meanwhile():
    emulator = Emulator("modules")
    server = core.qvDAQServer(emulator.host, emulator.port, 6)
    try:
        before = threads()
        kept = server.dataAcquisitionModule()
        # The module thread starts its children as it begins.
        kept_threads = set(threads_named(before, KINDS[0].threads))
        failing = server.dataAcquisitionModule()
        daq_start(failing, emulator)
        failing_threads = set(threads_named(set(before) | kept_threads, KINDS[0].threads))
        assert emulator.control("close_newest")["dropped"] == 1
        wait_gone({tid for tid, name in threads().items() if tid in failing_threads and name.startswith("dataAcq")})
        # Nothing was called since the failure: it still waits in the session to be raised.
        del kept
        gc.collect()
        wait_gone(kept_threads)
        assert len(raised_until_finished(KINDS[0], failing)) == 1
        failing.clear()
        wait_gone(failing_threads)
    finally:
        server.disconnect()
        emulator.stop()
