"""How every module kind fails, from one table against the emulator: the connection of a module
is cut mid-run, or a request of its run is refused while the connection stays; the failure is
raised once, the module reads finished, what it recorded is read, an execute raises the loss again
or starts the module again, and clear() and del end every thread the module started. The same
table runs every module on a device whose time base the module cannot count with, with a
subscription the server or the module refuses, and with every numeric setting at 0, -1, the
infinities and the ends of its range: what a module cannot use is refused or raised once, and no
run is left holding a thread or a core."""

import gc
import json
import math
import os
import re
import sys
import time
from dataclasses import dataclass
from typing import Callable, Optional

import numpy as np
import pytest

import vornak.core as core
from tests.python.conftest import Emulator
from tests.python.processor_time import processor_seconds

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

def daq_begin(daq, emulator):
    for path, value in {"device": "dev1234", "type": 0, "count": 1000, "grid/cols": 100}.items():
        daq.set(path, value)
    daq.subscribe(DEMOD + ".x")
    daq.execute()


def daq_start(daq, emulator):
    daq_begin(daq, emulator)
    wait_until(lambda: daq.progress()[0] >= 0.003, "grids were recorded")


def daq_recorded(result):
    grids = [g for g in result.get(DEMOD + ".x", []) if g["header"]["flags"][0] & 1]
    assert grids, "the grids recorded before the failure are read"


def sweeping(device, sample, first_points, progress, **settings):
    """The begin and start of a sweep of the device's demodulator and the check of what it
    recorded."""

    def begin(sw, emulator):
        sw.set("device", device)
        sw.subscribe(sample)
        for name, value in settings.items():
            sw.set(name, value)
        sw.execute()

    def start(sw, emulator):
        begin(sw, emulator)
        wait_until(lambda: sw.progress()[0] >= progress, "the sweep measured points")

    def recorded(result):
        np.testing.assert_array_equal(result[sample][0][0]["grid"][:3], first_points)

    return begin, start, recorded


sweep_begin, sweep_start, sweep_recorded = sweeping(
    "dev2", SWEEP_SAMPLE, [1.0, 2.0, 3.0], 0.1, gridnode="sigouts/0/amplitudes/0", bandwidth=100.0, order=4,
    bandwidthcontrol=1, start=1.0, stop=40.0, samplecount=40, **{"settling/time": 0.1})
wqt_begin, wqt_start, wqt_recorded = sweeping(
    "dev1", WQT_SAMPLE, [1e3, 2e3, 3e3], 0.25, gridnode="oscs/0/freq", start=1e3, stop=12e3, samplecount=12,
    bandwidthcontrol=0, **{"settling/time": 0.1})


def with_timebase(emulator):
    # Polls and reads place values on the device's clock, which they look up first.
    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)


def scope_begin(scope, emulator):
    scope.set("historylength", 100)
    scope.set("mode", 0)
    scope.subscribe(SCOPE)
    scope.execute()
    # The module subscribes at its next pass; shots sent before that would be lost.
    wait_until(lambda: SCOPE in emulator.subscriptions(), "the scope's subscription")
    for k in range(4):
        emulator.control("scope", path=SCOPE, length=256, frames=2, sequence=k + 1)


def scope_start(scope, emulator):
    scope_begin(scope, emulator)
    wait_until(lambda: scope.getInt("records") == 4, "four shots were recorded")


def scope_recorded(result):
    assert len(result[SCOPE]) == 4


def recorder_begin(rec, emulator):
    for path, value in {"0/triggernode": SQUARE + ".x", "0/type": 0, "endless": 1}.items():
        rec.set(path, value)
    rec.subscribe(SQUARE)
    rec.execute()


def recorder_start(rec, emulator):
    recorder_begin(rec, emulator)
    time.sleep(2.5)  # a record per buffer period of 1 s


def recorder_recorded(result):
    assert result[SQUARE], "the records made before the failure are read"


