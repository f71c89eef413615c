"""Blocking calls against a server that stops answering: every one lets the other threads of the
interpreter run while it waits, and Ctrl-C ends it at once with KeyboardInterrupt.

Each case runs in a child interpreter with an emulator of its own (muting is server-wide). The
child prepares the call while the server answers, mutes it, starts a ticker thread, begins the
call and has a helper process send it SIGINT a second later. It reports the ticker's ticks
during the call, against its pace just before, and how long after SIGINT the call raised. The
children run side by side.

Module calls that do not wait for the server (read, finish, getInt of a module parameter) return
at once against a silent server and have no row here. The calls that end module threads (clear,
del of a module or of its server) have rows, though they need no interrupt: a stop ends the waits
of the module threads for the silent server, so such a call has returned before Ctrl-C comes,
instead of waiting out the time-outs of the threads' requests. A call that waits behind another
thread's call on the same server waits for the session, and discovery for the network's answers:
Ctrl-C ends those waits alike.

Last, programs that end while a daemon thread is inside a call, of each kind, end with their own
exit status every time."""

import json
import os
import signal
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SAMPLE = "/dev1234/demods/0/sample"
# The call is interrupted after this long; the ticker counts during it.
INTERRUPT_AFTER_S = 1.0
# The calls that end module threads need no interrupt; theirs comes before the 5 s that the
# threads' requests to the silent server would wait, so that a loaded machine's slower end is
# not taken for a wait.
ENDING_INTERRUPT_AFTER_S = 4.0
TICK_S = 0.02
# How long a call would wait on its own after the interrupt came: discovery listens for 2 s, and
# the others wait out the time-outs of requests to the silent server (5 s and more), the poll
# ahead of them (8 s) or their own length (20 s). A call that did not hear Ctrl-C would end only
# then; one that heard it ends well before, however slowly a loaded machine schedules it.
OWN_WAIT_AFTER_INTERRUPT_S = {"discovery": 2.0 - INTERRUPT_AFTER_S}
LEAST_OWN_WAIT_AFTER_INTERRUPT_S = 4.0

