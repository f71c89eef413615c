"""A program that uses the library as a lab does, several mechanisms at once, and keeps an exact
account of what it asked for and what came: for the lab check (a short run,
tests/python/test_lab_check.py) and its long-run benchmark (bench/lab_long_run.py).

Two emulated data servers run beside each other, each reached through one qvDAQServer:
- the lock-in server (scenario "sweeper") streams three demodulators of dev5 that the main thread
  polls with `poll`, and runs the sweeper's device (dev2);
- the module server (scenario "modules") feeds a data acquisition module on signals of two
  demodulators.
Around them, threads set and read back nodes on both servers, the data acquisition module and
the sweeper save in HDF5, MAT and CSV by turns and are ended and made anew, a Mivo program is
compiled now and then, and both servers are killed and started again on their ports, after which
the same qvDAQServer objects connect again. Once in the last connection the main thread's poll
is ended by Ctrl-C.

The lock-in server accounts for every sample it sent and left out. Before each kill and at the
end the polled streams are held back until every sample sent has arrived, so that each
connection's streams are compared with the server's account sample by sample: first and last
time stamp, count, and every step between two samples (the stream's step, except where the server
left samples out). Saves are counted as asked, raised or found on disk; the files are read back
afterwards (`check_saves`), by readers that the library did not produce."""

import json
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np

import vornak.core as core
from tests.emulator import wire
from tests.emulator.process import EmulatorProcess

DETECT = 0x8
POLL_PATHS = [f"/dev5/demods/{k}/sample" for k in range(3)]
RATES = [4096.0, 2048.0, 1024.0]
TIMEBASE = 2.0 ** -24
STEPS = {path: round(1.0 / (rate * TIMEBASE)) for path, rate in zip(POLL_PATHS, RATES)}
# The server leaves samples out of this stream once per connection; the others stream whole.
DROP_PATH = POLL_PATHS[2]
DROPPED = 25
POLL_LENGTHS = [0.3, 1.0, 2.0]
DAQ_SIGNALS = {"/dev1234/demods/0/sample.x": (0, "x"), "/dev1234/demods/1/sample.y": (1, "y")}
DAQ_COUNT = 1000
SWEEP_SAMPLE = "/dev2/demods/0/sample"
FORMATS = ["hdf5", "mat", "csv"]
EXTENSIONS = {"hdf5": ".h5", "mat": ".mat", "csv": ".csv"}
PLAY = "wave w = sine(1024, 1, 0, 1); while (1) { playWave(w); }"
# Nodes each setter thread owns alone: a read-back holds what that thread wrote last.
SETTINGS = {
    "lockin": [("/dev7/sigouts/0/amplitudes/0", "Double"), ("/dev7/demods/3/order", "Int")],
    "modules": [("/dev1234/oscs/0/freq", "Double"), ("/dev1234/status/echowrite", "Int")],
}
# Hang guards only: a loaded two-core machine takes its time, nothing is judged by it.
HANG = 120.0


def process_figures():
    """Resident memory (bytes), threads and open descriptors of this process."""
    rss = 0
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) * 1024
    return rss, len(os.listdir("/proc/self/task")), len(os.listdir("/proc/self/fd"))


class StreamAccount:
    """What one connection's polls delivered of one stream, checked sample by sample as it comes."""

    def __init__(self, step):
        self.step = step
        self.first = None
        self.last = None
        self.samples = 0
        self.steps = []          # [previous, next] time stamps of every step that is not `step`
        self.polls = []          # per poll that held the stream: [first, last, dataloss, blockloss]

    def add(self, timestamps, dataloss, blockloss):
        timestamps = np.asarray(timestamps, dtype=np.int64)
        if len(timestamps) == 0:
            return
        if self.first is None:
            self.first = int(timestamps[0])
            joined = timestamps
        else:
            joined = np.concatenate([[self.last], timestamps])
        odd = np.flatnonzero(np.diff(joined) != self.step)
        self.steps.extend([int(joined[k]), int(joined[k + 1])] for k in odd[:100])
        self.samples += len(timestamps)
        self.last = int(timestamps[-1])
        self.polls.append([int(timestamps[0]), self.last, bool(dataloss), bool(blockloss)])

    def summary(self):
        return {"first": self.first, "last": self.last, "samples": self.samples, "steps": self.steps,
                "polls": self.polls}


