"""Instruments of every family the sweep module tells apart, each with the nodes that the
sweep reads when its device list changes: model, options, time base, frequency and time-constant
limits, sample clock, demodulator orders and samples, oscillators and AWG trigger indices.

The limit nodes of a device can be taken away with the control command "remove_node" (as an
outdated server lacks them) and changed with "set_node". The VRX dev2 and the JN dev5 have one
impedance unit each."""

from . import wire
from .nodes import Node

# Serial: model. dev1234 is the serial of the oldest family's numbering.
DEVICES = {
    "dev1": "KT5", "dev2": "VRX", "dev3": "WQT", "dev4": "CRNV", "dev5": "JN", "dev6": "PBAWG",
    "dev7": "RIRAZA", "dev1234": "KT5",
}
TIMEBASE = 2.0 ** -24
LIMITS = ("minfreq", "maxfreq", "negativefreq", "mintimeconstant")


def fixed(value_type, value):
    node = Node(value_type, value)
    node.setting = False
    return node


def device_nodes(device, model, maxfreq=5e8):
    d = f"/{device}"
    tree = {
        f"{d}/features/devtype": fixed(wire.BYTE_ARRAY_TS, model),
        f"{d}/features/options": fixed(wire.BYTE_ARRAY_TS, ""),
        f"{d}/system/properties/timebase": fixed(wire.DOUBLE, TIMEBASE),
        f"{d}/system/properties/minfreq": fixed(wire.DOUBLE, 0.0),
        f"{d}/system/properties/maxfreq": fixed(wire.DOUBLE, maxfreq),
        f"{d}/system/properties/negativefreq": fixed(wire.INTEGER, 0),
        f"{d}/system/properties/mintimeconstant": fixed(wire.DOUBLE, 1e-7),
        f"{d}/raw/system/sampleclk": fixed(wire.DOUBLE, 2.4e9),
    }
    for k in range(4):
        tree[f"{d}/demods/{k}/order"] = Node(wire.INTEGER, 4)
        tree[f"{d}/demods/{k}/oscselect"] = Node(wire.INTEGER, 0 if k < 2 else 1)
        tree[f"{d}/demods/{k}/harmonic"] = Node(wire.INTEGER, 1)
        tree[f"{d}/demods/{k}/timeconstant"] = Node(wire.DOUBLE, 0.0081)
        tree[f"{d}/demods/{k}/rate"] = Node(wire.DOUBLE, 4096.0)
        tree[f"{d}/demods/{k}/sinc"] = Node(wire.INTEGER, 0)
        tree[f"{d}/demods/{k}/sample"] = Node(
            wire.DEMOD_SAMPLE, (0.1, -0.2, 1.0e6, 0.5, 0, 0, 0.0, 0.0), timestamp=1000)
        tree[f"{d}/awgs/0/sweep/awgtrigs/{k}"] = Node(wire.INTEGER, 0)
    for n in range(2):
        tree[f"{d}/oscs/{n}/freq"] = Node(wire.DOUBLE, 1.0e6)
    tree[f"{d}/sigouts/0/amplitudes/0"] = Node(wire.DOUBLE, 0.5)
    for leaf in ("echowrite", "echoread"):
        tree[f"{d}/status/{leaf}"] = Node(wire.INTEGER, 0)
    for leaf, value in (("enable", 0), ("mode", 0), ("count", 0)):
        tree[f"{d}/raw/awgs/0/sweeps/0/{leaf}"] = Node(wire.INTEGER, value)
    tree[f"{d}/raw/awgs/0/sweeps/0/duration"] = Node(wire.DOUBLE, 0.0)
    tree[f"{d}/raw/awgs/0/sweeps/0/value"] = Node(wire.DOUBLE, 0.0)
    tree[f"{d}/raw/awgs/0/sweeps/0/node"] = Node(wire.BYTE_ARRAY, "")
    return tree


def impedance_nodes(device):
    """One impedance unit in four-terminal mode, voltage on demodulator 0 and current on 1, both on
    oscillator 0, with automatic ranges (mode 1); the nodes its range handling writes. The
    frequency-limit registers are missing, as on a device that has none."""
    d = f"/{device}"
    imp = f"{d}/imps/0"
    tree = {f"{imp}/sample": Node(68, b"")}
    for leaf, value in (("enable", 1), ("demod/oscselect", 0), ("voltage/demodselect", 0),
                        ("current/demodselect", 1), ("mode", 0), ("auto/inputrange", 1), ("auto/suppress", 0),
                        ("current/inputselect", 0), ("voltage/inputselect", 0), ("oneperiod/enable", 0)):
        tree[f"{imp}/{leaf}"] = Node(wire.INTEGER, value)
    tree[f"{imp}/demod/rate"] = Node(wire.DOUBLE, 4096.0)
    for path in ("raw/impedance/rangesteptrigger", "raw/impedance/minmaxreset", "currins/0/autorange",
                 "sigins/0/autorange", "currins/0/rangestep/trigger", "sigins/0/rangestep/trigger"):
        tree[f"{d}/{path}"] = Node(wire.INTEGER, 0)
    for path in ("currins/0/range", "raw/currins/0/rangestep/minrange", "raw/sigins/0/rangestep/invalidatetime",
                 "raw/currins/0/rangestep/invalidatetime", "raw/sigins/0/rangestep/minacquisitiontime",
                 "raw/currins/0/rangestep/minacquisitiontime"):
        tree[f"{d}/{path}"] = Node(wire.DOUBLE, 0.0)
    return tree


def sweeper_tree():
    tree = {"/qv/about/revision": Node(wire.INTEGER, 231051605)}
    for device, model in DEVICES.items():
        tree.update(device_nodes(device, model, maxfreq=6e8 if device == "dev2" else 5e8))
    tree.update(impedance_nodes("dev2"))
    tree.update(impedance_nodes("dev5"))
    return tree
