"""Streamed data for measurement modules: demodulator samples and trigger-stream samples on one
tick clock, sent in the background to the clients that subscribed them.

The values are named numpy functions of the tick, so a test can compute what any sample holds
from its time stamp alone (`formula`)."""

import asyncio
import time

import numpy as np

from . import nodes as node_tree
from . import wire

TRIG_SAMPLE = 47
TIMEBASE = 2.0 ** -24          # seconds per tick: a power of two keeps grids exact
SAMPLE_TICKS = 2 ** 12         # ticks between two samples of a stream (4096 Sa/s)
START_TICK = 2 ** 32
BLOCK_SECONDS = 0.01

# Per demodulator: the functions of x and y with their parameters.
SIGNALS = {
    0: {"x": {"function": "sine", "amplitude": 0.5, "frequency": 37.0},
        "y": {"function": "ramp", "slope": 2.0 ** -20, "period": 2 ** 22}},
    1: {"x": {"function": "ramp", "slope": 2.0 ** -18, "period": 2 ** 21},
        "y": {"function": "sine", "amplitude": 0.25, "frequency": 11.0}},
    # For software triggers: x is -1 in the first half of every period and +1 in the second,
    # and the trigger word counts the periods modulo 4 from bit 18 up, as AWG rows do.
    2: {"x": {"function": "square", "period": 2 ** 21, "amplitude": 1.0},
        "y": {"function": "ramp", "slope": 2.0 ** -20, "period": 2 ** 22},
        "trigger": {"function": "rows", "period": 2 ** 21, "rows": 4, "shift": 18}},
}
# Streams whose path contains "raw": the samples of demodulator 2 under another path.
RAW_PATHS = {"/dev1234/raw/demods/2/sample": 2}
# A counter that counts half periods of demodulator 2's square wave, and DIO bits that count
# its quarter periods modulo 8.
CNT_SAMPLE = 46
COUNTER_PATH = "/dev1234/cnts/0/sample"
COUNTER_STEP = 2 ** 20
DIO_PATH = "/dev1234/dios/0/input"
DIO_STEP = 2 ** 19