def zoom_begin(zoom, emulator):
    emulator.control("set_node", path="/dev1234/features/options", value_type=7, value="")
    for path, value in {"device": "dev1234", "bit": 4, "mode": 1, "endless": 1}.items():
        zoom.set(path, value)
    zoom.subscribe(DEMOD)
    zoom.execute()
    zoom.getInt("bit")
    values = [[0.3 + 0.01 * k, 0.1, 1e5, 0.0, 0, 0, 0.0, 0.0] for k in range(16)]
    emulator.control("stream", path=DEMOD, count=1, per_block=16, timestamp=10_000, timestamp_step=64, values=values)


def zoom_start(zoom, emulator):
    zoom_begin(zoom, emulator)
    wait_until(lambda: zoom.progress()[0] >= 1.0, "a spectrum was made")


def zoom_recorded(result):
    assert len(result[DEMOD][0][0]["grid"]) == 9


def settled(begin, seconds=0.5):
    """The start of a module whose run shows nothing to wait for: its begin, then a pause."""

    def start(*arguments):
        begin(*arguments)
        time.sleep(seconds)

    return start


def impedance_begin(imp, emulator):
    imp.set("device", "dev1")
    imp.execute()


def settings_begin(ds, emulator, tmp_path):
    # Failed commands only logged: the module itself reports nothing of a lost connection.
    ds.set("throwonerror", 0)
    ds.set("path", str(tmp_path))
    ds.set("device", "dev1")
    ds.set("command", "save")
    ds.execute()


def settings_start(ds, emulator, tmp_path):
    settings_begin(ds, emulator, tmp_path)
    wait_until(ds.finished, "the settings were saved")


def settings_after_cut(ds):
    ds.set("command", "read")
    ds.execute()


def pid_begin(pid, emulator):
    pid.set("device", "dev1234")
    pid.execute()


def precomp_begin(pre, emulator):
    pre.set("device", "dev1234")


def awg_begin(awg, emulator, tmp_path):
    awg.set("directory", str(tmp_path))
    awg.set("device", "dev1000")
    awg.execute()


def mds_begin(mds, emulator):
    # 210 MHz ticks: 12.5 s and 13.25 s.
    emulator.control("set_node", path="/dev1001/status/time", value_type=2, value=2625000000)
    emulator.control("set_node", path="/dev1002/status/time", value_type=2, value=2782500000)
    mds.set("group", 5)
    mds.set("devices", "dev1001,dev1002")
    mds.execute()
    mds.set("start", 1)


def mds_start(mds, emulator):
    mds_begin(mds, emulator)
    wait_until(lambda: mds.getInt("status") == 2, "the devices were synchronised")


def mds_after_failure(mds):
    assert mds.getInt("status") == -1
    assert mds.getString("message").startswith("Error: "), mds.getString("message")


QA_RESULT = "/dev3001/qas/0/result/data/0/wave"


def qa_entries(result, path=QA_RESULT):
    value = result.get(path, [])
    return [value] if isinstance(value, dict) else value


def qa_begin(qa, emulator):
    qa.subscribe(QA_RESULT)
    qa.execute()