class Connection:
    """One connection of the polling session: its streams, and the server's account of them."""

    def __init__(self, generation):
        self.generation = generation
        self.streams = {path: StreamAccount(STEPS[path]) for path in POLL_PATHS}
        self.sent = None
        self.drained = None
        self.loss_raised = False

    def summary(self):
        return {"generation": self.generation, "sent": self.sent, "drained": self.drained,
                "loss_raised": self.loss_raised,
                "streams": {path: s.summary() for path, s in self.streams.items()}}


class ModuleRecord:
    """One module from its making to its end: what its calls raised and the saves asked of it."""

    def __init__(self, lab, kind, generation):
        self.lab = lab
        self.kind = kind
        self.generation = generation
        self.losses = []         # [call, message]: the lost connection, as raised
        self.failures = []       # [call, message] of every other failure a call raised
        self.saves = []          # [name, format, "asked" | "raised by save()"]
        self.cleared = None      # what clear() raised, or "" when it returned
        self.ended = None        # the server's generation when clear() was called
        self.progress = (None, 0.0)        # the progress last read, and when
        # A sweep that was over before a kill does not use the connection any more: it may
        # never learn of the loss.
        self.finished_before_kill = False

    @property
    def lost(self):
        return bool(self.losses)

    def call(self, what, *arguments):
        try:
            return what(*arguments)
        except core.errors.ConnectionError as error:
            # The server of this module's connection was killed: its loss.
            if self.lab.generation > self.generation or self.lab.killing:
                self.losses.append([what.__name__, str(error)])
            else:
                self.failures.append([what.__name__, str(error)])
        except core.errors.CoreError as error:
            self.failures.append([what.__name__, str(error)])
        return None

    def save(self, module, name, fileformat):
        self.call(module.set, "save/fileformat", fileformat)
        raised = len(self.failures) + len(self.losses)
        self.call(module.save, name)
        self.saves.append([name, fileformat, "asked" if len(self.failures) + len(self.losses) == raised
                           else "raised by save()"])
        self.wait_written(module)

    def wait(self, condition, what):
        """Waits until `condition()` holds; False when the connection was lost first."""
        deadline = time.monotonic() + HANG
        while not self.lost:
            if condition():
                return True
            if self.lab.stop.is_set():
                return False
            if time.monotonic() > deadline:
                self.lab.unexpected.append(f"{self.kind}: timed out waiting until {what}")
                return False
            time.sleep(0.05)
        return False

    def wait_written(self, module):
        """Until "save/save" reads 0, and once more: a failure of the save is raised by one of
        these reads, before the next save is asked for."""
        deadline = time.monotonic() + HANG
        while self.call(module.getInt, "save/save") != 0:
            if time.monotonic() > deadline:
                self.lab.unexpected.append(f"{self.kind}: a save was not written in {HANG} s")
                break
            time.sleep(0.05)
        self.call(module.getInt, "save/save")

    def end(self, module):
        # A kill that was announced comes before the end: the module lives through it.
        while (not self.lab.connected.is_set() or self.lab.killing) and self.lab.generation == self.generation:
            time.sleep(0.01)
        self.ended = self.lab.generation
        if self.ended > self.generation and not self.finished_before_kill:
            # The module lived through a kill of its server: the loss is raised once, by one of
            # the calls made after it, before the end.
            deadline = time.monotonic() + HANG
            while not self.lost and time.monotonic() < deadline:
                self.call(module.finished)
                time.sleep(0.05)
        try:
            module.clear()
            self.cleared = ""
        except core.errors.CoreError as error:
            self.cleared = str(error)

    def summary(self):
        return {"kind": self.kind, "generation": self.generation, "ended": self.ended, "losses": self.losses,
                "finished_before_kill": self.finished_before_kill,
                "failures": self.failures, "saves": self.saves, "cleared": self.cleared}


