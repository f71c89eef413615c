"""The emulator's node tree: a value and its wire representation per path."""

import struct

import numpy as np

from . import wire


# Value types of streamed samples: never settings.
STREAMED_SAMPLES = {wire.DEMOD_SAMPLE, wire.AUXIN_SAMPLE, wire.DIO_SAMPLE}

NUMBERS = {wire.DOUBLE, wire.INTEGER, wire.DOUBLE_TS, wire.INTEGER_TS}
TEXTS = {wire.BYTE_ARRAY, wire.BYTE_ARRAY_TS}
# The node kinds that a set of each value type writes: a number converts into any number or
# complex node, a complex number, a text and a vector go only into a node of their own kind.
SET_TARGETS = {
    wire.INTEGER: NUMBERS | {wire.COMPLEX},
    wire.DOUBLE: NUMBERS | {wire.COMPLEX},
    wire.COMPLEX: {wire.COMPLEX},
    wire.BYTE_ARRAY: TEXTS,
    wire.VECTOR: {wire.VECTOR},
}
WRITABLE = set().union(*SET_TARGETS.values())
KIND_NAMES = {**dict.fromkeys(NUMBERS, "a number"), wire.COMPLEX: "a complex number", **dict.fromkeys(TEXTS, "a text"),
              wire.VECTOR: "a vector"}
INT64 = (-2 ** 63, 2 ** 63)


def set_refusal(path, node, set_type, value=None):
    """Why a data server refuses to write `value`, sent as value type `set_type`, into the node:
    (error code, message), or None when it applies it. Nodes outside every set's kinds (streamed
    samples, scope shots) are read-only."""
    if node.value_type not in WRITABLE:
        return 0x8013, f"{path} is read-only: its values stream from the instrument."
    if node.value_type not in SET_TARGETS[set_type]:
        return 0x801C, f"{path} holds {KIND_NAMES[node.value_type]}; {KIND_NAMES[set_type]} cannot be written to it."
    if node.value_type in (wire.INTEGER, wire.INTEGER_TS) and not INT64[0] <= value < INT64[1]:
        return 0x801F, f"{value} is no value of the integer node {path}."
    return None


class Node:
    """One node: its value type on the wire and its current value."""

    def __init__(self, value_type, value, timestamp=0):
        self.value_type = value_type
        self.value = value
        self.timestamp = timestamp

    def record(self):
        """The bytes of one record of the node's value type."""
        t, v = self.value_type, self.value
        if hasattr(v, "record"):
            return v.record(self.timestamp)
        if t == wire.DOUBLE:
            return struct.pack("<d", float(v))
        if t == wire.INTEGER:
            return struct.pack("<q", int(v))
        if t == wire.DOUBLE_TS:
            return struct.pack("<Qd", self.timestamp, float(v))
        if t == wire.INTEGER_TS:
            return struct.pack("<Qq", self.timestamp, int(v))
        if t == wire.COMPLEX:
            c = complex(v)
            return struct.pack("<Qdd", self.timestamp, c.real, c.imag)
        if t == wire.BYTE_ARRAY:
            data = v.encode() if isinstance(v, str) else bytes(v)
            return struct.pack("<I", len(data)) + data
        if t == wire.BYTE_ARRAY_TS:
            data = v.encode() if isinstance(v, str) else bytes(v)
            return struct.pack("<QI", self.timestamp, len(data)) + data
        if t == wire.DEMOD_SAMPLE:
            x, y, freq, phase, dio, trig, a0, a1 = v
            return struct.pack("<QddddIIdd", self.timestamp, x, y, freq, phase, dio, trig, a0, a1)
        if t == wire.AUXIN_SAMPLE:
            return struct.pack("<Qdd", self.timestamp, *v)
        if t == wire.DIO_SAMPLE:
            return struct.pack("<QII", self.timestamp, int(v), 0)
        if isinstance(v, (bytes, bytearray)):
            return bytes(v)
        raise ValueError(f"no record layout for value type {t}")


def description(path, node):
    """What a node listing in JSON tells of one node."""
    streamed = node.value_type in STREAMED_SAMPLES
    return {"Node": path, "Description": f"Emulated node of value type {node.value_type}.",
            "Properties": "Read, Stream" if streamed else "Read, Write, Setting",
            "Type": getattr(node, "type_text", str(node.value_type)), "Unit": "None"}


def default_tree():
    """A small device tree: one instrument with settings and streaming nodes."""
    tree = {
        "/dev1234/demods/0/rate": Node(wire.DOUBLE_TS, 1674.0),
        "/dev1234/demods/0/enable": Node(wire.INTEGER_TS, 1),
        "/dev1234/demods/0/order": Node(wire.INTEGER, 4),
        "/dev1234/demods/0/timeconstant": Node(wire.DOUBLE, 0.0081),
        "/dev1234/oscs/0/freq": Node(wire.DOUBLE_TS, 1.0e6),
        "/dev1234/sigouts/0/amplitude": Node(wire.COMPLEX, complex(0.5, -0.25)),
        "/dev1234/features/devtype": Node(wire.BYTE_ARRAY_TS, "JNLI"),
        "/dev1234/features/serial": Node(wire.BYTE_ARRAY, "dev1234"),
        "/dev1234/demods/0/sample": Node(
            wire.DEMOD_SAMPLE, (0.1, -0.2, 1.0e6, 0.5, 3, 0, 0.0, 0.0), timestamp=1000),
        "/dev1234/demods/1/sample": Node(
            wire.DEMOD_SAMPLE, (0.3, 0.4, 2.0e6, -0.5, 0, 0, 0.0, 0.0), timestamp=1000),
        "/dev1234/auxins/0/sample": Node(wire.AUXIN_SAMPLE, (0.25, -0.75), timestamp=1000),
        "/dev1234/dios/0/input": Node(wire.DIO_SAMPLE, 0x5A, timestamp=1000),
        "/dev1234/status/echowrite": Node(wire.INTEGER, 0),
        "/dev1234/status/echoread": Node(wire.INTEGER, 0),
        "/dev1234/awgs/0/waveform/waves/0": Node(wire.VECTOR, b""),
        # Streams only what the control port's "scope" command sends.
        "/dev1234/scopes/0/wave": Node(wire.SCOPE_WAVE, b""),
        "/dev1234/scopes/1/wave": Node(wire.SCOPE_WAVE, b""),
        "/qv/about/revision": Node(wire.INTEGER, 231051605),
    }
    return tree


