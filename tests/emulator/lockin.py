"""A lock-in model for the sweep module: every subscribed demodulator sample stream of the
sweeper scenario streams on its own, at the demodulator's rate, with the frequency of its
oscillator times its harmonic. An oscillator's new frequency reaches the samples DELAY_TICKS
after the generator noticed the set; its history is part of the generator's parameters, so a
test can tell the tick at which a point switched. The trigger word of the samples follows the
marks a test programs with the control command "daq_edges" (pairs of tick and word, the word
holding from its tick on), as an AWG sets bit 10 + n and its step index from bit 18.

x and y are known functions of the sample's frequency (`demod_xy`); impedance units (imps/N/sample)
stream the modelled load `load_z` at the rate of their current demodulator.

A demodulator's time constant is clamped to the model's range (`TIMECONSTANT_RANGE`, changed with
the control command "lockin_tc_range"), so that a synchronous set answers with the clamped value.
The control command "lockin_hold" keeps an oscillator's new frequencies from ever reaching the
samples, as a device whose frequency never arrives. "lockin_drop" leaves out the next samples of a
stream, as a server that drops them, and "lockin_stop" holds a stream back (what falls due while
it is held comes once it goes on), so that a test can wait until everything sent has arrived.

Samples lie on multiples of their stream's step, so their time stamps count them; the generator's
parameters ("daq_generator") account for each stream (`streams`: the time stamps of its first and
latest sample, how many it sent, and under "dropped" the samples it left out: the time stamp of
the first of each run of them, their number and the stream's step)."""

import asyncio
import re
import time

import numpy as np

from . import wire
from .streaming import StreamingModel

TIMEBASE = 2.0 ** -24           # seconds per tick
START_TICK = 2 ** 32
DELAY_TICKS = 2 ** 15           # about 2 ms from a set to the samples
BLOCK_SECONDS = 0.01
SAMPLE_PATH = re.compile(r"^/(dev[0-9]+)/(demods|imps)/([0-9]+)/sample$")
OSC_PATH = re.compile(r"^/(dev[0-9]+)/oscs/([0-9]+)/freq$")
TIMECONSTANT_PATH = re.compile(r"^/dev[0-9]+/demods/[0-9]+/timeconstant$")
TIMECONSTANT_RANGE = (1.0e-7, 500.0)   # seconds
DEMOD_DTYPE = [("ts", "<u8"), ("x", "<f8"), ("y", "<f8"), ("freq", "<f8"), ("phase", "<f8"), ("dio", "<u4"),
               ("trig", "<u4"), ("a0", "<f8"), ("a1", "<f8")]
IMPEDANCE_DTYPE = [("ts", "<u8"), ("realz", "<f8"), ("imagz", "<f8"), ("freq", "<f8"), ("phase", "<f8"),
                   ("flags", "<u4"), ("trig", "<u4"), ("param0", "<f8"), ("param1", "<f8"), ("drive", "<f8"),
                   ("bias", "<f8")]
IMPEDANCE_SAMPLE = 68


def demod_xy(frequency):
    """What a demodulator measures at a frequency."""
    frequency = np.asarray(frequency, dtype=np.float64)
    return 1e-3 + frequency * 1e-9, -2e-4 + 0.0 * frequency


def load_z(frequency):
    """The impedance of the modelled load: 100 ohm in series with 1 mH."""
    frequency = np.asarray(frequency, dtype=np.float64)
    return 100.0 + 0.0 * frequency, 2.0 * np.pi * frequency * 1e-3