CHILD = r"""
import json, os, signal, subprocess, sys, threading, time
sys.path.insert(0, os.getcwd())
from tests.emulator.process import EmulatorProcess
import vornak.core as core

signal.signal(signal.SIGINT, signal.default_int_handler)
case, interrupt_after, tick = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
# Module cases: the scenario whose device the module measures, what it is given before the
# server falls silent, and the call that then waits for the server or the module's thread.
MODULES = {
    "dataAcquisitionModule": ("modules", "dev1234", ["subscribe"]),
    "record": ("modules", "dev1234", ["subscribe"]),
    "sweep": ("sweeper", "dev2", ["subscribe"]),
    "impedanceModule": ("impedance", "dev1", ["execute"]),
    "pidAdvisor": ("advisors", "dev1234", ["calculate", "execute"]),
}
factory, _, method = case.partition(".")
scenario, device, steps = MODULES.get(factory, ("default", "dev1234", []))
SAMPLE = f"/{device}/demods/0/sample"
emulator = EmulatorProcess(scenario)
emulator.control("set_node", path=f"/{device}/system/properties/timebase", value_type=1, value=1 / 60e6)
kept = {}

def server():
    return core.qvDAQServer(emulator.host, emulator.port, 6)

def module():
    daq = kept["daq"] = server()
    made = kept["module"] = getattr(daq, factory)()
    made.set("device", device)
    for step in steps:
        if step == "subscribe":
            made.subscribe(SAMPLE + ".x")
        elif step == "calculate":
            made.set("calculate", 1)
        else:
            made.execute()
    return made

def prepared():
    # Returns the call to interrupt, made ready while the server still answers.
    if case == "constructor":
        return lambda: kept.setdefault("late", server())
    if case == "connect":
        daq = kept["daq"] = server()
        daq.disconnect()
        return daq.connect
    if method == "del":
        module()
        def drop():
            del kept["module"]
        return drop
    if method == "del-server":
        module()
        def drop():
            del kept["daq"]
        return drop
    if factory == "behind":
        # Another thread is inside a long poll on the same server: the call waits for the
        # session's lock, which is a wait like any other.
        daq = kept["daq"] = server()
        daq.subscribe(SAMPLE)
        daq.sync()
        made = daq.dataAcquisitionModule()
        threading.Thread(target=lambda: daq.poll(8, 100, 0, True), daemon=True).start()
        return {
            "getInt": lambda: daq.getInt("/dev1234/demods/0/order"),
            "listNodes": lambda: daq.listNodes("/dev1234/demods/0"),
            "module-set": lambda: made.set("grid/cols", 10),
        }[method]
    if factory == "discovery":
        discovery = core.qvDiscovery()
        return {"findAll": discovery.findAll, "find": lambda: discovery.find("dev1234")}[method]
    if method:
        made = module()
        return {"execute": made.execute, "clear": made.clear,
                "unsubscribe": lambda: made.unsubscribe(SAMPLE + ".x")}[method]
    daq = kept["daq"] = server()
    daq.subscribe(SAMPLE)
    daq.sync()
    return {
        "getInt": lambda: daq.getInt("/dev1234/demods/0/order"),
        "getDouble": lambda: daq.getDouble("/dev1234/demods/0/rate"),
        "getString": lambda: daq.getString("/dev1234/features/devtype"),
        "getSample": lambda: daq.getSample(SAMPLE),
        "get": lambda: daq.get("/dev1234/demods/0/rate", flat=True),
        "syncSetInt": lambda: daq.syncSetInt("/dev1234/demods/0/order", 3),
        "syncSetDouble": lambda: daq.syncSetDouble("/dev1234/demods/0/rate", 100.0),
        "set": lambda: daq.set([("/dev1234/demods/0/rate", 100.0), ("/dev1234/demods/0/order", 3)]),
        "subscribe": lambda: daq.subscribe("/dev1234/demods/1/sample"),
        "unsubscribe": lambda: daq.unsubscribe(SAMPLE),
        "poll": lambda: daq.poll(20, 100, 0, True),
        "pollEvent": lambda: daq.pollEvent(20000),
        "listNodes": lambda: daq.listNodes("/dev1234/demods/0"),
        "listNodesJSON": lambda: daq.listNodesJSON("/dev1234/demods/0"),
        "help": lambda: daq.help("/dev1234/demods/0/rate"),
        "sync": daq.sync,
    }[case]

call = prepared()
emulator.control("mute")
ticks = 0
running = True

def ticker():
    global ticks
    while running:
        time.sleep(tick)
        ticks += 1

thread = threading.Thread(target=ticker, daemon=True)
# The ticker's own pace on this machine now, with nothing else to wait for.
begun = time.monotonic()
thread.start()
time.sleep(0.5)
calibration = ticks / (time.monotonic() - begun)
# The helper sends SIGINT on its own clock: it needs no interpreter lock of this process.
killer = subprocess.Popen([sys.executable, "-c",
                           "import os, signal, sys, time; time.sleep(float(sys.argv[2])); "
                           "os.kill(int(sys.argv[1]), signal.SIGINT); print(time.monotonic(), flush=True)",
                           str(os.getpid()), str(interrupt_after)], stdout=subprocess.PIPE, text=True)
started = time.monotonic()
before = ticks
outcome = "returned"
try:
    call()
    # A deferred interrupt (a destructor's) is raised at the next instructions.
    for _ in range(100):
        pass
except KeyboardInterrupt:
    outcome = "interrupted"
except BaseException as error:
    outcome = f"raised {type(error).__name__}: {error}"
ended = time.monotonic()
ticked = ticks - before
running = False
# A call that was over before the interrupt came must not be cut short by it now: the read of the
# helper's clock below would lose what it had buffered.
signal.signal(signal.SIGINT, signal.SIG_IGN)
sent = float(killer.communicate()[0].strip() or "nan")
print(json.dumps({"outcome": outcome, "ticks": ticked, "possible": calibration * (ended - started),
                  "call_s": ended - started, "latency_s": ended - sent}), flush=True)
# The muted server would keep the ends of the sessions waiting; the emulator ends with its stdin.
os._exit(0)
"""

SERVER_CASES = ["constructor", "connect", "getInt", "getDouble", "getString", "getSample", "get", "syncSetInt",
                "syncSetDouble", "set", "subscribe", "unsubscribe", "poll", "pollEvent", "listNodes",
                "listNodesJSON", "help", "sync"]