def qa_start(qa, emulator):
    qa_begin(qa, emulator)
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
    # Starts a run as `start` does, without waiting for its first results.
    begin: Optional[Callable] = None
    # The devices the module works with, whose time base a row makes unusable.
    devices: tuple = ()
    # Whether the module counts its times in ticks of those devices' clocks; one that does not
    # shows a time base it cannot use in its own status, if at all.
    counts_ticks: bool = False
    # Subscriptions the server or the module refuses.
    refused: tuple = ()
    # Whether a run records what is subscribed, and so has nothing to do without it.
    records: bool = False
    # Whether `refusal` is armed before the run begins: a run that may make its last request of
    # the kind before a refusal armed later would never meet it.
    refuses_from_start: bool = False

    @property
    def started_threads(self):
        """The threads a running module of the kind has started: its own, and the thread that
        receives for each of its connections."""
        return self.threads + ("vornak_recv",) * self.connections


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
         daq_start, daq_recorded, refusal=daq_refusal, begin=daq_begin, devices=("dev1234",), counts_ticks=True,
         refused=("/dev1234/demod/0/sample.x", DEMOD + ".q"), records=True),
    Kind("sweeper", "sweeper", "sweep", ("sweep", "SaveBackgroundS"), sweep_start, sweep_recorded,
         refusal=refuse(type=26), begin=sweep_begin, devices=("dev2",), counts_ticks=True,
         refused=("/dev2/demod/0/sample",), records=True),
    Kind("wqt_sweeper", "wqtsweeper", "sweep", ("sweep", "SaveBackgroundS"), wqt_start, wqt_recorded,
         refusal=refuse(type=8, path="/dev1/oscs/0/freq"), begin=wqt_begin, devices=("dev1",), counts_ticks=True,
         refused=("/dev1/demod/0/sample",), records=True, refuses_from_start=True),
    Kind("scope", "default", "scopeModule", ("scopeModule", "SaveBackgroundS"), scope_start, scope_recorded,
         prepare=with_timebase, refusal=ONLY_STREAMS, begin=scope_begin, devices=("dev1234",), counts_ticks=True,
         refused=("/dev1234/scope/0/wave",), records=True),
    Kind("recorder", "modules", "record", ("trigger", "SaveBackgroundT"), recorder_start, recorder_recorded,
         refusal=ONLY_STREAMS, begin=recorder_begin, devices=("dev1234",), counts_ticks=True,
         refused=("/dev1234/demod/2/sample",), records=True),
    Kind("zoom_fft", "default", "zoomFFT", ("zoomFFT", "SaveBackgroundZ"), zoom_start, zoom_recorded,
         prepare=with_timebase, refusal=ONLY_STREAMS, begin=zoom_begin, devices=("dev1234",), counts_ticks=True,
         refused=("/dev1234/demod/0/sample",), records=True),
    Kind("impedance", "impedance", "impedanceModule", ("impedanceModule",), settled(impedance_begin), connections=2,
         refusal=OWN_STATUS, begin=impedance_begin, devices=("dev1",)),
    Kind("device_settings", "settings", "deviceSettings", ("deviceSettings",), settings_start,
         after_cut=settings_after_cut, uses_tmp_path=True, refusal=settings_refusal,
         running_again=settings_read_again, begin=settings_begin, devices=("dev1",)),
    Kind("pid_advisor", "advisors", "pidAdvisor", ("pidAdvisor",), settled(pid_begin), refusal=OWN_STATUS,
         begin=pid_begin,
         devices=("dev1234",)),
    Kind("precompensation_advisor", "advisors", "precompensationAdvisor", ("precompensation",), settled(precomp_begin),
         runs=False, probe="device", refusal="its Python object has no execute that could start it again",
         begin=precomp_begin, devices=("dev1234",)),
    Kind("awg", "awg", "awgModule", ("awgModule",), settled(awg_begin), uses_tmp_path=True, refusal=OWN_STATUS,
         begin=awg_begin, devices=("dev1000",)),
    Kind("quantum_analyzer", "settings", "quantumAnalyzerModule", ("quantumAnalyzer", "SaveBackgroundQ"), qa_start,
         qa_recorded, refusal="its run asks for current values without waiting for them and otherwise reads what "
                              "the server streams", begin=qa_begin, devices=("dev3001",), counts_ticks=True,
         refused=("/dev3001/qa/0/result/data/0/wave",)),
    Kind("multi_device_sync", "mds", "multiDeviceSyncModule", ("multiDeviceSync",), mds_start,
         after_failure=mds_after_failure, refusal=refuse(type=7, path="/qv/mds/groups/5/keepalive"), begin=mds_begin,
         devices=("dev1001", "dev1002")),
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
def failing(kind, tmp_path):
    """The kind, its emulator, a server object and a function that makes and starts the module."""
    emulator = Emulator(kind.scenario)
    server = core.qvDAQServer(emulator.host, emulator.port, 6)
    if kind.prepare:
        kind.prepare(emulator)

    def make(start=True):
        """With `start` false the module is only made; `begin(module)` begins its run."""
        module = getattr(server, kind.factory)()
        if start:
            begin(module, kind.start)
        return module

    def begin(module, run=None):
        run = run or kind.begin or kind.start
        if kind.uses_tmp_path:
            run(module, emulator, tmp_path)
        else:
            run(module, emulator)

    make.begin = begin

    yield kind, emulator, make
    server.disconnect()
    emulator.stop()