def formula(definition, ticks):
    """The value of one named function at the ticks (an array of unsigned 64-bit ticks)."""
    ticks = np.asarray(ticks, dtype=np.uint64)
    if definition["function"] == "sine":
        seconds = ticks.astype(np.float64) * TIMEBASE
        return definition["amplitude"] * np.sin(2.0 * np.pi * definition["frequency"] * seconds)
    if definition["function"] == "ramp":
        return (ticks % np.uint64(definition["period"])).astype(np.float64) * definition["slope"]
    if definition["function"] == "square":
        second_half = (ticks % np.uint64(definition["period"])) >= np.uint64(definition["period"] // 2)
        return np.where(second_half, definition["amplitude"], -definition["amplitude"])
    if definition["function"] == "rows":
        rows = (ticks // np.uint64(definition["period"])) % np.uint64(definition["rows"])
        return (rows << np.uint64(definition["shift"])).astype(np.uint32)
    raise ValueError(definition["function"])


def module_nodes():
    """The settings a module reads from the device besides its samples."""
    tree = {
        "/dev1234/system/properties/timebase": node_tree.Node(wire.DOUBLE, TIMEBASE),
        "/dev1234/system/properties/maxdemodrate": node_tree.Node(wire.DOUBLE, 1.0 / (TIMEBASE * SAMPLE_TICKS)),
        "/dev1234/features/options": node_tree.Node(wire.BYTE_ARRAY, "MULTIF"),
        "/dev1234/triggers/streams/0/sample": node_tree.Node(TRIG_SAMPLE, b""),
    }
    for demod in SIGNALS:
        tree[f"/dev1234/demods/{demod}/order"] = node_tree.Node(wire.INTEGER, 4)
        tree[f"/dev1234/demods/{demod}/timeconstant"] = node_tree.Node(wire.DOUBLE, 0.0081)
        tree[f"/dev1234/demods/{demod}/rate"] = node_tree.Node(wire.DOUBLE_TS, 1.0 / (TIMEBASE * SAMPLE_TICKS),
                                                              timestamp=START_TICK)
        tree[f"/dev1234/demods/{demod}/sample"] = node_tree.Node(
            wire.DEMOD_SAMPLE, (0.0, 0.0, 1.0e5, 0.0, 0, 0, 0.0, 0.0), timestamp=START_TICK)
    for path in RAW_PATHS:
        tree[path] = node_tree.Node(wire.DEMOD_SAMPLE, (0.0, 0.0, 1.0e5, 0.0, 0, 0, 0.0, 0.0), timestamp=START_TICK)
    tree[COUNTER_PATH] = node_tree.Node(CNT_SAMPLE, bytes(16))
    tree[DIO_PATH] = node_tree.Node(wire.DIO_SAMPLE, 0, timestamp=START_TICK)
    return tree


class DaqGenerator:
    """Runs the tick clock and streams every `BLOCK_SECONDS` the samples that fell due."""

    def __init__(self, server):
        self.server = server
        self.started = time.monotonic()
        self.sent_until = START_TICK          # samples up to this tick (exclusive) are sent
        self.edges = []                       # sorted (tick, level) of the trigin1 bit
        self.gaps = []                        # (first, end) ticks in which no sample is sent
        self.task = None

    def now_tick(self):
        return START_TICK + int((time.monotonic() - self.started) / TIMEBASE)

    def parameters(self):
        return {"timebase": TIMEBASE, "step": SAMPLE_TICKS, "tick": self.now_tick(),
                "signals": {str(k): v for k, v in SIGNALS.items()}, "trigger_bit": 1}

    def set_gaps(self, gaps):
        self.gaps = [(int(first), int(end)) for first, end in gaps]

    def set_edges(self, edges):
        self.edges = sorted((int(t), int(level)) for t, level in edges)

    def start(self):
        if self.task is None:
            self.task = asyncio.create_task(self.run())

    def trigger_words(self, ticks):
        words = np.zeros(len(ticks), dtype=np.uint32)
        for tick, level in self.edges:
            words[ticks >= tick] = level
        return words

    async def run(self):
        while True:
            await asyncio.sleep(BLOCK_SECONDS)
            end = self.now_tick()
            first = -(-self.sent_until // SAMPLE_TICKS) * SAMPLE_TICKS
            if first >= end:
                continue
            ticks = np.arange(first, end, SAMPLE_TICKS, dtype=np.uint64)
            self.sent_until = int(ticks[-1]) + 1
            for gap_first, gap_end in self.gaps:
                ticks = ticks[(ticks < np.uint64(gap_first)) | (ticks >= np.uint64(gap_end))]
            if len(ticks) == 0:
                continue
            await self.send(ticks)

    async def send(self, ticks):
        blocks = {}
        demod_paths = [(f"/dev1234/demods/{demod}/sample", demod) for demod in SIGNALS] + list(RAW_PATHS.items())
        for path, demod in demod_paths:
            if not self.subscribed(path):
                continue
            definition = SIGNALS[demod]
            x = formula(definition["x"], ticks)
            y = formula(definition["y"], ticks)
            records = np.zeros(len(ticks), dtype=[("ts", "<u8"), ("x", "<f8"), ("y", "<f8"), ("freq", "<f8"),
                                                  ("phase", "<f8"), ("dio", "<u4"), ("trig", "<u4"),
                                                  ("a0", "<f8"), ("a1", "<f8")])
            records["ts"], records["x"], records["y"], records["freq"] = ticks, x, y, 1.0e5
            if "trigger" in definition:
                records["trig"] = formula(definition["trigger"], ticks)
            blocks[path] = wire.value_payload(wire.DEMOD_SAMPLE, len(ticks), path, records.tobytes())
        if self.subscribed(COUNTER_PATH):
            records = np.zeros(len(ticks), dtype=[("ts", "<u8"), ("counter", "<i4"), ("trigger", "<u4")])
            records["ts"] = ticks
            records["counter"] = (ticks // np.uint64(COUNTER_STEP)).astype(np.int64).astype(np.int32)
            blocks[COUNTER_PATH] = wire.value_payload(CNT_SAMPLE, len(ticks), COUNTER_PATH, records.tobytes())
        if self.subscribed(DIO_PATH):
            records = np.zeros(len(ticks), dtype=[("ts", "<u8"), ("dio", "<u4"), ("reserved", "<u4")])
            records["ts"], records["dio"] = ticks, (ticks // np.uint64(DIO_STEP)) % np.uint64(8)
            blocks[DIO_PATH] = wire.value_payload(wire.DIO_SAMPLE, len(ticks), DIO_PATH, records.tobytes())
        path = "/dev1234/triggers/streams/0/sample"
        if self.subscribed(path):
            records = np.zeros(len(ticks), dtype=[("ts", "<u8"), ("tick", "<u8"), ("trigger", "<u4"),
                                                  ("missed", "<u4"), ("awg", "<u4"), ("dio", "<u4"),
                                                  ("sequence", "<u4"), ("padding", "<u4")])
            records["ts"], records["tick"], records["trigger"] = ticks, ticks, self.trigger_words(ticks)
            assert records.itemsize == 40
            blocks[path] = wire.value_payload(TRIG_SAMPLE, len(ticks), path, records.tobytes())
        await self.server.send_to_subscribers(blocks)

    def subscribed(self, path):
        return any(path in client.subscriptions for client in self.server.clients)

