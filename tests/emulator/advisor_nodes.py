"""Instrument nodes the advisor modules read and write: the PID and PLL units of a "VRXLI"
(dev1234) and a "KT5LI" (dev2345), the sample clock, AWG waveform descriptors and waveforms,
and the PID error stream that the PID tuner averages.

While a client subscribes "/<device>/pids/0/stream/error", time-stamped doubles arrive at the
rate of "/<device>/pids/0/stream/rate": normal noise from a seeded generator whose standard
deviation grows with the distance of the written P from `P_OPTIMUM`. In burst mode (control
command "pid_error_burst") the stream instead sends exactly `samples` values after every sync
of a subscribed client and keeps each burst with its numpy cost for the tests."""

import asyncio
import json
import struct
import time

import numpy as np

from . import wire
from .nodes import Node
from .settings_tree import VectorValue

P_OPTIMUM = 2.5
BASE_SPREAD = 0.01
MEAN = 0.002
SEED = 37
BLOCK_SECONDS = 0.01
WAVE_DTYPE = "<i2"


def descriptors_json(waveforms):
    return json.dumps({"waveforms": waveforms})


def waveform_value(samples):
    """A waveform node's value: little-endian int16 samples (element type 1, 16 bits)."""
    return VectorValue(1, np.asarray(samples, dtype=WAVE_DTYPE).tobytes())


def text_value(text):
    return VectorValue.of(6, text)


def pid_nodes(device, devtype):
    d = f"/{device}"
    tree = {
        f"{d}/features/devtype": Node(wire.BYTE_ARRAY_TS, devtype),
        f"{d}/system/properties/mintimeconstant": Node(wire.DOUBLE, 1e-8),
        # Polls place values on the device's clock, which they look up first.
        f"{d}/system/properties/timebase": Node(wire.DOUBLE, 1 / 60e6),
        f"{d}/system/clocks/sampleclock/freq": Node(wire.DOUBLE_TS, 2.4e9),
    }
    for pid in range(4):
        p = f"{d}/pids/{pid}"
        for name, value in (("input", 0), ("output", 0), ("inputchannel", 0), ("outputchannel", 0),
                            ("demod/order", 4), ("demod/harmonic", 1), ("enable", 0)):
            tree[f"{p}/{name}"] = Node(wire.INTEGER_TS, value)
        for name, value in (("p", 1.0), ("i", 10.0), ("d", 0.0), ("dlimittimeconstant", 0.0), ("rate", 1e6),
                            ("center", 0.0), ("limitlower", -1.0), ("limitupper", 1.0), ("range", 1.0),
                            ("demod/timeconstant", 1e-4), ("stream/rate", 1000.0)):
            tree[f"{p}/{name}"] = Node(wire.DOUBLE_TS, value)
        tree[f"{p}/stream/error"] = Node(wire.DOUBLE_TS, 0.0)
        pll = f"{d}/plls/{pid}"
        for name, value in (("autotimeconstant", 0), ("autopid", 1), ("order", 4), ("harmonic", 1)):
            tree[f"{pll}/{name}"] = Node(wire.INTEGER_TS, value)
        for name, value in (("p", 1.0), ("i", 10.0), ("d", 0.0), ("timeconstant", 1e-4)):
            tree[f"{pll}/{name}"] = Node(wire.DOUBLE_TS, value)
    for core in range(4):
        waves = [{"channels": "2", "length": "4", "marker_bits": "0;0", "name": f"w{core}"}]
        tree[f"{d}/awgs/{core}/waveform/descriptors"] = Node(wire.VECTOR, text_value(descriptors_json(waves)))
        tree[f"{d}/awgs/{core}/waveform/waves/0"] = Node(wire.VECTOR, waveform_value([0, 32767, 100, -32767]))
    return tree


def advisor_nodes():
    tree = pid_nodes("dev1234", "VRXLI")
    tree.update(pid_nodes("dev2345", "KT5LI"))
    return tree


class PidErrorStream:
    """Streams the PID error signal of every device to the clients that subscribed it."""

    def __init__(self, server):
        self.server = server
        self.rng = np.random.default_rng(SEED)
        self.task = None
        self.burst = None          # samples per sync in burst mode
        self.bursts = []           # {"path", "p", "values", "cost"} per burst sent
        self.tick = 1000

    def start(self):
        if self.task is None:
            self.task = asyncio.create_task(self.run())

    def spread(self, device):
        p = float(self.server.tree[f"/{device}/pids/0/p"].value)
        return BASE_SPREAD * (1.0 + abs(p - P_OPTIMUM))

    def samples(self, device, count):
        return MEAN + self.spread(device) * self.rng.standard_normal(count)

    def paths(self):
        return [p for p in self.server.tree if p.endswith("/pids/0/stream/error")]

    async def send(self, client, path, values):
        records = np.zeros(len(values), dtype=[("ts", "<u8"), ("v", "<f8")])
        records["ts"] = self.tick + np.arange(len(values), dtype=np.uint64)
        records["v"] = values
        self.tick += len(values)
        # Blocks of at most 4096 records keep each event well inside the client's buffer.
        for start in range(0, len(values), 4096):
            chunk = records[start:start + 4096]
            await client.send_block(wire.VALUE, 0, wire.value_payload(wire.DOUBLE_TS, len(chunk), path,
                                                                      chunk.tobytes()))

    async def run(self):
        last = time.monotonic()
        owed = {}
        while True:
            await asyncio.sleep(BLOCK_SECONDS)
            now = time.monotonic()
            elapsed, last = now - last, now
            if self.burst is not None:
                continue
            for path in self.paths():
                subscribers = [c for c in self.server.clients if path in c.subscriptions]
                if not subscribers:
                    owed.pop(path, None)
                    continue
                rate = float(self.server.tree[path.replace("/error", "/rate")].value)
                owed[path] = owed.get(path, 0.0) + rate * elapsed
                count = int(owed[path])
                owed[path] -= count
                if count == 0:
                    continue
                values = self.samples(path.split("/")[1], count)
                for client in subscribers:
                    await self.send(client, path, values)

    async def after_sync(self, client):
        if self.burst is None:
            return
        for path in self.paths():
            if path in client.subscriptions:
                device = path.split("/")[1]
                values = self.samples(device, self.burst)
                self.bursts.append({"path": path, "p": float(self.server.tree[f"/{device}/pids/0/p"].value),
                                    "i": float(self.server.tree[f"/{device}/pids/0/i"].value),
                                    "cost": float(values.var() ** 2 + values.mean() ** 2),
                                    "mean": float(values.mean()), "count": len(values)})
                await self.send(client, path, values)

    async def control(self, command):
        cmd = command["cmd"]
        if cmd == "pid_error_burst":
            self.burst = command.get("samples")
            return {"ok": True}
        if cmd == "pid_error_bursts":
            return {"bursts": self.bursts}
        if cmd == "awg_waveforms":
            # Replaces the descriptors of one AWG core (raw JSON text) and its waveforms.
            device, core = command["device"], command["core"]
            base = f"/{device}/awgs/{core}/waveform"
            for index, samples in enumerate(command.get("waves", [])):
                self.server.tree[f"{base}/waves/{index}"] = Node(wire.VECTOR, waveform_value(samples))
            if "descriptors" in command:
                path = f"{base}/descriptors"
                self.server.tree[path] = Node(wire.VECTOR, text_value(command["descriptors"]))
                await self.server.stream_node(path)
            return {"ok": True}
        return None
