"""One session driven for a long time through a mix of what programs do, with the process's
memory after each phase: does anything pile up?

Against the data-server emulator (tests/emulator), one qvDAQServer runs the phases below in
turn, again and again, for DURATION seconds (600 by default):

- sets: transactional sets of two nodes, no poll in between;
- gets: gets while a demodulator streams fast and nobody polls, then polls that drain it;
- new paths: every round 2000 paths never seen before stream one value each, polled;
- types: a node whose values change type block by block (doubles, integers, complex), polled;
- polls: polls of every length (0 to 0.2 s) while a slow stream runs.

Each phase starts the peak anew (/proc/self/clear_refs) and prints its peak (VmHWM) and final
(VmRSS) memory; the end prints, per phase, the figures of the first minute and of the rest. A
session that keeps nothing it should not stays flat after its first minute. Run on demand:

    nice python3 bench/session_long_run.py [DURATION] [PHASE_SECONDS]

with vornak.core importable (PYTHONPATH=build/python-site:.).
"""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import vornak.core as core  # noqa: E402
from tests.emulator import wire  # noqa: E402
from tests.emulator.process import EmulatorProcess  # noqa: E402

MIB = 1 << 20
DEMOD = "/dev1234/demods/0/sample"


def memory(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def reset_peak():
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")


class Mix:
    def __init__(self, emulator, daq, seconds):
        self.emulator = emulator
        self.daq = daq
        self.seconds = seconds
        self.new_paths = 0
        self.counts = {}

    def drain(self, quiet_polls=2):
        quiet = 0
        while quiet < quiet_polls:
            quiet = quiet + 1 if not self.daq.poll(0.02, 10, 0, True) else 0

    def sets(self, until):
        n = 0
        while time.monotonic() < until:
            self.daq.set([("/dev1234/demods/0/rate", 1000.0 + n % 100),
                          ("/dev1234/demods/0/timeconstant", 0.001 * (1 + n % 10))])
            n += 1
        return n

    def gets(self, until):
        self.emulator.control("counter_stream", path=DEMOD, seconds=max(0.5, until - time.monotonic()),
                              rate=200_000, per_block=[1000])
        n = 0
        while time.monotonic() < until:
            self.daq.getDouble("/dev1234/demods/0/rate")
            n += 1
        self.drain()
        return n

    def new_paths_phase(self, until):
        rounds = 0
        while time.monotonic() < until:
            self.emulator.control("stream_paths", prefix="/dev1234/new/p", start=self.new_paths, count=2000)
            self.new_paths += 2000
            seen, deadline = 0, time.monotonic() + 30
            while seen < 2000 and time.monotonic() < deadline:
                seen += len(self.daq.poll(0.01, 10, 0, True))
            rounds += 1
        return rounds

    def types(self, until):
        n = 0
        kinds = [[wire.DOUBLE_TS, wire.INTEGER_TS], [wire.COMPLEX], [wire.INTEGER_TS], [wire.DOUBLE_TS]]
        while time.monotonic() < until:
            self.emulator.control("stream", path="/dev1234/switch/value", value_types=kinds[n % len(kinds)],
                                  count=200, per_block=5, values=[n])
            self.daq.poll(0.05, 10, 0, True)
            n += 1
        self.drain()
        return n

    def polls(self, until):
        self.emulator.control("counter_stream", path=DEMOD, seconds=max(0.5, until - time.monotonic()),
                              rate=20_000, per_block=[16, 100, 1000])
        lengths = [0.0, 0.001, 0.005, 0.02, 0.05, 0.2]
        n = 0
        while time.monotonic() < until:
            self.daq.poll(lengths[n % len(lengths)], 10, 0, True)
            n += 1
        self.drain()
        return n

    PHASES = [("sets", sets), ("gets", gets), ("new paths", new_paths_phase), ("types", types),
              ("polls", polls)]


def main(duration=600.0, phase_seconds=10.0):
    emulator = EmulatorProcess()
    try:
        emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=wire.DOUBLE,
                         value=1 / 60e6)
        daq = core.qvDAQServer(emulator.host, emulator.port, 6)
        daq.subscribe(DEMOD)
        mix = Mix(emulator, daq, phase_seconds)
        start = time.monotonic()
        figures = []
        print(f"start: VmRSS {memory('VmRSS') / MIB:.0f} MiB", flush=True)
        while time.monotonic() - start < duration:
            for name, phase in Mix.PHASES:
                reset_peak()
                began = time.monotonic()
                work = phase(mix, began + phase_seconds)
                peak, final = memory("VmHWM"), memory("VmRSS")
                at = began - start
                figures.append((name, at, peak, final))
                print(f"{at:7.1f} s  {name:<10} {work:>7} done  peak {peak / MIB:7.1f} MiB  "
                      f"final {final / MIB:7.1f} MiB", flush=True)
                if time.monotonic() - start >= duration:
                    break
        daq.disconnect()
    finally:
        emulator.stop()
    print(f"paths streamed once: {mix.new_paths}")
    print("phase       first minute peak/final (MiB)   after it: peak min-max, final min-max, last final")
    for name, _ in Mix.PHASES:
        early = [(p, f) for n, at, p, f in figures if n == name and at < 60]
        late = [(p, f) for n, at, p, f in figures if n == name and at >= 60]
        first = ", ".join(f"{p / MIB:.0f}/{f / MIB:.0f}" for p, f in early)
        rest = "-"
        if late:
            peaks, finals = [p for p, _ in late], [f for _, f in late]
            rest = (f"{min(peaks) / MIB:.0f}-{max(peaks) / MIB:.0f}, {min(finals) / MIB:.0f}-"
                    f"{max(finals) / MIB:.0f}, {finals[-1] / MIB:.0f}")
        print(f"{name:<11} {first:<33} {rest}")


if __name__ == "__main__":
    args = [float(a) for a in sys.argv[1:3]]
    main(*args)
