"""A module ends when it is told to, over the table of every module kind: on a server that stopped
answering, with a write still queued, clear() and del end every thread of the module and close its
connection, a write the module could not apply is named, a second clear() finds the module gone,
and nothing reaches the server from the module afterwards. A clear() or del that Ctrl-C ends while
another thread holds the session still ends the module: it stops working at once, and its threads
and connection go as soon as the session is free. A qvDAQServer deleted while another thread is
inside one of its modules' calls answers Ctrl-C."""

import gc
import json
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import vornak.core as core
from tests.python.conftest import Emulator
from tests.python.test_module_failure_paths import ENDED, HANG, KINDS, threads, threads_named, wait_gone, wait_until

ROOT = Path(__file__).resolve().parents[2]

# A harmless write per kind, queued while the server is silent.
QUEUED = {
    "daq": ("historylength", 50), "sweeper": ("historylength", 50), "wqt_sweeper": ("historylength", 50),
    "scope": ("historylength", 50), "recorder": ("historylength", 50), "zoom_fft": ("overlap", 0.5),
    "impedance": ("expectedstatus", 0), "device_settings": ("throwonerror", 0),
    "pid_advisor": ("display/freqstart", 10.0), "precompensation_advisor": ("exponentials/0/amplitude", 0.5),
    "awg": ("index", 0), "quantum_analyzer": ("historylength", 50), "multi_device_sync": ("phasesync", 0),
}
# What makes the module thread of a kind wait for the silent server before the queued write: the
# kinds whose runs ask the server on their own need nothing; for these, a write that starts their
# running measurement over waits for the server as it is applied.
STALLS = {"daq": ("grid/cols", 50), "zoom_fft": ("bit", 5)}
ASKS_ON_ITS_OWN = {"sweeper", "wqt_sweeper", "impedance", "pid_advisor", "multi_device_sync"}
NOT_APPLIED = re.compile(r"^The (\w+) module ended before it applied the writes? of '([^']+)'(?:, '([^']+)')*; "
                         r"th(?:at|ose) settings? (?:was|were) not made\.")


def connections(emulator):
    return set(emulator.control("clients")["numbers"])


def requests_of(emulator, numbers, after=None):
    """The requests the connections sent, as the emulator logged them (after a time of
    time.monotonic(), which is the emulator's clock too)."""
    return [entry for entry in emulator.log()
            if entry["client"] in numbers and (after is None or entry["time"] > after)]


@pytest.fixture(params=KINDS, ids=lambda kind: kind.name)
def silent(request, tmp_path):
    """A module of the kind, begun on a server that then stopped answering, with the module thread
    waiting for the server where the kind's run makes it wait, and a write queued: the kind, the
    emulator, a holder of the module (its only reference), its threads, its connections and the
    paths written since the server fell silent."""
    kind = request.param
    emulator = Emulator(kind.scenario)
    server = core.qvDAQServer(emulator.host, emulator.port, 6)
    if kind.prepare:
        kind.prepare(emulator)
    before_threads, before_connections = threads(), connections(emulator)
    module = getattr(server, kind.factory)()
    own = connections(emulator) - before_connections
    begin = kind.begin or kind.start
    begin(module, emulator, tmp_path) if kind.uses_tmp_path else begin(module, emulator)
    started = threads_named(before_threads, kind.started_threads)
    silent_from = len(emulator.log())
    emulator.control("mute")
    written = []
    if kind.name in STALLS:
        module.set(*STALLS[kind.name])
        written.append(STALLS[kind.name][0])
    if kind.name in ASKS_ON_ITS_OWN or kind.name in STALLS:
        wait_until(lambda: any(e["client"] in own for e in emulator.log()[silent_from:]),
                   "the module thread waits for the silent server", timeout=HANG)
    path, value = QUEUED[kind.name]
    module.set(path, value)
    written.append(path)
    holder = [module]
    del module
    yield kind, emulator, holder, started, own, written, server
    emulator.control("mute", on=False)
    server.disconnect()
    emulator.stop()


def check_not_applied(kind, error, written):
    """A clear() that raises names the module and writes it was given."""
    found = NOT_APPLIED.match(str(error))
    assert found, str(error)
    names = [name for name in found.groups()[1:] if name]
    assert all(name.split("/", 1)[1] in written for name in names), (names, written)


