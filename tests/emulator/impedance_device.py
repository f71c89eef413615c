"""Impedance instruments for the impedance compensation module: dev1 a JN instrument (board
revision "1.3b"), dev2 a KT5 instrument, dev3 and dev4 JN instruments of the revisions "1.6" and
"1.5". Each carries the impedance, signal, input and frequency-limit nodes that a compensation
reads and writes, the user compensation it holds ("system/impedance/calib/user/data", served as
several vector frames of bytes) and the nodes its uploads go to.

Control commands (prefix "imp_"):
- "imp_vectors": every byte vector set so far, per path, in arrival order (hex);
- "imp_user_data": replaces the held user compensation (`hex`), served in frames of
  `frame_bytes` (a multiple of 4) with the frame `repeat` (an index) sent twice, or none;
- "imp_load": the load on the terminals: `kind` "short", "open" or "resistor" with `r` ohm.

With the generator running, the impedance sample of each instrument follows its oscillator 0 and
shows the modelled load; the two demodulators it selects stream the voltage and current."""

import asyncio
import struct
import time

import numpy as np

from . import wire
from .nodes import Node
from .streaming import StreamingModel
from .sweeper_tree import device_nodes

TIMEBASE = 2.0 ** -24
START_TICK = 2 ** 32
BLOCK_SECONDS = 0.01
IMPEDANCE_SAMPLE = 68
DEMOD_DTYPE = [("ts", "<u8"), ("x", "<f8"), ("y", "<f8"), ("freq", "<f8"), ("phase", "<f8"), ("dio", "<u4"),
               ("trig", "<u4"), ("a0", "<f8"), ("a1", "<f8")]
IMPEDANCE_DTYPE = [("ts", "<u8"), ("realz", "<f8"), ("imagz", "<f8"), ("freq", "<f8"), ("phase", "<f8"),
                   ("flags", "<u4"), ("trig", "<u4"), ("param0", "<f8"), ("param1", "<f8"), ("drive", "<f8"),
                   ("bias", "<f8")]

# Serial: (model, board revision, maximum frequency).
DEVICES = {"dev1": ("JN", "1.3b", 5e6), "dev2": ("KT5", "", 5e8), "dev3": ("JN", "1.6", 5e6),
           "dev4": ("JN", "1.5", 5e6)}
# A user compensation the instruments hold until a test replaces it.
DEFAULT_USER_DATA = b'{\n  "HEADER": {\n  },\n  "TRACES": [\n  ]\n}\n'