class LockinGenerator(StreamingModel):
    def __init__(self, server):
        super().__init__(server)
        self.sent_until = {}     # sample path: first tick not sent yet
        self.history = {}        # oscillator path: [(tick, frequency)], the first at tick 0
        self.edges = []          # sorted (tick, trigger word)
        self.tc_range = TIMECONSTANT_RANGE
        self.held = set()        # oscillator paths whose new frequencies never arrive
        self.stopped = set()     # sample paths held back
        self.drops = {}          # sample path: how many of its next samples are left out

    def now_tick(self):
        return START_TICK + int((time.monotonic() - self.started) / TIMEBASE)

    def parameters(self):
        return {"timebase": TIMEBASE, "tick": self.now_tick(), "delay": DELAY_TICKS,
                "history": {path: [list(change) for change in changes] for path, changes in self.history.items()},
                "streams": self.streams}

    async def after_set(self, path, value):
        """The device takes a time constant only inside its range."""
        if TIMECONSTANT_PATH.match(path):
            low, high = self.tc_range
            self.server.tree[path].value = min(max(float(value), low), high)

    def control(self, command):
        if command["cmd"] == "lockin_tc_range":
            self.tc_range = (float(command["min"]), float(command["max"]))
            return {"ok": True}
        if command["cmd"] == "lockin_hold":
            (self.held.add if command.get("on", True) else self.held.discard)(command["path"])
            return {"ok": True}
        if command["cmd"] == "lockin_stop":
            (self.stopped.add if command.get("on", True) else self.stopped.discard)(command["path"])
            return {"ok": True}
        if command["cmd"] == "lockin_drop":
            self.drops[command["path"]] = self.drops.get(command["path"], 0) + int(command["samples"])
            return {"ok": True}
        return {"error": f"unknown lock-in command {command['cmd']}"}

    def set_edges(self, edges):
        self.edges = sorted((int(t), int(word)) for t, word in edges)

    def trigger_words(self, ticks):
        words = np.zeros(len(ticks), dtype=np.uint32)
        for tick, word in self.edges:
            words[ticks >= tick] = word
        return words

    def follow_oscillators(self, now):
        for path, node in self.server.tree.items():
            if OSC_PATH.match(path) and path not in self.held:
                value = float(node.value)
                changes = self.history.setdefault(path, [(0, value)])
                if changes[-1][1] != value:
                    changes.append((now + DELAY_TICKS, value))

    def frequencies(self, oscillator, ticks):
        changes = self.history.get(oscillator, [(0, 0.0)])
        starts = np.array([c[0] for c in changes], dtype=np.uint64)
        values = np.array([c[1] for c in changes], dtype=np.float64)
        return values[np.searchsorted(starts, ticks, side="right") - 1]

    async def run(self):
        while True:
            await asyncio.sleep(BLOCK_SECONDS)
            now = self.now_tick()
            self.follow_oscillators(now)
            paths = sorted({p for c in self.server.clients for p in c.subscriptions if SAMPLE_PATH.match(p)})
            for path in paths:
                await self.send(path, now)

    async def send(self, path, now):
        if path in self.stopped:
            return
        device, kind, index = SAMPLE_PATH.match(path).groups()
        if kind == "imps":
            demod = int(self.value(f"/{device}/imps/{index}/current/demodselect", 0))
            oscselect = self.value(f"/{device}/imps/{index}/demod/oscselect", 0)
        else:
            demod = int(index)
            oscselect = self.value(f"/{device}/demods/{demod}/oscselect", 0)
        base = f"/{device}/demods/{demod}"
        rate = float(self.value(f"{base}/rate", 4096.0))
        step = max(1, int(round(1.0 / (rate * TIMEBASE))))
        # Samples lie on multiples of the step, which follows the rate as it changes.
        first = -(-self.sent_until.get(path, now - step) // step) * step
        if first >= now:
            return
        ticks = np.arange(first, now, step, dtype=np.uint64)
        self.sent_until[path] = int(ticks[-1]) + 1
        ticks = self.leave_out(path, ticks, step)
        if len(ticks) == 0:
            return
        oscillator = f"/{device}/oscs/{int(oscselect)}/freq"
        frequency = self.frequencies(oscillator, ticks) * float(self.value(f"{base}/harmonic", 1))
        if kind == "imps":
            records = np.zeros(len(ticks), dtype=IMPEDANCE_DTYPE)
            records["realz"], records["imagz"] = load_z(frequency)
            value_type = IMPEDANCE_SAMPLE
        else:
            records = np.zeros(len(ticks), dtype=DEMOD_DTYPE)
            records["x"], records["y"] = demod_xy(frequency)
            value_type = wire.DEMOD_SAMPLE
        records["ts"], records["freq"] = ticks, frequency
        records["trig"] = self.trigger_words(ticks)
        payload = wire.value_payload(value_type, len(ticks), path, records.tobytes())
        await self.server.send_to_subscribers({path: payload})
        self.account(path, ticks)

    def leave_out(self, path, ticks, step):
        """The ticks without the samples a "lockin_drop" asked to leave out, which are accounted."""
        count = min(self.drops.get(path, 0), len(ticks))
        # Samples are left out of a stream that has begun: its account starts with a sample sent.
        if count == 0 or path not in self.streams:
            return ticks
        self.drops[path] -= count
        dropped = self.streams[path].setdefault("dropped", [])
        if dropped and dropped[-1][0] + dropped[-1][1] * step == int(ticks[0]):
            dropped[-1][1] += count
        else:
            dropped.append([int(ticks[0]), count, step])
        return ticks[count:]