def raised_until_finished(kind, module, raised=None):
    """Calls the module until a call has raised the failure and a later one reads the module
    finished (or just answers, for a module without finished()), then a few times more; returns
    the exceptions the calls raised, after those in `raised`."""
    raised = list(raised or [])
    deadline = time.monotonic() + SLOW
    answered = 0
    while answered < 3:
        assert time.monotonic() < deadline, f"the module never reported the failure; raised {raised}"
        try:
            done = module.finished() if kind.runs else module.getString(kind.probe) is not None
            answered += 1 if done and raised else 0
        except core.errors.CoreError as error:
            raised.append(error)
        time.sleep(0.02)
    return raised


def lose_connection(kind, emulator, module):
    """Cuts the module's connections; the loss is raised once, as the connection error a lost
    connection is from every front door, and the module reads finished."""
    assert emulator.control("close_newest", count=kind.connections)["dropped"] == kind.connections
    raised = []
    if kind.after_cut:
        try:
            kind.after_cut(module)
        except core.errors.CoreError as error:
            raised.append(error)
    raised = raised_until_finished(kind, module, raised)
    assert len(raised) == 1, [str(error) for error in raised]
    assert isinstance(raised[0], core.errors.ConnectionError) and raised[0].code == 0x800C, \
        (type(raised[0]), hex(raised[0].code), str(raised[0]))
    if kind.runs:
        assert module.finished()


def test_a_lost_connection_ends_the_run_once_and_every_thread_with_clear_or_del(failing, end):
    kind, emulator, make = failing
    before = threads()
    module = make()
    started = threads_named(before, kind.started_threads)

    lose_connection(kind, emulator, module)
    if kind.after_failure:
        kind.after_failure(module)
    if kind.recorded:
        kind.recorded(module.read(True))
    if kind.runs:
        for _ in range(2):
            with pytest.raises(core.errors.ConnectionError) as raised:
                module.execute()
            assert raised.value.code == 0x800C
            assert module.finished()
    holder = [module]
    del module
    end(holder, started)


def test_refused_requests_end_the_run_executes_start_it_again_and_clear_or_del_end_every_thread(failing, end):
    kind, emulator, make = failing
    if isinstance(kind.refusal, str):
        pytest.skip(kind.refusal)
    before = threads()
    module = make(start=not kind.refuses_from_start)
    for round in range(2):
        raised = []
        try:
            if kind.refuses_from_start:
                # Armed first: the run meets the refusal at its first request of the kind.
                kind.refusal(module, emulator, round)
                if round == 0:
                    make.begin(module)
                else:
                    module.execute()
            else:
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
        started = threads_named(before, kind.started_threads)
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
        kept_threads = set(threads_named(before, KINDS[0].started_threads))
        failing = server.dataAcquisitionModule()
        daq_start(failing, emulator)
        failing_threads = set(threads_named(set(before) | kept_threads, KINDS[0].started_threads))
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


# ---- values a module cannot use ------------------------------------------------------------

def cpu_seconds(tasks):
    """The processor time the threads have used so far."""
    total = 0
    for task in tasks:
        try:
            total += processor_seconds(f"/proc/self/task/{task}/stat")
        except OSError:
            continue  # ended
    return total


def assert_no_core_busy(tasks, window=0.3):
    """None of the threads spins: together they use less than half a core over the window."""
    used = cpu_seconds(tasks)
    time.sleep(window)
    assert cpu_seconds(tasks) - used < 0.5 * window, "a thread of the module keeps a core busy"


def cleared_in_time(kind, holder, started):
    """Ends the module as a user does, with clear() (del where there is none): the call returns,
    and every thread of the module ends, within ENDED."""
    began = time.monotonic()
    if kind.runs:
        try:
            holder[0].clear()
        except core.errors.CoreError as error:
            # "save/save" at 1 asked for a save; one that could not be written is raised, naming
            # it, by the clear() that ends the module all the same.
            assert "module did not write the save '" in str(error), error
    holder.clear()
    gc.collect()
    assert time.monotonic() - began < ENDED, "ending the module took too long"
    wait_gone(started, ENDED)