def impedance_device_nodes(device, model, revision, maxfreq):
    d = f"/{device}"
    tree = device_nodes(device, model, maxfreq=maxfreq)
    tree[f"{d}/system/boardrevisions/0"] = Node(wire.BYTE_ARRAY, revision)
    imp = f"{d}/imps/0"
    tree[f"{imp}/sample"] = Node(IMPEDANCE_SAMPLE, b"")
    for leaf, value in (("enable", 1), ("mode", 0), ("demod/oscselect", 0), ("voltage/demodselect", 2),
                        ("current/demodselect", 0), ("output/demod", 0), ("output/select", 0),
                        ("voltage/inputselect", 0), ("current/inputselect", 0), ("voltage/invert", 0),
                        ("current/invert", 0), ("auto/inputrange", 1), ("auto/bw", 1), ("auto/suppress", 0),
                        ("calib/internal/enable", 1), ("calib/user/enable", 0), ("oneperiod/enable", 0)):
        tree[f"{imp}/{leaf}"] = Node(wire.INTEGER, value)
    tree[f"{imp}/demod/rate"] = Node(wire.DOUBLE, 4096.0)
    for leaf, value in (("sigouts/0/range", 1.5), ("sigouts/0/amplitudes/0", 0.5), ("sigins/0/range", 1.0),
                        ("sigins/1/range", 1.0), ("currins/0/range", 0.001), ("zctrls/0/tamp/0/offset", 0.0),
                        ("system/impedance/calib/cablelength", 1.0), ("system/compdelay/delays/0", 1e-9),
                        ("system/compdelay/delays/1", 2.5e-9), ("raw/currins/0/rangestep/minrange", 0.0),
                        ("raw/sigins/0/rangestep/invalidatetime", 0.0),
                        ("raw/currins/0/rangestep/invalidatetime", 0.0),
                        ("raw/sigins/0/rangestep/minacquisitiontime", 0.0),
                        ("raw/currins/0/rangestep/minacquisitiontime", 0.0)):
        tree[f"{d}/{leaf}"] = Node(wire.DOUBLE, value)
    for leaf, value in (("sigouts/0/enables/0", 0), ("sigins/0/on", 1), ("sigins/0/autorange", 0),
                        ("currins/0/autorange", 0), ("zctrls/0/tamp/0/currentgain", 1),
                        ("zctrls/0/tamp/0/voltagegain", 1), ("system/impedance/filter", 0),
                        ("system/impedance/application", 1), ("system/impedance/calib/user/valid", 1),
                        ("system/impedance/calib/internal/store", 0), ("raw/impedance/rangesteptrigger", 0),
                        ("raw/impedance/minmaxreset", 0), ("currins/0/rangestep/trigger", 0),
                        ("sigins/0/rangestep/trigger", 0)):
        tree[f"{d}/{leaf}"] = Node(wire.INTEGER, value)
    limits = {"4t": [(0.01, 1e7), (0.001, 1e6), (1e-5, 1000.0)],
              "2t": [(0.01, 1e7), (0.001, 1e6), (1e-4, 50000.0), (1e-5, 1000.0)]}
    for kind, pairs in limits.items():
        for n in range(8):
            current, frequency = pairs[n] if n < len(pairs) else (0.0, 0.0)
            for branch in ("system/impedance", "raw/impedance/calib"):
                tree[f"{d}/{branch}/freqlimit{kind}/{n}/range"] = Node(wire.DOUBLE, current)
                tree[f"{d}/{branch}/freqlimit{kind}/{n}/freq"] = Node(wire.DOUBLE, frequency)
    for kind in ("user", "internal"):
        tree[f"{d}/raw/impedance/calib/{kind}/binarydata"] = Node(wire.VECTOR, b"")
    tree[f"{d}/system/impedance/calib/user/data"] = Node(wire.VECTOR, DEFAULT_USER_DATA)
    return tree


def impedance_tree():
    tree = {"/qv/about/revision": Node(wire.INTEGER, 231051605)}
    for device, (model, revision, maxfreq) in DEVICES.items():
        tree.update(impedance_device_nodes(device, model, revision, maxfreq))
    return tree


def load_impedance(kind, resistance, frequency):
    """The impedance on the terminals: a short of 10 mOhm with 10 nH, an open of 10 pF, or a
    resistor."""
    frequency = np.asarray(frequency, dtype=np.float64)
    if kind == "short":
        return 0.01 + 2j * np.pi * frequency * 1e-8
    if kind == "open":
        return 1.0 / (2j * np.pi * np.maximum(frequency, 1.0) * 1e-11)
    return np.full(frequency.shape, complex(resistance))


