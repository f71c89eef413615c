"""Instruments with AWG cores for the AWG module: their ELF data, progress and enable nodes.

- dev1000: a VRXLI with one AWG core.
- dev4101 (PBAWG8, four cores) and dev4102 (PBAWG4, two cores), channel grouping 0.

A completed vector write to a core's "elf/data" keeps the 32-bit words and then plays the
core's progress sequence on "elf/progress" (0 to 100 unless told otherwise, for example stuck
at 37.5). A write to a core's "enable" streams the value as a time-stamped integer.
"""

import asyncio

from . import wire
from .nodes import Node

AWG_DEVICES = {"dev1000": ("VRXLI", 1), "dev4101": ("PBAWG8", 4), "dev4102": ("PBAWG4", 2)}


def awg_nodes():
    tree = {}
    for device, (model, cores) in AWG_DEVICES.items():
        p = f"/{device}/"
        tree[p + "features/devtype"] = Node(wire.BYTE_ARRAY, model)
        tree[p + "features/options"] = Node(wire.BYTE_ARRAY, "")
        # Recent enough for the images the compiler makes for each generation.
        revision = 70000 if model.startswith("PBAWG") else 40000
        tree[p + "system/fpgarevision"] = Node(wire.INTEGER, revision)
        tree[p + "system/slaverevision"] = Node(wire.INTEGER, revision)
        tree[p + "system/clocks/sampleclock/freq"] = Node(wire.DOUBLE, 2.4e9)
        tree[p + "system/awg/channelgrouping"] = Node(wire.INTEGER, 0)
        if model.startswith("PBAWG"):
            # These instruments play waves only from the FIFO, as the compiler expects of them.
            tree[p + "raw/system/awg/fifoplay"] = Node(wire.INTEGER, 1)
        for core in range(cores):
            c = f"{p}awgs/{core}/"
            tree[c + "elf/data"] = Node(wire.VECTOR, b"")
            tree[c + "elf/progress"] = Node(wire.DOUBLE, 0.0)
            tree[c + "enable"] = Node(wire.INTEGER_TS, 0)
    return tree


class AwgBehaviour:
    def __init__(self, server):
        self.server = server
        self.progress = {}    # device: progress sequence of its cores
        self.uploads = []     # paths of completed ELF data writes, in order
        self.tasks = set()

    async def after_set(self, path, value):
        if path.endswith("/enable") and path in self.server.tree:
            await self.server.stream_node(path)

    async def after_vector(self, path):
        if not path.endswith("/elf/data"):
            return
        self.uploads.append(path)
        device = path.strip("/").split("/")[0]
        progress_path = path[: -len("data")] + "progress"
        sequence = self.progress.get(device, [0.0, 25.0, 50.0, 75.0, 100.0])
        self.server.tree[progress_path].value = sequence[0]
        task = asyncio.create_task(self.play(progress_path, sequence[1:]))
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)

    async def play(self, path, values):
        for v in values:
            await asyncio.sleep(0.02)
            self.server.tree[path].value = v

    def control(self, command):
        cmd = command["cmd"]
        if cmd == "awg_progress":
            self.progress[command["device"]] = [float(v) for v in command["values"]]
        elif cmd == "awg_uploads":
            return {"uploads": self.uploads}
        else:
            return {"error": f"unknown command {cmd}"}
        return {"ok": True}