class Lab:
    def __init__(self, directory, seconds, outages, report=None):
        """`outages`: the times (s from the start) at which both servers are killed and started
        again; `report`: called once a minute with a row of figures, when given."""
        self.directory = Path(directory)
        self.seconds = seconds
        self.outage_times = list(outages)
        self.report = report
        self.stop = threading.Event()         # the workers end
        self.polling_done = threading.Event() # the main thread's polls end
        self.connected = threading.Event()
        self.connected.set()
        self.generation = 0                   # counts the kills of the servers
        self.killing = False
        self.reconnects = 0
        self.unexpected = []
        # Calls that raised the old connection's loss after connect() had returned on a server
        # that runs again: the object connects once more, as the loss's message asks.
        self.stale = []
        self.live = {"daq": None, "sweeper": None}   # the module of each kind in its run
        self.connections = []
        self.modules = []
        self.setgets = {"read back": 0, "refused during an outage": 0}
        self.compiles = 0
        self.interrupted = None
        self.rows = []
        self.outage_seconds = []              # how long each outage took, drain and restart included
        self.lock = threading.Lock()
        self.lockin = EmulatorProcess("sweeper")
        self.modules_server = EmulatorProcess("modules")
        self.prepare_lockin()
        self.daq_a = core.qvDAQServer(self.lockin.host, self.lockin.port, 6)
        self.daq_b = core.qvDAQServer(self.modules_server.host, self.modules_server.port, 6)

    # ---- the servers ---------------------------------------------------------------------

    def prepare_lockin(self):
        for path, rate in zip(POLL_PATHS, RATES):
            self.lockin.control("set_node", path=path.replace("sample", "rate"), value_type=wire.DOUBLE, value=rate)

    def sent(self):
        streams = self.lockin.control("daq_generator")["streams"]
        return {path: streams.get(path) for path in POLL_PATHS}

    def drain(self, connection):
        """Holds the polled streams back and waits until the polls have taken all they sent."""
        for path in POLL_PATHS:
            self.lockin.control("lockin_stop", path=path)
        time.sleep(0.1)  # a block under way when the hold began is sent still
        sent = self.sent()
        deadline = time.monotonic() + HANG
        while time.monotonic() < deadline:
            if all(sent[p] is not None and connection.streams[p].samples >= sent[p]["samples"] for p in POLL_PATHS):
                break
            time.sleep(0.05)
        connection.sent = sent
        connection.drained = all(sent[p] is not None and connection.streams[p].samples == sent[p]["samples"]
                                 for p in POLL_PATHS)

    def restart(self, old, scenario):
        port = old.port
        old.stop()
        deadline = time.monotonic() + 30
        while True:
            try:
                return EmulatorProcess(scenario, ("--port", str(port)))
            except RuntimeError:
                if time.monotonic() > deadline:  # the port is not free again
                    raise
                time.sleep(0.2)

    def outage(self):
        self.drain(self.connections[-1])
        # The kill meets both modules in their runs, the sweep well before its end.
        deadline = time.monotonic() + HANG
        while not self.both_running() and time.monotonic() < deadline:
            time.sleep(0.01)
        self.connected.clear()
        self.killing = True
        for server in (self.lockin, self.modules_server):
            server.process.kill()
        for server in (self.lockin, self.modules_server):
            server.process.wait()
        with self.lock:
            self.generation += 1
        self.killing = False
        self.lockin = self.restart(self.lockin, "sweeper")
        self.modules_server = self.restart(self.modules_server, "modules")
        self.prepare_lockin()
        for daq in (self.daq_a, self.daq_b):
            deadline = time.monotonic() + HANG
            while True:
                try:
                    daq.connect()
                    break
                except core.errors.CoreError as error:
                    if time.monotonic() > deadline:
                        self.unexpected.append(f"connect() after the restart: {error}")
                        break
                    time.sleep(0.2)
        self.reconnects += 1
        self.connected.set()

    def both_running(self):
        daq, sweeper = self.live["daq"], self.live["sweeper"]
        if daq is None or sweeper is None:
            return False
        # The sweep lasts about 8 s, and each of its calls may wait up to 2 s behind the main
        # thread's poll on the same server object: a progress below one half, read in the last
        # 2.5 s, is the sweep's, well before its end.
        progress, read = sweeper.progress
        return progress is not None and progress < 0.5 and time.monotonic() - read < 2.5 and \
            not sweeper.finished_before_kill

    def wait_connected(self):
        while not self.stop.is_set():
            if self.connected.wait(0.1):
                return True
        return False

    def refused_during_outage(self, generation):
        return not self.connected.is_set() or self.generation != generation

    def refused(self, what, daq, generation, error):
        """Sorts a ConnectionError of a call on one of the qvDAQServer objects."""
        if self.refused_during_outage(generation):
            return
        with self.lock:
            self.stale.append(f"{what}: {error}")
        try:
            daq.connect()
        except core.errors.CoreError as failure:
            self.unexpected.append(f"connect() after {what}: {failure}")

    # ---- the main thread's polls ----------------------------------------------------------

    def poll_streams(self):
        lengths = 0
        while not self.polling_done.is_set():
            if not self.connected.wait(0.1):
                continue
            connection = Connection(self.generation)
            try:
                for path in POLL_PATHS:
                    self.daq_a.subscribe(path)
            except core.errors.ConnectionError as error:
                self.refused("subscribe", self.daq_a, connection.generation, error)
                continue
            self.connections.append(connection)
            while not self.polling_done.is_set():
                if self.generation != connection.generation:
                    break  # a lost connection that no poll raised: judged by the summary
                length = POLL_LENGTHS[lengths % len(POLL_LENGTHS)]
                lengths += 1
                try:
                    if self.interrupted is None and connection.generation == len(self.outage_times) and \
                            connection.streams[POLL_PATHS[0]].samples:
                        data = self.interrupted_poll()
                    else:
                        data = self.daq_a.poll(length, 100, DETECT, True)
                except core.errors.ConnectionError as error:
                    if self.refused_during_outage(connection.generation):
                        connection.loss_raised = True
                    else:
                        self.refused("poll", self.daq_a, connection.generation, error)
                    break
                for path in POLL_PATHS:
                    if path in data:
                        time_flags = data[path]["time"]
                        connection.streams[path].add(data[path]["timestamp"], time_flags["dataloss"],
                                                     time_flags["blockloss"])

    def interrupted_poll(self):
        """A long poll that Ctrl-C ends: what it had taken comes with the next poll."""
        helper = subprocess.Popen([sys.executable, "-c", "import os, signal, sys, time; time.sleep(1.0); "
                                   "os.kill(int(sys.argv[1]), signal.SIGINT)", str(os.getpid())])
        try:
            self.daq_a.poll(60, 100, DETECT, True)
            self.interrupted = False
        except KeyboardInterrupt:
            self.interrupted = True
        helper.wait()
        return {}

    # ---- the workers -----------------------------------------------------------------------

    def guarded(self, name, work):
        def run():
            try:
                work()
            except BaseException as error:  # anything that leaves a worker is a fault
                self.unexpected.append(f"{name}: {error!r}")
        return threading.Thread(target=run, name=name)

    def make_module(self, kind, make, daq):
        """A new module from a connected server, with its record; None once the workers end."""
        while self.wait_connected():
            generation = self.generation
            try:
                module = make()
            except core.errors.ConnectionError as error:
                self.refused(f"making a {kind} module", daq, generation, error)
                time.sleep(0.1)
                continue
            record = ModuleRecord(self, kind, generation)
            self.modules.append(record)
            return module, record
        return None, None

    def daq_worker(self):
        number = 0
        while not self.stop.is_set():
            module, record = self.make_module("daq", self.daq_b.dataAcquisitionModule, self.daq_b)
            if module is None:
                return
            record.call(module.set, "save/directory", str(self.directory))
            for path, value in {"device": "dev1234", "type": 0, "count": DAQ_COUNT, "grid/cols": 50,
                                "grid/rows": 2}.items():
                record.call(module.set, path, value)
            for name in DAQ_SIGNALS:
                record.call(module.subscribe, name)
            record.call(module.execute)
            self.live["daq"] = record
            for _ in range(3):
                # A new name starts the run over: each save waits for grids of its own, three, as
                # the first after a start may begin before a signal's first sample.
                if not record.wait(lambda: (self.progress(record, module) or 0.0) >= 3.0 / DAQ_COUNT,
                                   "grids were recorded"):
                    break
                record.save(module, f"daq{number:05d}", FORMATS[number % 3])
                number += 1
                self.stop.wait(2.0)
            if record.lost:
                # What the module recorded up to the loss is written when asked, or raised.
                record.save(module, f"daq{number:05d}", FORMATS[number % 3])
                number += 1
                record.call(module.finished)
            self.live["daq"] = None
            record.end(module)

    @staticmethod
    def progress(record, module):
        progress = record.call(module.progress)
        progress = None if progress is None else float(np.ravel(progress)[0])
        record.progress = (progress, time.monotonic())
        return progress

    def sweep_done(self, record, sweeper):
        self.progress(record, sweeper)
        done = bool(record.call(sweeper.finished))
        if done and self.connected.is_set() and not self.killing and self.generation == record.generation:
            record.finished_before_kill = True
        return done

    def sweep_worker(self):
        number = 0
        while not self.stop.is_set():
            sweeper, record = self.make_module("sweeper", self.daq_a.sweep, self.daq_a)
            if sweeper is None:
                return
            name = f"sweep{number:05d}"
            settings = {"gridnode": "sigouts/0/amplitudes/0", "bandwidth": 100.0, "order": 4, "bandwidthcontrol": 1,
                        "start": 1.0, "stop": 20.0, "samplecount": 20, "settling/time": 0.4}
            # A sweeper takes no setting before its device; the name of the saves is set once, as
            # a save under another one would start the sweep over.
            setup = [(sweeper.set, "device", "dev2"), (sweeper.set, "save/directory", str(self.directory)),
                     (sweeper.set, "save/filename", name), (sweeper.subscribe, SWEEP_SAMPLE),
                     *((sweeper.set, path, value) for path, value in settings.items())]
            for what, *arguments in setup:
                record.call(what, *arguments)
                if record.lost:
                    break
            if record.lost:
                # A kill met the setup: the sweeper learns its device's kind from the server, and
                # without it takes no setting. The lab starts over with a new one, as a user would.
                number += 1
                record.end(sweeper)
                continue
            record.call(sweeper.execute)
            self.live["sweeper"] = record
            if record.wait(lambda: (self.progress(record, sweeper) or 0.0) >= 0.3, "points were measured"):
                record.save(sweeper, name, FORMATS[number % 3])
                if record.wait(lambda: self.sweep_done(record, sweeper), "the sweep finished"):
                    record.save(sweeper, name, FORMATS[(number + 1) % 3])
            if record.lost:
                record.save(sweeper, name, FORMATS[(number + 2) % 3])
            number += 1
            self.live["sweeper"] = None
            record.end(sweeper)

    def setget_worker(self, daq, nodes):
        value = 0
        while not self.stop.is_set():
            if not self.wait_connected():
                return
            for path, kind in nodes:
                value += 1
                generation = self.generation
                try:
                    getattr(daq, "set" + kind)(path, value)
                    read = getattr(daq, "get" + kind)(path)
                except core.errors.ConnectionError as error:
                    if self.refused_during_outage(generation):
                        with self.lock:
                            self.setgets["refused during an outage"] += 1
                    else:
                        self.refused(f"set/get of {path}", daq, generation, error)
                    continue
                if self.generation != generation:
                    continue  # the read may come from the server started anew
                if read != value:
                    self.unexpected.append(f"{path} read back {read} after a set of {value}")
                with self.lock:
                    self.setgets["read back"] += 1
            time.sleep(0.01)

    def compile_worker(self):
        while not self.stop.wait(2.0):
            image, _ = core.compile_mivo(PLAY, "PBAWG8", "", 0, samplerate=2.4e9)
            if not image.startswith(b"\x7fELF"):
                self.unexpected.append("a compile gave no ELF image")
            self.compiles += 1

    # ---- the figures ------------------------------------------------------------------------

    def figures(self):
        samples = sum(s.samples for c in self.connections for s in c.streams.values())
        asked = sum(1 for m in self.modules for s in m.saves)
        raised = sum(len(m.failures) for m in self.modules)
        written = sum(1 for _ in self.directory.glob("*_[0-9][0-9][0-9]"))
        rss, threads, descriptors = process_figures()
        return {"seconds": round(time.monotonic() - self.started), "samples": samples, "saves asked": asked,
                "saves written": written, "raised": raised, "reconnects": self.reconnects,
                "modules": len(self.modules), "rss MiB": round(rss / 2 ** 20, 1), "threads": threads,
                "descriptors": descriptors}

    def reporter(self):
        while not self.stop.wait(60.0):
            row = self.figures()
            self.rows.append(row)
            self.report(row)

    # ---- the run ----------------------------------------------------------------------------

    def drop(self):
        """The server leaves samples out of a stream, once it streams on this server."""
        deadline = time.monotonic() + HANG
        while not (self.sent()[DROP_PATH] or {}).get("samples") and time.monotonic() < deadline:
            time.sleep(0.05)
        self.lockin.control("lockin_drop", path=DROP_PATH, samples=DROPPED)

    def controller(self):
        try:
            previous = 0.0
            for planned in self.outage_times:
                # Each connection lasts as long as planned, also after an outage that took long.
                begun = time.monotonic() - self.started
                at = max(planned, begun + planned - previous)
                previous = planned
                # The server leaves samples out in the middle of each connection.
                time.sleep(max(0.0, (begun + at) / 2 - begun))
                self.drop()
                time.sleep(max(0.0, at - (time.monotonic() - self.started)))
                began = time.monotonic()
                self.outage()
                self.outage_seconds.append(round(time.monotonic() - began, 1))
            begun = time.monotonic() - self.started
            end = max(self.seconds, begun + self.seconds - previous)
            time.sleep(max(0.0, (begun + end) / 2 - begun))
            self.drop()
            time.sleep(max(0.0, end - (time.monotonic() - self.started)))
            self.stop.set()
            for worker in self.workers:
                worker.join(HANG)
                if worker.is_alive():
                    self.unexpected.append(f"{worker.name} did not end")
            self.drain(self.connections[-1])
        except BaseException as error:
            self.unexpected.append(f"controller: {error!r}")
            self.stop.set()
        finally:
            self.polling_done.set()

    def run(self):
        """Runs the lab for its seconds; returns the account."""
        self.started = time.monotonic()
        self.workers = [self.guarded("daq", self.daq_worker), self.guarded("sweeper", self.sweep_worker),
                        self.guarded("compile", self.compile_worker)]
        self.workers += [self.guarded(f"setget-{name}", lambda daq=daq, nodes=SETTINGS[name]: self.setget_worker(daq, nodes))
                         for name, daq in (("lockin", self.daq_a), ("modules", self.daq_b))]
        if self.report:
            self.workers.append(self.guarded("reporter", self.reporter))
        for worker in self.workers:
            worker.start()
        control = threading.Thread(target=self.controller, name="controller")
        control.start()
        self.poll_streams()
        control.join()
        return self.account()

    def account(self):
        return {"unexpected": self.unexpected, "stale": self.stale, "generation": self.generation, "reconnects": self.reconnects,
                "outages": len(self.outage_times), "outage seconds": self.outage_seconds, "interrupted": self.interrupted, "setgets": self.setgets,
                "compiles": self.compiles, "connections": [c.summary() for c in self.connections],
                "modules": [m.summary() for m in self.modules], "rows": self.rows, "end": self.figures()}

    def end_inside_calls(self):
        """Ends the program with threads inside calls of every kind: the exit status stays 7."""
        module = self.daq_b.dataAcquisitionModule()
        module.set("device", "dev1234")
        module.subscribe("/dev1234/demods/0/sample.x")
        module.execute()
        calls = [lambda: self.daq_a.poll(0.2, 10, DETECT, True), lambda: self.daq_b.getDouble("/dev1234/oscs/0/freq"),
                 lambda: module.read(True), lambda: module.progress(),
                 lambda: core.compile_mivo(PLAY, "PBAWG8", "", 0, samplerate=2.4e9)]
        begun = [threading.Event() for _ in calls]

        def loop(call, event):
            while True:
                event.set()
                try:
                    call()
                except core.errors.CoreError:
                    time.sleep(0.01)  # the program's end is judged, not what the call found

        for call, event in zip(calls, begun):
            threading.Thread(target=loop, args=(call, event), daemon=True).start()
        for event in begun:
            event.wait(HANG)
        time.sleep(0.2)
        sys.exit(7)