def begun(kind, server, emulator, tmp_path):
    """A new module of the kind with its run begun; what the begin raised, if anything."""
    module = getattr(server, kind.factory)()
    begin = kind.begin or kind.start
    try:
        begin(module, emulator, tmp_path) if kind.uses_tmp_path else begin(module, emulator)
    except core.errors.CoreError as error:
        return module, [str(error)]
    return module, []


def calls_until_quiet(kind, module, until=lambda raised: True, bound=ENDED, more=0.2):
    """Calls the module until what it raised satisfies `until` (at most `bound` seconds), then
    for `more` seconds; the messages the calls raised."""
    raised = []
    deadline = time.monotonic() + bound
    quiet = None
    while quiet is None or time.monotonic() < quiet:
        try:
            module.finished() if kind.runs else module.getString(kind.probe)
        except core.errors.CoreError as error:
            raised.append(str(error))
        if quiet is None and (until(raised) or time.monotonic() > deadline):
            quiet = time.monotonic() + more
        time.sleep(0.02)
    return raised


@pytest.fixture(scope="module", params=KINDS, ids=lambda kind: kind.name)
def kind_emulator(request):
    """One emulator for the rows of a kind below: each row makes its own connection and module,
    and puts back what it changes of the devices' clocks."""
    emulator = Emulator(request.param.scenario)
    yield request.param, emulator
    emulator.stop()


@pytest.fixture
def kind_server(kind_emulator):
    kind, emulator = kind_emulator
    server = core.qvDAQServer(emulator.host, emulator.port, 6)
    if kind.prepare:
        kind.prepare(emulator)
    yield kind, emulator, server
    server.disconnect()


@pytest.mark.parametrize("time_base", [0.0, math.nan, -1.0, 1e-300], ids=["0", "nan", "-1", "1e-300"])
def test_a_time_base_the_module_cannot_count_with_ends_the_run_once_and_clear_ends_every_thread(
        kind_server, time_base, tmp_path):
    kind, emulator, server = kind_server
    clocks = [f"/{device}/system/properties/timebase" for device in kind.devices]
    kept = [emulator.control("node", path=path) for path in clocks]
    for path in clocks:
        emulator.control("set_node", path=path, value_type=1, value=time_base)
    try:
        ends_once_and_clears_in_time(kind, emulator, server, time_base, tmp_path)
    finally:
        for path, node in zip(clocks, kept):
            if "missing" in node:
                emulator.control("remove_node", path=path)
            else:
                emulator.control("set_node", path=path, value_type=node["value_type"], value=node["value"])


def ends_once_and_clears_in_time(kind, emulator, server, time_base, tmp_path):
    before = threads()
    module, raised = begun(kind, server, emulator, tmp_path)
    refused = lambda messages: any("cannot count its times" in m for m in messages)  # noqa: E731
    raised += calls_until_quiet(kind, module, lambda messages: not kind.counts_ticks or refused(raised + messages))
    started = {tid for tid in threads() if tid not in before}
    if kind.counts_ticks:
        # Raised once, by the call after the refusal or by the execute it stops, naming what.
        refusals = [m for m in raised if "cannot count its times" in m]
        assert len(refusals) == 1, raised
        shown = {0.0: "0", -1.0: "-1", 1e-300: "1e-300"}.get(time_base, "nan")
        assert all(f"a time base of {shown} s per tick for {kind.devices[0]}" in m for m in refusals), refusals
        assert module.finished()
        # Every execute meets the time base again, and raises it once.
        for _ in range(2):
            again = []
            try:
                module.execute()
            except core.errors.CoreError as error:
                again.append(str(error))
            again += calls_until_quiet(kind, module, lambda messages: refused(again + messages))
            assert len([m for m in again if "cannot count its times" in m]) == 1, again
            assert module.finished()
    assert_no_core_busy(started)
    holder = [module]
    del module
    cleared_in_time(kind, holder, started)