def ended_and_silent(emulator, own, started, returned):
    """The module's threads and connections are gone, and the server got nothing from it after
    `returned`, also once it answers again."""
    wait_gone(started, ENDED)
    wait_until(lambda: not (connections(emulator) & own), "the module's connections were closed", timeout=HANG)
    emulator.control("mute", on=False)
    time.sleep(0.3)
    assert requests_of(emulator, own, after=returned) == []


def test_clear_ends_a_module_with_a_queued_write_on_a_silent_server_and_a_second_clear_finds_it_gone(silent):
    kind, emulator, holder, started, own, written, _ = silent
    if not kind.runs:
        pytest.skip("its Python object has no clear()")
    module = holder[0]
    try:
        module.clear()
    except core.errors.CoreError as error:
        check_not_applied(kind, error, written)
    returned = time.monotonic()
    ended_and_silent(emulator, own, started, returned)
    assert module.clear() is None
    with pytest.raises(core.errors.CoreError, match=r"^Illegal handle\. The module was cleared"):
        module.finished()


def test_del_ends_a_module_with_a_queued_write_on_a_silent_server_and_says_so_in_its_own_words(silent, capfd):
    kind, emulator, holder, started, own, written, _ = silent
    capfd.readouterr()
    holder.clear()
    gc.collect()
    returned = time.monotonic()
    ended_and_silent(emulator, own, started, returned)
    # A write not applied is logged, in the library's words; the user's stderr meets no source
    # location of the library.
    err = capfd.readouterr().err
    assert "Source: " not in err and "dtor" not in err, err


def test_disconnect_ends_a_module_with_a_queued_write_on_a_silent_server_at_once(silent, capfd):
    kind, emulator, holder, started, own, written, server = silent
    capfd.readouterr()
    began = time.monotonic()
    server.disconnect()
    returned = time.monotonic()
    # As the end of a program does: no module's stop waits for queued writes.
    assert returned - began < ENDED, "ending the modules took too long"
    ended_and_silent(emulator, own, started, returned)
    err = capfd.readouterr().err
    assert "Source: " not in err, err


# ---- Ctrl-C while the session is busy -------------------------------------------------------