WQT_SCOPE_VECTOR = 71
EXTRA_HEADER_VERSION_0_2 = 2  # major in bits 5-7, minor in bits 0-4


def scope_vector(command):
    """A `vector` command for a scope vector of the newest instrument family: the values (real, or
    [re, im] pairs) as signed 32-bit raw counts of `scaling`, behind the 64-byte extra header
    with time stamps, sample interval, centre frequency, input and segment count."""
    values = np.asarray(command["values"], dtype=float)
    scaling = command.get("scaling", 2.0 ** -20)
    complex_values = values.ndim == 2
    raw = np.round(values.reshape(-1) / scaling).astype("<i4").view("<u4")
    stamp = command.get("timestamp", 5000)
    header = struct.pack("<QIIddQIIIIII", stamp, command.get("dt", 4), (1 << 16) if complex_values else 0,
                         scaling, command.get("centerfreq", 1.0e6), command.get("trigger_timestamp", stamp + 100),
                         command.get("inputselect", 3), 0, command.get("segments", 1), command.get("segments", 1),
                         0, 0)
    assert len(header) == 64
    words = np.concatenate([np.frombuffer(header, dtype="<u4"), raw])
    return {"path": command["path"], "values": words.tolist(), "dtype": "<u4", "element_type": 2,
            "value_type": WQT_SCOPE_VECTOR, "timestamp": stamp, "frame_bytes": command.get("frame_bytes", 4096),
            "extra": (len(header) // 4) | (EXTRA_HEADER_VERSION_0_2 << 16)}


def api_level1_tree():
    """The default tree with an instrument of the oldest scope records, whose shots carry no
    time stamp: its scope node, its device time and what a device type lookup reads."""
    tree = default_tree()
    tree.update({
        "/dev8/system/properties/timebase": Node(wire.DOUBLE, 1 / 60e6),
        "/dev8/status/time": Node(wire.INTEGER, 123456789),
        "/dev8/features/devtype": Node(wire.BYTE_ARRAY, "JNLI"),
        "/dev8/features/options": Node(wire.BYTE_ARRAY, ""),
        "/dev8/scopes/0/wave": Node(wire.SCOPE_WAVE, b""),
    })
    return tree


def matches(pattern, path):
    """A path matches a pattern naming it or a branch above it; "*" matches one component."""
    pattern = pattern.lower().rstrip("/") or "/"
    if pattern in ("/", "*", "/*"):
        return True
    p_parts = pattern.strip("/").split("/")
    parts = path.strip("/").split("/")
    if len(p_parts) > len(parts):
        return False
    return all(a == "*" or a == b for a, b in zip(p_parts, parts))


def scope_packet(path, samples, *, sequence=1, total_frames=1, first_frame=0, frames_per_packet=None,
                 samples_per_frame=None, rate=0, clock=60e6, trigger_ts=1000, pre_trigger=0,
                 channel_mask=1, gain=1.0, segment=0, segment_count=None):
    """Scope packets of 16-bit frames (type 2) carrying `samples` (int16), one packet per
    `frames_per_packet` frames. With `segment_count` the frames take the longer header (type 6)
    that names the segment and the segments of a record. Returns the list of value payloads."""
    samples = np.asarray(samples, dtype="<i2")
    spf = samples_per_frame or len(samples)
    frames = [samples[i:i + spf] for i in range(0, len(samples), spf)]
    length = len(samples)
    data_dwords = spf // 2
    last_ts = trigger_ts + ((length - 1 - pre_trigger) << rate)
    control = channel_mask & 3
    per_packet = frames_per_packet or len(frames)
    extended = segment_count is not None
    frame_type, header_size = (6, 76) if extended else (2, 52)
    payloads = []
    for start in range(0, len(frames), per_packet):
        chunk = frames[start:start + per_packet]
        frame_size = header_size + 2 * spf
        body = b""
        for k, f in enumerate(chunk):
            number = first_frame + start + k
            header = struct.pack(
                "<IIIHHIIffiIIQ",
                (sequence & 0xFFFFFF) | ((rate & 0xFF) << 24),
                (total_frames & 0xFFFFFF) | ((control & 0xFF) << 24),
                (number & 0xFFFFFF) | (((control >> 8) & 0xFF) << 24),
                segment, 0, trigger_ts & 0xFFFFFFFF, length, gain, gain, pre_trigger, data_dwords,
                trigger_ts >> 32, last_ts)
            if extended:
                header += struct.pack("<ddHHI", 0.0, 0.0, segment_count, 0, 0)
            assert len(header) == header_size
            body += header + np.pad(f, (0, spf - len(f))).astype("<i2").tobytes()
        payloads.append(wire.value_payload(wire.SCOPE_WAVE, len(chunk), path,
                                           struct.pack("<HdH", frame_type, clock, frame_size) + body))
    return payloads
