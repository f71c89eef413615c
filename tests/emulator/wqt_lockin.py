"""Lock-ins of the WQT and YTG families for the sweep module: dev1 a WQTLI, dev2 a YTGLI and dev3 a
WQTQA2 (a WQT-family model the sweep does not take), on a device clock of 1/1024 s per tick.

Every subscribed demodulator sample node (value type 72) streams blocks of demodulator vectors:
a 52-byte extra header (version 0.2) with the tick of the block's first sample, the tick
increment per sample and a scale, followed by raw signed 64-bit (x, y) pairs. The blocks of one
node start at increasing ticks and follow each other without gaps. x and y are known functions
of the demodulator's oscillator frequency at the sample's tick and of the tick itself (`raw_xy`),
so a test can tell which samples a mean was taken of; every block sent is kept (`served`, with
the emulator's monotonic time of sending, the clock of the request log).

An oscillator's new frequency holds from the tick of its set on; the samples due before that
tick leave in a block of their own first, so no block mixes two frequencies. "raw/stats/sync"
answers a getNodes request with the current tick (each answer is kept in `syncs`), or with no
node at all after the control command "wqt_sync_empty"."""

import asyncio
import re
import struct
import time

import numpy as np

from . import wire
from .nodes import Node
from .streaming import StreamingModel

DEVICES = {"dev1": "WQTLI", "dev2": "YTGLI", "dev3": "WQTQA2"}
TIMEBASE = 1.0 / 1024.0         # seconds per tick
MAX_DEMOD_RATE = 1024.0         # one step of the highest rate is one tick
START_TICK = 2 ** 32
SAMPLE_STEP = 4                 # ticks between two samples (256 Sa/s)
BLOCK_SECONDS = 0.02
SCALE = 1e-9                    # value of one raw count
DEMOD_VECTOR = 72
EXTRA_HEADER_VERSION_0_2 = 2
SAMPLE_PATH = re.compile(r"^/(dev[0-9]+)/demods/([0-9]+)/sample$")
OSC_PATH = re.compile(r"^/(dev[0-9]+)/oscs/([0-9]+)/freq$")
SYNC_PATH = re.compile(r"^/(dev[0-9]+)/raw/stats/sync$")


def raw_xy(frequency, ticks):
    """The raw counts of x and y of samples at the frequencies and ticks (arrays)."""
    frequency = np.asarray(frequency, dtype=np.float64)
    ticks = np.asarray(ticks, dtype=np.uint64)
    x = np.round(frequency * 1000.0).astype(np.int64) + (ticks % np.uint64(17)).astype(np.int64)
    y = -np.round(frequency * 200.0).astype(np.int64) + (ticks % np.uint64(5)).astype(np.int64)
    return x, y


def fixed(value_type, value):
    node = Node(value_type, value)
    node.setting = False
    return node


def device_nodes(device, model):
    d = f"/{device}"
    tree = {
        f"{d}/features/devtype": fixed(wire.BYTE_ARRAY_TS, model),
        f"{d}/features/options": fixed(wire.BYTE_ARRAY_TS, ""),
        f"{d}/system/properties/timebase": fixed(wire.DOUBLE, TIMEBASE),
        f"{d}/system/properties/maxdemodrate": fixed(wire.DOUBLE, MAX_DEMOD_RATE),
        f"{d}/system/properties/mintimeconstant": fixed(wire.DOUBLE, 1e-6),
        f"{d}/system/properties/maxtimeconstant": fixed(wire.DOUBLE, 10.0),
        f"{d}/raw/stats/sync": fixed(wire.INTEGER_TS, 0),
    }
    for k in range(4):
        tree[f"{d}/demods/{k}/harmonic"] = Node(wire.INTEGER, 1)
        tree[f"{d}/demods/{k}/oscselect"] = Node(wire.INTEGER, k % 2)
        tree[f"{d}/demods/{k}/adcselect"] = Node(wire.INTEGER, 0)
        tree[f"{d}/demods/{k}/order"] = Node(wire.INTEGER, 4)
        tree[f"{d}/demods/{k}/timeconstant"] = Node(wire.DOUBLE, 0.001)
        tree[f"{d}/demods/{k}/sample"] = fixed(DEMOD_VECTOR, b"")
    for n in range(2):
        tree[f"{d}/oscs/{n}/freq"] = Node(wire.DOUBLE, 1.0e3)
        tree[f"{d}/synthesizers/{n}/centerfreq"] = Node(wire.DOUBLE, 0.0)
        tree[f"{d}/sigins/{n}/rfpath"] = Node(wire.INTEGER, 0)
        tree[f"{d}/sigouts/{n}/rfpath"] = Node(wire.INTEGER, 0)
    return tree


def wqt_lockin_tree():
    tree = {"/qv/about/revision": Node(wire.INTEGER, 231051605)}
    for device, model in DEVICES.items():
        tree.update(device_nodes(device, model))
    return tree