# The module calls that wait for a silent server (their own requests, or the module thread's).
MODULE_CASES = [
    "dataAcquisitionModule.execute", "record.execute", "sweep.execute", "sweep.unsubscribe",
    "impedanceModule.clear", "pidAdvisor.clear", "impedanceModule.del", "pidAdvisor.del",
    "impedanceModule.del-server", "pidAdvisor.del-server", "sweep.del-server", "dataAcquisitionModule.del-server",
]
# Calls that wait behind another thread's poll of eight seconds on the same server, and the
# waits of discovery, which needs no server.
WAITING_CASES = ["behind.getInt", "behind.listNodes", "behind.module-set",
                 "discovery.findAll", "discovery.find"]
# The calls that stop module threads, whose waits end at the stop: they return on their own.
ENDING_THREADS = ("clear", "del", "del-server")
CASES = SERVER_CASES + MODULE_CASES + WAITING_CASES
NAMES = [case.values[0] if hasattr(case, "values") else case for case in CASES]


def interrupt_after(case):
    return ENDING_INTERRUPT_AFTER_S if case.partition(".")[2] in ENDING_THREADS else INTERRUPT_AFTER_S


def run_case(case):
    # SIGINT ignored, as in a background job: the child must set its own handler.
    done = subprocess.run([sys.executable, "-c", CHILD, case, str(interrupt_after(case)), str(TICK_S)], cwd=ROOT,
                          capture_output=True, text=True, timeout=90,
                          preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
    if done.returncode != 0 or not lines:
        return {"outcome": f"child failed ({done.returncode})", "stderr": done.stderr[-2000:]}
    return json.loads(lines[-1])


@pytest.fixture(scope="module")
def outcomes():
    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 2)) as pool:
        return dict(zip(NAMES, pool.map(run_case, NAMES)))


@pytest.mark.parametrize("case", CASES)
def test_a_blocked_call_lets_other_threads_run_and_ends_at_ctrl_c(outcomes, case):
    result = outcomes[case]
    if case.partition(".")[2] in ENDING_THREADS:
        # Returned with no KeyboardInterrupt: over before the interrupt was sent.
        assert result["outcome"] == "returned", result
        assert result["call_s"] < interrupt_after(case), result
    else:
        assert result["outcome"] == "interrupted", result
        own_wait = OWN_WAIT_AFTER_INTERRUPT_S.get(case.partition(".")[0], LEAST_OWN_WAIT_AFTER_INTERRUPT_S)
        assert result["latency_s"] < 0.75 * own_wait, result
    # A tick under way when the call ends is not counted yet; a call of a few ticks' length may
    # be over before a loaded machine schedules the ticker at all. A call that held the
    # interpreter lock would leave the ticker next to none; half its pace before the call allows
    # for a machine whose load changes during the call.
    if result["possible"] >= 5:
        assert result["ticks"] >= 0.5 * result["possible"] - 1, result


def test_an_interrupted_poll_keeps_its_samples_for_the_next_and_the_session_stays_usable():
    code = r"""
import json, os, signal, subprocess, sys, threading, time
sys.path.insert(0, os.getcwd())
from tests.emulator.process import EmulatorProcess
import vornak.core as core

signal.signal(signal.SIGINT, signal.default_int_handler)
SAMPLE = "/dev1234/demods/0/sample"
emulator = EmulatorProcess()
emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
daq = core.qvDAQServer(emulator.host, emulator.port, 6)
daq.subscribe(SAMPLE)
daq.sync()
# Samples keep coming in for the whole poll; the interrupt lands in the middle of it.
emulator.control("counter_stream", path=SAMPLE, samples=3000, per_block=[100], rate=2000, piece_bytes=1000, timestamp=4096,
                 timestamp_step=16)
killer = subprocess.Popen([sys.executable, "-c", "import os, signal, sys, time; time.sleep(0.8); "
                           "os.kill(int(sys.argv[1]), signal.SIGINT)", str(os.getpid())])
interrupted = False
try:
    daq.poll(5, 100, 0, True)
except KeyboardInterrupt:
    interrupted = True
killer.wait()
x = []
deadline = time.monotonic() + 10
while len(x) < 3000 and time.monotonic() < deadline:
    data = daq.poll(0.2, 100, 0, True)
    if SAMPLE in data:
        x.extend(int(v) for v in data[SAMPLE]["x"])
daq.setInt("/dev1234/demods/0/order", 5)
print(json.dumps({"interrupted": interrupted, "x": x, "order": daq.getInt("/dev1234/demods/0/order")}))
daq.disconnect()
emulator.stop()
"""
    done = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True, text=True, timeout=60,
                          preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout.splitlines()[-1])
    assert result["interrupted"]
    # The first sample polled after the interrupt is the first the stream sent: what the
    # interrupted poll had taken was kept, and nothing is missing or doubled after it.
    assert result["x"] == list(range(3000))
    assert result["order"] == 5