def test_a_refused_subscription_is_raised_by_the_next_call_once_naming_path_and_why(kind_server, tmp_path):
    kind, emulator, server = kind_server
    if not kind.refused:
        pytest.skip("the module records no subscription")
    module = getattr(server, kind.factory)()
    for path in kind.refused:
        if kind.name == "sweeper" or kind.name == "wqt_sweeper":
            module.set("device", kind.devices[0])
        module.subscribe(path)
        with pytest.raises(core.errors.CoreError, match=r"^Subscription to " + path.replace(".", r"\.") +
                                                        r" refused: (the data server has no node|Unknown)"):
            module.getInt("save/save")
        module.getInt("save/save")
    if not kind.records:
        module.clear()
        return
    # Executed without a usable subscription, the run ends and the next call says why.
    try:
        module.execute()
        with pytest.raises(core.errors.CoreError, match="nothing to record|no node is subscribed"):
            module.finished()
    except core.errors.CoreError as error:
        # The WQT sweeper refuses such a sweep at its execute.
        assert "subscribed" in str(error) or "lacks" in str(error) or kind.refused[0] in str(error), error
    assert module.finished()
    module.clear()


def numeric_settings(module):
    """The writable numeric parameters of a module: local path to the kind of number."""
    settings = {}
    for path, node in json.loads(module.listNodesJSON("*")).items():
        if "Write" not in node["Properties"]:
            continue
        if node["Type"] == "Double":
            settings[path.lstrip("/")] = float
        elif node["Type"].startswith("Integer"):
            settings[path.lstrip("/")] = int
    return settings


# The ends of each kind's range are those of the number kind: a narrower range clamps them to
# its own ends or refuses them.
EXTREMES = {"0": (0, 0.0), "-1": (-1, -1.0), "inf": (math.inf, math.inf), "-inf": (-math.inf, -math.inf),
            "lowest": (-2 ** 63, -sys.float_info.max), "highest": (2 ** 63 - 1, sys.float_info.max)}


@pytest.mark.parametrize("extreme", EXTREMES, ids=list(EXTREMES))
def test_every_numeric_setting_at_an_extreme_is_refused_or_its_run_is_cleared_in_time(kind_server, extreme, tmp_path):
    kind, emulator, server = kind_server
    before = threads()
    module, _ = begun(kind, server, emulator, tmp_path)
    settings = numeric_settings(module)
    assert settings
    as_int, as_float = EXTREMES[extreme]
    for path, number in settings.items():
        try:
            module.set(path, as_int if number is int else as_float)
        except core.errors.CoreError:
            pass  # refused at once
    # Refusals come one a call; a run that holds the module thread makes the calls wait.
    deadline = time.monotonic() + 2 * ENDED
    for _ in range(len(settings) + 2):
        try:
            module.getDouble(next(iter(settings)))
            break
        except core.errors.CoreError as error:
            if "Timeout" in str(error) or time.monotonic() > deadline:
                break
    started = {tid for tid in threads() if tid not in before}
    holder = [module]
    del module
    cleared_in_time(kind, holder, started)


def set_and_read(module, path, value):
    """Sets the value and reads the setting back: the value held, or the refusal a call raised."""
    try:
        module.set(path, value)
        return module.getDouble(path), None
    except core.errors.CoreError as error:
        return None, str(error)


@pytest.mark.parametrize("end", ["low", "high"])
def test_every_numeric_setting_at_the_real_end_of_its_range_is_taken_or_refused_and_its_run_cleared_in_time(
        kind_server, end, tmp_path):
    kind, emulator, server = kind_server
    before = threads()
    module, _ = begun(kind, server, emulator, tmp_path)
    settings = numeric_settings(module)
    ends = {}
    for path, number in settings.items():
        beyond = {(int, "low"): -2 ** 63, (int, "high"): 2 ** 63 - 1,
                  (float, "low"): -sys.float_info.max, (float, "high"): sys.float_info.max}[number, end]
        # A range that clamps holds the value at its end; one that refuses names its ends.
        held, refusal = set_and_read(module, path, beyond)
        if refusal is None:
            ends[path] = held
            continue
        if "Timeout" in refusal:
            break  # a run holds the module thread: what was set is cleared below
        found = re.search(re.escape(f"module parameter /{path}: its range is ") + r"(\S+) to (\S+)\.", refusal)
        if found:
            edge = found[1] if end == "low" else found[2]
            ends[path] = int(edge) if number is int else float(edge)
            set_and_read(module, path, ends[path])
    assert ends, "no setting reached the end of its range"
    started = {tid for tid in threads() if tid not in before}
    holder = [module]
    del module
    cleared_in_time(kind, holder, started)