class ImpedanceBehaviour(StreamingModel):
    """Captures vector sets, serves the user compensation in frames and streams the modelled load
    on subscribed impedance and demodulator samples."""

    def __init__(self, server):
        super().__init__(server)
        self.vectors = {}          # path: [hex of each completed set]
        self.frame_bytes = 64
        self.repeat = 1            # the frame sent twice, or None
        self.kind = "resistor"
        self.resistance = 1000.0
        self.sent_until = {}

    # ---- control ---------------------------------------------------------------------------

    def control(self, command):
        cmd = command["cmd"]
        if cmd == "imp_vectors":
            return {"vectors": self.vectors}
        if cmd == "imp_user_data":
            data = bytes.fromhex(command["hex"])
            for device in DEVICES:
                self.server.tree[f"/{device}/system/impedance/calib/user/data"].value = data
            self.frame_bytes = int(command.get("frame_bytes", 64))
            self.repeat = command.get("repeat")
            return {"ok": True}
        if cmd == "imp_load":
            self.kind = command["kind"]
            self.resistance = float(command.get("r", 0.0))
            return {"ok": True}
        return {"error": f"unknown command {cmd}"}

    # ---- requests --------------------------------------------------------------------------

    def after_vector(self, path, data):
        self.vectors.setdefault(path, []).append(bytes(data).hex())

    async def get_as_poll(self, client, reference, path):
        """Answers the request for a user compensation with several vector frames; False for any
        other node."""
        if not path.lower().endswith("/system/impedance/calib/user/data"):
            return False
        node = self.server.find(path)
        if node is None:
            return False
        await client.send_block(wire.GET_STATUS, reference, struct.pack("<i", 1))
        data = bytes(node.value)
        step = self.frame_bytes
        frames = [data[i:i + step] for i in range(0, len(data), step)] or [b""]
        order = list(range(len(frames)))
        if self.repeat is not None and self.repeat < len(frames):
            order.insert(self.repeat + 1, self.repeat)
        for index in order:
            chunk = frames[index]
            record = struct.pack("<QHIIIIIIII", 5000, 32 + len(chunk), len(frames), index, 0, len(data), 0,
                                 (index * step) // 4, 0, 0) + chunk
            await client.send_block(wire.VALUE, 0, wire.value_payload(wire.VECTOR, 1, path, record))
        return True

    # ---- streaming -------------------------------------------------------------------------

    def now_tick(self):
        return START_TICK + int((time.monotonic() - self.started) / TIMEBASE)

    async def run(self):
        while True:
            await asyncio.sleep(BLOCK_SECONDS)
            now = self.now_tick()
            paths = sorted({p for c in self.server.clients for p in c.subscriptions
                            if p.endswith("/sample") and ("/imps/" in p or "/demods/" in p)})
            for path in paths:
                await self.send(path, now)

    async def send(self, path, now):
        device = path.split("/")[1]
        d = f"/{device}"
        current_demod = int(self.value(f"{d}/imps/0/current/demodselect", 0))
        demod = current_demod if "/imps/" in path else int(path.split("/")[3])
        rate = float(self.value(f"{d}/demods/{demod}/rate", 4096.0))
        step = max(1, int(round(1.0 / (rate * TIMEBASE))))
        first = -(-self.sent_until.get(path, now - step) // step) * step
        if first >= now:
            return
        ticks = np.arange(first, now, step, dtype=np.uint64)
        self.sent_until[path] = int(ticks[-1]) + 1
        frequency = np.full(len(ticks), float(self.value(f"{d}/oscs/0/freq", 1e3)))
        z = load_impedance(self.kind, self.resistance, frequency)
        if "/imps/" in path:
            records = np.zeros(len(ticks), dtype=IMPEDANCE_DTYPE)
            records["realz"], records["imagz"] = z.real, z.imag
            value_type = IMPEDANCE_SAMPLE
        else:
            voltage = float(self.value(f"{d}/sigouts/0/amplitudes/0", 0.5))
            signal = voltage / z if demod == current_demod else np.full(len(ticks), voltage + 0j)
            records = np.zeros(len(ticks), dtype=DEMOD_DTYPE)
            records["x"], records["y"] = signal.real, signal.imag
            value_type = wire.DEMOD_SAMPLE
        records["ts"], records["freq"] = ticks, frequency
        payload = wire.value_payload(value_type, len(ticks), path, records.tobytes())
        for client in list(self.server.clients):
            if path in client.subscriptions:
                await client.send_block(wire.VALUE, 0, payload)