def run_child(directory, seconds, outages, account_file):
    """The lab in this process; writes the account and ends with threads inside calls."""
    signal.signal(signal.SIGINT, signal.default_int_handler)
    lab = Lab(directory, seconds, outages)
    account = lab.run()
    Path(account_file).write_text(json.dumps(account))
    lab.end_inside_calls()


def lived_through_a_kill(module):
    """Whether a module's server was killed while it lived; a module whose worker died before
    its end (which the account lists as unexpected) did not end at all."""
    return module["ended"] is not None and module["ended"] > module["generation"]


def check_saves(directory, modules):
    """Reads back every save the modules asked for; returns the faults found (empty when every
    save is whole on disk or was raised)."""
    import h5py
    import pandas as pd
    import scipy.io

    from tests.python.daq_fixture import expected
    from tests.python.test_save_module import saved_grids

    directory = Path(directory)
    faults = []
    for module in modules:
        names = sorted({name for name, _, _ in module["saves"]})
        folders = {name: sorted(directory.glob(f"{name}_[0-9][0-9][0-9]")) for name in names}
        written = sum(len(f) for f in folders.values())
        asked = len(module["saves"])
        # Told to the caller: by save() itself, by a later call, or by clear() naming it.
        told = sum(1 for save in module["saves"] if save[2] != "asked")
        told += sum(1 for call, _ in module["failures"] if call != "save")
        # A failure is a save's, raised by the reads that wait for it; any other call's is a fault.
        faults += [f"{module['kind']}: {call}() raised {message}" for call, message in module["failures"]
                   if call not in ("save", "getInt")]
        told += (module["cleared"] or "").count("did not write the save")
        # Every save asked for is written or raised; none is both, none is lost.
        if written + told != asked:
            faults.append(f"{module['kind']} {names}: {asked} saves asked, {written} written, {told} raised: "
                          f"{module['failures']} {module['cleared']!r}")
        for name in names:
            for folder in folders[name]:
                files = [p for p in folder.iterdir()]
                if any(p.name.endswith(".part") or ".vornak-" in p.name for p in files):
                    faults.append(f"{folder}: a temporary file is left: {files}")
                formats = [f for f, ext in EXTENSIONS.items() if any(p.suffix == ext for p in files)]
                if len(formats) != 1:
                    faults.append(f"{folder}: files of no single format: {files}")
                    continue
                fileformat = formats[0]
                try:
                    if module["kind"] == "daq":
                        grids = saved_grids(folder, fileformat)
                        counts = {signal: len(g) for signal, g in grids.items()}
                        if min(counts.values()) == 0 or len(set(counts.values())) != 1:
                            faults.append(f"{folder}: grids per signal {counts}")
                        for signal, (demod, which) in DAQ_SIGNALS.items():
                            whole = 0
                            for stamps, values in grids[signal]:
                                # A grid still being filled when the save was asked holds NaN
                                # where no sample has come yet.
                                stamps, values = np.asarray(stamps), np.asarray(values)
                                measured = np.isfinite(values)
                                whole += bool(measured.all())
                                want = expected(demod, which, stamps[measured].astype(np.uint64))
                                if values.shape != (2, 50) or not np.allclose(values[measured], want, rtol=1e-5,
                                                                              atol=1e-6):
                                    faults.append(f"{folder}: a grid of {signal} does not hold its samples")
                                    break
                            if whole == 0:
                                faults.append(f"{folder}: no whole grid of {signal}")
                    else:
                        for path in [p for p in files if p.suffix == EXTENSIONS[fileformat]]:
                            if fileformat == "hdf5":
                                xs = []
                                with h5py.File(path, "r") as f:
                                    f.visititems(lambda n, item: xs.append(item[()]) if n.endswith(
                                        SWEEP_SAMPLE + "/x") else None)
                                held = sum(int(np.isfinite(x).sum()) for x in xs)
                            elif fileformat == "mat":
                                held = sum(v.size for k, v in scipy.io.loadmat(path).items() if not k.startswith("__"))
                            else:
                                held = int(pd.read_csv(path, sep=";").size)
                            if held == 0:
                                faults.append(f"{path}: holds no measured point")
                except Exception as error:  # a reader that cannot read the file: not whole
                    faults.append(f"{folder}: {error!r}")
    return faults
