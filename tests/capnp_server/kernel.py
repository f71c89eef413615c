"""The node tree of one server kernel: path -> (value, time stamp), with the listing rules.

Values travel through the control port as JSON objects naming one member of the schema's
`Value` union: {"int64": 5}, {"double": 2.5} ("nan", "inf", "-inf" allowed),
{"complex": [re, im]}, {"string": "x"}, {"vectorData": {"valueType": 67,
"vectorElementType": 5, "extraHeaderInfo": 0, "hex": "00ff" | "fill": byte count}},
{"cntSample": {...}}, {"triggerSample": {...}}, {"none": null}; with the test-only schema
variants also {"extra": n}."""

import fnmatch
import time

RECURSIVE = 1
ABSOLUTE = 2
LEAVES_ONLY = 4
SETTINGS_ONLY = 8
SUBSCRIBED_ONLY = 32
GET_ONLY = 128
EXCLUDE_STREAMING = 0x100000


def now_ns():
    return time.time_ns()


def normalise(path):
    return "/" + path.strip("/").lower()


def pattern_bytes(count):
    """`count` bytes whose content tells their position: byte i is i mod 251."""
    block = bytes(i % 251 for i in range(251))
    whole, rest = divmod(count, 251)
    return block * whole + block[:rest]


def value_to_builder(value, builder):
    """Writes the JSON value into a `Value` builder."""
    (member, content), = value.items()
    if member == "double":
        # JSON has no NaN or infinities: "nan", "inf" and "-inf" stand for them.
        builder.double = float(content)
    elif member in ("int64", "extra"):
        setattr(builder, member, content)
    elif member == "complex":
        number = builder.init("complex")
        number.real = float(content[0])
        number.imag = float(content[1])
    elif member == "string":
        builder.string = content
    elif member == "vectorData":
        vector = builder.init("vectorData")
        vector.valueType = content.get("valueType", 0)
        vector.vectorElementType = content.get("vectorElementType", 0)
        vector.extraHeaderInfo = content.get("extraHeaderInfo", 0)
        if "fill" in content:
            vector.data = pattern_bytes(content["fill"])
        else:
            vector.data = bytes.fromhex(content.get("hex", ""))
    elif member in ("cntSample", "triggerSample"):
        sample = builder.init(member)
        for field, number in content.items():
            setattr(sample, field, number)
    elif member == "none":
        builder.init("none")
    else:
        raise ValueError(f"unknown value member {member}")


def value_from_reader(reader):
    """The JSON form of a received `Value` (vector data as hex)."""
    member = reader.which()
    if member in ("int64", "double"):
        return {member: getattr(reader, member)}
    if member == "complex":
        return {"complex": [reader.complex.real, reader.complex.imag]}
    if member == "string":
        return {"string": reader.string}
    if member == "vectorData":
        v = reader.vectorData
        return {"vectorData": {"valueType": v.valueType, "vectorElementType": v.vectorElementType,
                               "extraHeaderInfo": v.extraHeaderInfo, "hex": bytes(v.data).hex()}}
    if member == "cntSample":
        s = reader.cntSample
        return {"cntSample": {"timestamp": s.timestamp, "counter": s.counter,
                              "trigger": s.trigger}}
    if member == "triggerSample":
        s = reader.triggerSample
        return {"triggerSample": {f: getattr(s, f) for f in (
            "timestamp", "sampleTick", "trigger", "missedTriggers", "awgTrigger", "dio",
            "sequenceIndex")}}
    return {"none": None}


class Node:
    def __init__(self, value, timestamp=None, setting=True, streaming=False, get_only=False):
        self.value = value
        self.timestamp = now_ns() if timestamp is None else timestamp
        self.setting = setting
        self.streaming = streaming
        self.get_only = get_only


class Kernel:
    """Nodes of the devices this kernel serves. Paths are kept lower-case with a leading
    slash; look-ups ignore case."""

    def __init__(self):
        self.nodes = {}
        self.devices = set()
        self.sync_timestamp = 0
        self.sync_device_name = None

    def set_node(self, path, value, timestamp=None, **properties):
        path = normalise(path)
        node = self.nodes.get(path)
        if node is None:
            self.nodes[path] = Node(value, timestamp, **properties)
        else:
            node.value = value
            node.timestamp = now_ns() if timestamp is None else timestamp
            for name, flag in properties.items():
                setattr(node, name, flag)
        self.devices.add(path.split("/")[1])

    def is_sync_path(self, path):
        parts = normalise(path).split("/")
        return len(parts) == 5 and parts[2:] == ["raw", "stats", "sync"] and \
            parts[1] in self.devices

    def sync_device(self):
        """The device whose clock a "raw/stats/sync" without a device reports: the one set with
        set_sync_timestamp, else the first in order."""
        if self.sync_device_name is not None:
            return self.sync_device_name
        return min(self.devices) if self.devices else None

    def lookup(self, path):
        """(path, node) of exactly that node, or None. "/<device>/raw/stats/sync" answers with
        the device's path and the set synchronisation time stamp; "raw/stats/sync" without a
        device, as a kernel's own connection asks it, with the full path of its device's node."""
        path = normalise(path)
        if path == "/raw/stats/sync":
            device = self.sync_device()
            if device is None:
                return None
            return f"/{device}/raw/stats/sync", Node({"int64": 0}, self.sync_timestamp)
        if self.is_sync_path(path):
            device = path.split("/")[1]
            return "/" + device, Node({"string": "/" + device}, self.sync_timestamp)
        node = self.nodes.get(path)
        return None if node is None else (path, node)

    def expand(self, expression, flags=RECURSIVE | LEAVES_ONLY, subscribed=()):
        """The nodes a comma-separated list of globs names, in tree order ("*" does not cross
        "/")."""
        patterns = [normalise(p) for p in expression.split(",") if p.strip()]
        found = []
        for path in sorted(self.nodes):
            node = self.nodes[path]
            if not any(self._names(p, path, flags) for p in patterns):
                continue
            if flags & SETTINGS_ONLY and not node.setting:
                continue
            if flags & EXCLUDE_STREAMING and node.streaming:
                continue
            if flags & GET_ONLY and not node.get_only:
                continue
            if flags & SUBSCRIBED_ONLY and path not in subscribed:
                continue
            found.append((path, node))
        return found

    @staticmethod
    def _names(pattern, path, flags):
        """A glob names the nodes it matches; a plain path also names the children of the
        node it names. With the recursive flag either names every descendant as well."""
        def match(a, b):
            return len(a.split("/")) == len(b.split("/")) and fnmatch.fnmatchcase(b, a)
        if match(pattern, path):
            return True
        plain = not any(c in pattern for c in "*?[")
        parents = path.split("/")
        for cut in range(len(parents) - 1, 1, -1):
            ancestor = "/".join(parents[:cut])
            if match(pattern, ancestor):
                return bool(flags & RECURSIVE) or (plain and cut == len(parents) - 1)
        return False

    def listing(self, expression, flags, subscribed=()):
        """Paths of `listNodes`: leaves only with flag 4, else their branches as well;
        absolute (with a leading slash) with flag 2."""
        found = [p for p, _ in self.expand(expression, flags, subscribed)]
        if not flags & LEAVES_ONLY:
            branches = set()
            for p in found:
                parts = p.split("/")
                for cut in range(2, len(parts)):
                    branches.add("/".join(parts[:cut]))
            found = sorted(set(found) | branches)
        if not flags & ABSOLUTE:
            found = [p.lstrip("/") for p in found]
        return found