# A daemon thread loops one kind of call while the main thread ends the program. The thread's
# call returns, or is stopped, while the interpreter finalizes; the program must end as written
# (its own exit status, no abort, no hang) every time, whatever the call was doing then.
EXIT_CHILD = r"""
import os, signal, subprocess, sys, threading, time
import vornak.core as core

kind, host, port, delay = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
# Started with SIGINT ignored, as in a background job: the Ctrl-C at exit needs the handler.
signal.signal(signal.SIGINT, signal.default_int_handler)
PLAY = "wave w = sine(1024, 1, 0, 1); while (1) { playWave(w); }"
if kind != "compile":
    daq = core.qvDAQServer(host, port, 6)
    daq.subscribe("/dev1234/demods/0/sample")
if kind in ("read", "progress", "poll-long"):
    module = daq.dataAcquisitionModule()
    module.set("device", "dev1234")
    module.subscribe("/dev1234/demods/0/sample.x")
    module.execute()
CALLS = {
    "get": lambda: daq.getDouble("/dev1234/demods/0/rate"),
    "poll": lambda: daq.poll(0.05, 10, 0, True),
    "read": lambda: module.read(True),
    "progress": lambda: module.progress(),
    "compile": lambda: core.compile_mivo(PLAY, "PBAWG8", "", 0, samplerate=2.4e9),
    # Not a daemon: the interpreter waits for it at exit until Ctrl-C ends that wait.
    "ctrl-c": lambda: daq.poll(0.05, 10, 0, True),
}
call = CALLS.get(kind)
begun = threading.Event()

def loop():
    while True:
        begun.set()
        call()

if kind == "poll-long":
    # Straight into the call: nothing of this module's globals stays referenced by the thread,
    # so that the interpreter's end destroys them (the module object) while the poll runs.
    threading.Thread(target=daq.poll, args=(36000, 10, 0, True), daemon=True).start()
    time.sleep(0.3)
else:
    threading.Thread(target=loop, daemon=kind != "ctrl-c").start()
    begun.wait()
    time.sleep(delay)
if kind == "ctrl-c":
    subprocess.Popen([sys.executable, "-c", "import os, signal, sys, time; time.sleep(0.5); "
                      "os.kill(int(sys.argv[1]), signal.SIGINT)", str(os.getpid())])
sys.exit(7)
"""

EXIT_KINDS = ["get", "poll", "read", "progress", "compile", "poll-long", "ctrl-c"]
EXIT_RUNS = 20


def run_exit_child(kind, port, run):
    # Delays spread over a few milliseconds, so that the exit meets the call at different points.
    done = subprocess.run([sys.executable, "-c", EXIT_CHILD, kind, "127.0.0.1", str(port), str(0.002 * (run % 10))],
                          cwd=ROOT, capture_output=True, text=True, timeout=60,
                          preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    return done.returncode, done.stderr[-1500:]


@pytest.fixture(scope="module")
def exit_server():
    from tests.emulator.process import EmulatorProcess

    server = EmulatorProcess("modules")
    server.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
    yield server
    server.stop()


@pytest.mark.parametrize("kind", EXIT_KINDS)
def test_a_program_ends_with_its_own_status_while_a_daemon_thread_is_inside_a_call(exit_server, kind):
    runs = 5 if kind in ("poll-long", "ctrl-c") else EXIT_RUNS
    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 2)) as pool:
        results = list(pool.map(lambda run: run_exit_child(kind, exit_server.port, run), range(runs)))
    failed = [result for result in results if result[0] != 7]
    assert not failed, failed
