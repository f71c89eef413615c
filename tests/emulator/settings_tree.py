"""Two instruments of one type with full settings trees: the device settings tests save, read
and load them."""

import struct

import numpy as np

from . import wire
from .nodes import Node


# Element type code: numpy dtype of the payload.
ELEMENT_DTYPES = {0: "<u1", 1: "<u2", 2: "<u4", 3: "<u8", 4: "<f4", 5: "<f8", 6: "S1", 7: "<c8", 8: "<c16"}


class VectorValue:
    """A vector setting: its element type and payload bytes, sent as one complete frame."""

    def __init__(self, element_type, data):
        self.element_type = element_type
        self.data = bytes(data)

    @classmethod
    def of(cls, element_type, values):
        if element_type == 6:
            return cls(6, values.encode() + b"\0")
        return cls(element_type, np.asarray(values, dtype=ELEMENT_DTYPES[element_type]).tobytes())

    def record(self, timestamp):
        return struct.pack("<QHIIIIIIII", timestamp or 1, 32 + len(self.data), 1, 0, self.element_type,
                           len(self.data), 0, 0, 0, 0) + self.data


def setting(value_type, value, type_text):
    node = Node(value_type, value, timestamp=100)
    node.type_text = type_text
    return node


def fixed(value_type, value):
    """A read-only node: no setting, so settings listings leave it out."""
    node = Node(value_type, value)
    node.setting = False
    return node


def device_settings(device, options="PIDCTL\nIMPED"):
    """Every kind of setting below one device, with the type texts its JSON listing gives."""
    d = f"/{device}"
    tree = {
        f"{d}/features/devtype": fixed(wire.BYTE_ARRAY_TS, "JNLI"),
        f"{d}/features/options": fixed(wire.BYTE_ARRAY_TS, options),
        f"{d}/demods/0/rate": setting(wire.DOUBLE_TS, 0.1, "Double"),
        f"{d}/demods/0/order": setting(wire.INTEGER_TS, 4, "Integer (64 bit)"),
        f"{d}/demods/0/adcselect": setting(wire.INTEGER_TS, 2, "Integer (enumerated)"),
        f"{d}/demods/0/big": setting(wire.INTEGER_TS, 2 ** 60 + 1, "Integer (64 bit)"),
        f"{d}/system/name": setting(wire.BYTE_ARRAY_TS, "bench one", "String"),
        f"{d}/sigouts/0/amplitude": setting(wire.COMPLEX, complex(1.5, -2), "Complex Double"),
        f"{d}/sigouts/0/autorange": setting(wire.INTEGER_TS, 1, "Integer (enumerated)"),
        f"{d}/sigouts/1/autorange": setting(wire.INTEGER_TS, 1, "Integer (enumerated)"),
        f"{d}/extrefs/0/enable": setting(wire.INTEGER_TS, 1, "Integer (enumerated)"),
        f"{d}/extrefs/0/demodselect": setting(wire.INTEGER_TS, 3, "Integer (64 bit)"),
        f"{d}/plls/0/enable": setting(wire.INTEGER_TS, 1, "Integer (enumerated)"),
        f"{d}/pids/0/enable": setting(wire.INTEGER_TS, 1, "Integer (enumerated)"),
        f"{d}/imps/0/enable": setting(wire.INTEGER_TS, 1, "Integer (enumerated)"),
        f"{d}/system/properties/timebase": fixed(wire.DOUBLE, 1 / 60e6),
        # Quantum-analyser results: a complex one and a real one.
        f"{d}/qas/0/result/data/0/wave": fixed(wire.VECTOR, VectorValue.of(8, [0j])),
        f"{d}/qas/0/result/data/1/wave": fixed(wire.VECTOR, VectorValue.of(5, [0.0])),
        f"{d}/demods/0/sample": Node(wire.DEMOD_SAMPLE, (0.1, -0.2, 1.0e6, 0.5, 3, 0, 0.0, 0.0), timestamp=1000),
    }
    # 1/3 needs every digit of its element width to come back the same.
    vectors = {0: [7, 200], 1: [1, 2, 65535], 2: [70000], 3: [2 ** 60 + 1], 4: [0.5, -1.25, 1 / 3],
               5: [0.1234567, 2, 1 / 3], 6: "hello", 7: [1.5 - 2j, 0, 1 / 3 - 0.1j], 8: [0.25 + 0.5j, 0.1 + 1j / 3]}
    for code, values in vectors.items():
        tree[f"{d}/vectors/{code}/data"] = setting(wire.VECTOR, VectorValue.of(code, values), "Vector")
    return tree


def settings_tree():
    tree = {"/qv/about/revision": Node(wire.INTEGER, 231051605)}
    for device in ("dev1", "dev2", "dev3001", "dev3002"):
        tree.update(device_settings(device))
    return tree
