"""Instruments of four families and the group nodes of multi-device synchronisation, with the
device behaviour that the synchronisation sequences wait for.

Groups 0 to 9 live under "/qv/mds/groups/<n>/"; a keep-alive locks a free group unless the
group is told never to lock. Devices (one family each, listed in DEVICES):
- KT5: dev1001, dev1002, dev1003; a sync reset on any of them starts every KT5 clock at the
  synchronisation time of that device.
- JN: dev2001, dev2002, dev2003.
- VRX: dev3001, dev3002, dev3003; every operation code written to "raw/mds/start" sets the
  ready word to the device's answer for that code (4 unless told otherwise).
- PBAWG: dev4001, dev4002, dev4003 (PBAWG8); a trigger written 1 reaches the device's successor
  on the trigger ring, which reads bit value 1 until its own trigger is written 0; operation 15
  makes every trigger read bit value 2.
"""

from . import wire
from .nodes import Node

GROUPS = range(10)
DEVICES = {
    "KT5LI": ["dev1001", "dev1002", "dev1003"],
    "JNLI": ["dev2001", "dev2002", "dev2003"],
    "VRXLI": ["dev3001", "dev3002", "dev3003"],
    "PBAWG8": ["dev4001", "dev4002", "dev4003"],
}
FAMILY_TIMEBASE = {"KT5LI": 1 / 210e6, "JNLI": 1 / 60e6, "VRXLI": 1 / 1.8e9, "PBAWG8": 1 / 1.8e9}


def mds_nodes():
    tree = {}
    for g in GROUPS:
        base = f"/qv/mds/groups/{g}/"
        tree[base + "locked"] = Node(wire.INTEGER, 0)
        tree[base + "status"] = Node(wire.INTEGER, 0)
        tree[base + "devices"] = Node(wire.BYTE_ARRAY, "")
        tree[base + "keepalive"] = Node(wire.INTEGER, 0)
    for model, devices in DEVICES.items():
        for d in devices:
            p = f"/{d}/"
            tree[p + "features/devtype"] = Node(wire.BYTE_ARRAY, model)
            tree[p + "features/options"] = Node(wire.BYTE_ARRAY, "")
            tree[p + "system/properties/timebase"] = Node(wire.DOUBLE, FAMILY_TIMEBASE[model])
            tree[p + "status/time"] = Node(wire.INTEGER, 0)
            tree[p + "system/extclk"] = Node(wire.INTEGER, 0)
            for leaf in ("start", "ready", "index", "measure", "trigdelay", "timestamp", "trigger", "enable",
                         "source", "drive", "epsilonlow", "epsilonhigh", "syncvalid", "dspreset", "armed",
                         "oscresetmask", "oscreset"):
                tree[p + "raw/mds/" + leaf] = Node(wire.INTEGER, 0)
            tree[p + "raw/mds/timestamp"] = Node(wire.INTEGER_TS, 0)
            tree[p + "raw/system/mds/mode"] = Node(wire.INTEGER, 0)
            tree[p + "raw/system/mds/timestamp"] = Node(wire.INTEGER, 0)
            tree[p + "system/syncenable"] = Node(wire.INTEGER, 0)
            tree[p + "system/synctime"] = Node(wire.DOUBLE, 0.0)
            tree[p + "system/syncreset"] = Node(wire.INTEGER, 0)
            tree[p + "system/boardrevisions/0"] = Node(wire.BYTE_ARRAY, "1.4")
            tree[p + "system/clocks/referenceclock/status"] = Node(wire.INTEGER, 0)
            tree[p + "system/clocks/referenceclock/source"] = Node(wire.INTEGER, 0)
    return tree


class MdsBehaviour:
    """The answers of the group nodes and of the instruments to the module's writes."""

    def __init__(self, server):
        self.server = server
        self.never_lock = set()
        self.ready_answers = {}   # device: {op code (as text) or "default": ready word}
        self.ring = {}            # device: the device its trigger output reaches
        self.received = set()     # devices whose trigger input saw activity

    def value(self, path):
        return self.server.tree[path].value

    def set(self, path, value):
        self.server.tree[path].value = value

    async def after_set(self, path, value):
        parts = path.strip("/").split("/")
        if path.startswith("/qv/mds/groups/") and parts[-1] == "keepalive":
            group = parts[3]
            locked = f"/qv/mds/groups/{group}/locked"
            if int(group) not in self.never_lock and self.value(locked) == 0:
                self.set(locked, 1)
            return
        device = parts[0]
        leaf = "/".join(parts[1:])
        if leaf == "raw/mds/start":
            answers = self.ready_answers.get(device, {})
            ready = answers.get(str(int(value)), answers.get("default", 4))
            if ready is not None:
                self.set(f"/{device}/raw/mds/ready", ready)
            if int(value) == 15:
                for d in DEVICES["PBAWG8"]:
                    self.set(f"/{d}/raw/mds/trigger", self.value(f"/{d}/raw/mds/trigger") | 2)
        elif leaf == "raw/mds/trigger":
            if int(value) == 0:
                self.received.discard(device)
            elif device in self.ring:
                self.received.add(self.ring[device])
            for d in DEVICES["PBAWG8"]:
                pulse = self.value(f"/{d}/raw/mds/trigger") & 2 if d != device else 0
                self.set(f"/{d}/raw/mds/trigger", (1 if d in self.received else 0) | pulse)
        elif leaf == "system/syncreset" and int(value) == 1:
            timebase = self.value(f"/{device}/system/properties/timebase")
            start = round(self.value(f"/{device}/system/synctime") / timebase)
            for d in DEVICES["KT5LI"]:
                self.set(f"/{d}/status/time", start)

    def control(self, command):
        cmd = command["cmd"]
        if cmd == "mds_never_lock":
            self.never_lock.add(int(command["group"]))
        elif cmd == "mds_ready":
            self.ready_answers[command["device"]] = command["answers"]
        elif cmd == "mds_ring":
            self.ring = dict(command["ring"])
        else:
            return {"error": f"unknown command {cmd}"}
        return {"ok": True}