CHILD = r"""
import gc, json, os, signal, subprocess, sys, threading, time
sys.path.insert(0, os.getcwd())
from tests.emulator.process import EmulatorProcess
import vornak.core as core

signal.signal(signal.SIGINT, signal.default_int_handler)
case = sys.argv[1]
# The other thread's poll, which holds the session.
POLL_S = 5.0
emulator = EmulatorProcess("sweeper")
emulator.control("set_node", path="/dev2/system/properties/timebase", value_type=1, value=1 / 60e6)

def numbers():
    return set(emulator.control("clients")["numbers"])

def counts():
    return len(os.listdir("/proc/self/task")), len(os.listdir("/proc/self/fd"))

# A helper process that sends SIGINT `seconds` after it is told to: it needs no interpreter lock
# of this process, and it has started before (a loaded machine may take seconds to start an
# interpreter).
class Interrupter:
    def __init__(self, seconds):
        self.process = subprocess.Popen(
            [sys.executable, "-c",
             "import os, signal, sys, time; print('ready', flush=True); sys.stdin.readline(); "
             "time.sleep(float(sys.argv[2])); os.kill(int(sys.argv[1]), signal.SIGINT); "
             "print(time.monotonic(), flush=True)",
             str(os.getpid()), str(seconds)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline().strip() == "ready"

    def go(self):
        self.process.stdin.write("go\n")
        self.process.stdin.flush()

    # When it sent SIGINT, on the clock of this process.
    def sent(self):
        return float(self.process.communicate()[0])

# A thread inside `call`: it tells as it calls, and this thread waits for that, then pauses so
# that the call takes what it holds.
def begun_in_thread(call):
    begun = threading.Event()
    times = {}
    def run():
        times["began"] = time.monotonic()
        begun.set()
        call()
    thread = threading.Thread(target=run)
    thread.start()
    begun.wait()
    time.sleep(0.3)
    return thread, times

daq = core.qvDAQServer(emulator.host, emulator.port, 6)
daq.subscribe("/dev2/demods/0/sample")
daq.sync()
before = counts()
known = numbers()
sweep = daq.sweep()
own = numbers() - known
for name, value in {"device": "dev2", "gridnode": "sigouts/0/amplitudes/0", "start": 1.0, "stop": 40.0,
                    "samplecount": 40, "endless": 1, "settling/time": 0.05}.items():
    sweep.set(name, value)
sweep.subscribe("/dev2/demods/0/sample")
sweep.execute()

def writes(after=0.0):
    return [e for e in emulator.control("log")["log"]
            if e["client"] in own and e["path"].endswith("sigouts/0/amplitudes/0") and e["time"] > after]

deadline = time.monotonic() + 60
while len(writes()) < 3:
    assert time.monotonic() < deadline, "the sweep wrote nothing"
    time.sleep(0.02)

outcome = "returned"
if case in ("del", "clear"):
    # Another thread holds the session for the whole poll; the module's end waits behind it.
    killer = Interrupter(0.5)
    poller, times = begun_in_thread(lambda: daq.poll(POLL_S, 100, 0, True))
    killer.go()
    try:
        if case == "del":
            del sweep
            for _ in range(100):  # a destructor's interrupt is raised at the next instructions
                pass
        else:
            sweep.clear()
    except KeyboardInterrupt:
        outcome = "interrupted"
    interrupted = time.monotonic()
    sent = killer.sent()
    poller.join()
    # The module's end completes once the session is free: its threads and connection go.
    deadline = time.monotonic() + 20
    while counts() != before or numbers() & own:
        if time.monotonic() > deadline:
            break
        time.sleep(0.02)
    print(json.dumps({"outcome": outcome, "latency_s": interrupted - sent, "writes_after": len(writes(interrupted)),
                      "before_poll_ended": interrupted < times["began"] + POLL_S,
                      "counts": counts(), "before": before, "connections_left": len(numbers() & own),
                      "second_clear": None if case == "del" else str(sweep.clear())}), flush=True)
else:
    # Another thread is inside a call of the module that waits for the silent server; the
    # server object is deleted behind it.
    emulator.control("mute")
    raised = []
    def unsubscribe():
        try:
            sweep.unsubscribe("/dev2/demods/0/sample")
        except Exception as error:
            raised.append(str(error))
    killer = Interrupter(0.7)
    caller, _ = begun_in_thread(unsubscribe)
    killer.go()
    deleting = time.monotonic()
    try:
        del daq
        for _ in range(100):
            pass
    except KeyboardInterrupt:
        outcome = "interrupted"
    interrupted = time.monotonic()
    sent = killer.sent()
    caller.join(20)
    print(json.dumps({"outcome": outcome, "latency_s": interrupted - sent, "del_s": interrupted - deleting,
                      "caller_ended": not caller.is_alive(),
                      "raised": raised}), flush=True)
# The emulator ends with its stdin.
os._exit(0)
"""


def run_child(case):
    # SIGINT ignored, as in a background job: the child sets its own handler.
    done = subprocess.run([sys.executable, "-c", CHILD, case], cwd=ROOT, capture_output=True, text=True,
                          timeout=120, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
    assert done.returncode == 0 and lines, done.stderr[-3000:]
    return json.loads(lines[-1]), done.stderr


@pytest.mark.parametrize("case", ["del", "clear"])
def test_an_end_that_ctrl_c_interrupts_behind_another_threads_poll_still_ends_the_module(case):
    result, err = run_child(case)
    assert result["outcome"] == "interrupted", result
    # Ctrl-C ended the wait, not the session that the poll let go of.
    assert result["before_poll_ended"], result
    # The module stopped working when its end was asked for, before the wait that Ctrl-C ended.
    assert result["writes_after"] == 0, result
    # Its end completed once the other thread's poll let go of the session.
    assert result["connections_left"] == 0, result
    assert result["counts"] == result["before"], result
    if case == "clear":
        assert result["second_clear"] == "None", result
    assert "Source: " not in err, err


def test_a_server_object_deleted_behind_a_module_call_answers_ctrl_c_and_ends_that_call():
    result, err = run_child("del-server")
    assert result["outcome"] == "interrupted", result
    # Ctrl-C ended the wait: without it, the deletion waits out the 5 s that a module request is
    # given (less the pause before it); this bound only catches that.
    assert result["del_s"] < 4.5, result
    assert result["caller_ended"], result
    assert result["raised"] == ["Main vornak.core interface was removed. Calls to module are illegal."], result