def demod_block(path, first_tick, x, y):
    """The value payload of one demodulator vector transfer in a single frame."""
    header = struct.pack("<QIBBHIIIIddHH", first_tick, SAMPLE_STEP, 0, 0, 0, 0, 0, 0, 0, SCALE, 0.0, 0, 0)
    assert len(header) == 52
    pairs = np.empty(2 * len(x), dtype="<i8")
    pairs[0::2], pairs[1::2] = x, y
    data = header + pairs.tobytes()
    record = struct.pack("<QHIIIIIIII", first_tick, 32 + len(data), 1, 0, 2, len(data), 0, 0, 0,
                         (len(header) // 4) | (EXTRA_HEADER_VERSION_0_2 << 16)) + data
    return wire.value_payload(DEMOD_VECTOR, 1, path, record)


class WqtLockinGenerator(StreamingModel):
    def __init__(self, server):
        super().__init__(server)
        self.sent_until = {}     # sample path: first tick not sent yet
        self.history = {}        # oscillator path: [(tick, frequency)], one entry per set
        self.initial = {}        # oscillator path: its frequency before the first set
        self.served = []         # per block: path, first tick, step, raw x, raw y, scale
        self.syncs = []          # per sync answer: path, tick
        self.sync_empty = False
        self.set_tick = START_TICK
        self.lock = asyncio.Lock()

    def now_tick(self):
        return START_TICK + int((time.monotonic() - self.started) / TIMEBASE)

    def parameters(self):
        return {"timebase": TIMEBASE, "tick": self.now_tick(), "step": SAMPLE_STEP, "scale": SCALE,
                "history": {path: [list(change) for change in changes] for path, changes in self.history.items()},
                "served": self.served, "syncs": self.syncs}

    def control(self, command):
        if command["cmd"] == "wqt_sync_empty":
            self.sync_empty = bool(command.get("on", True))
            return {"ok": True}
        if command["cmd"] == "wqt_clear":
            self.served.clear()
            self.syncs.clear()
            return {"ok": True}
        return {"error": f"unknown command {command['cmd']}"}

    def frequencies(self, oscillator, ticks):
        changes = self.history.get(oscillator)
        if not changes:
            return np.full(len(ticks), float(self.value(oscillator, 0.0)))
        starts = np.array([c[0] for c in changes], dtype=np.uint64)
        values = np.array([c[1] for c in changes], dtype=np.float64)
        index = np.searchsorted(starts, ticks, side="right") - 1
        return np.where(index < 0, self.initial.get(oscillator, 0.0), values[np.maximum(index, 0)])

    async def before_set(self, path, old_value):
        """Called before a set applies: samples due until now leave with the old frequency."""
        if OSC_PATH.match(path):
            async with self.lock:
                now = self.now_tick()
                self.initial.setdefault(path, float(old_value))
                await self.send_due(now)
                self.set_tick = now

    async def after_set(self, path, value):
        if OSC_PATH.match(path):
            # From the tick up to which the samples left before the set.
            changes = self.history.setdefault(path, [])
            changes.append((self.set_tick, float(value)))

    def sync_answer(self, path):
        """The sync node's answer to getNodes: None for none."""
        if self.sync_empty:
            return None
        tick = self.now_tick()
        node = Node(wire.INTEGER_TS, tick, tick)
        self.syncs.append([path, tick, time.monotonic()])
        return node

    async def run(self):
        while True:
            await asyncio.sleep(BLOCK_SECONDS)
            async with self.lock:
                await self.send_due(self.now_tick())

    def subscribed_paths(self):
        return sorted({p for c in self.server.clients for p in c.subscriptions if SAMPLE_PATH.match(p)})

    async def send_due(self, now):
        for path in self.subscribed_paths():
            await self.send(path, now)

    async def send(self, path, now):
        device, demod = SAMPLE_PATH.match(path).groups()
        first = self.sent_until.get(path)
        if first is None:
            first = now - now % SAMPLE_STEP
        if first >= now:
            return
        ticks = np.arange(first, now, SAMPLE_STEP, dtype=np.uint64)
        self.sent_until[path] = int(ticks[-1]) + SAMPLE_STEP
        oscselect = int(self.value(f"/{device}/demods/{demod}/oscselect", 0))
        harmonic = float(self.value(f"/{device}/demods/{demod}/harmonic", 1))
        frequency = self.frequencies(f"/{device}/oscs/{oscselect}/freq", ticks) * harmonic
        x, y = raw_xy(frequency, ticks)
        self.served.append({"path": path, "first": int(ticks[0]), "step": SAMPLE_STEP, "x": x.tolist(),
                            "y": y.tolist(), "scale": SCALE, "time": time.monotonic()})
        payload = demod_block(path, int(ticks[0]), x, y)
        await self.server.send_to_subscribers({path: payload})
