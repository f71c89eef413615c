"""Byte layouts of the binary session protocol, as the server side writes and reads them."""

import struct

HEADER = struct.Struct("<HHIHH")
PATH_TYPE_MASK = 0x1FFD77E1F15DA

# Message types by name; the numbers are the protocol's.
HELLO_ACCEPTED = 1
LIST_NODES, LIST_NODES_REPLY = 2, 3
GET, GET_AS_POLL_DATA, GET_STATUS = 4, 5, 6
SET_INTEGER, SET_DOUBLE, SET_BYTES, SET_ACK = 7, 8, 9, 10
SUBSCRIBE, SUBSCRIBE_REPLY, UNSUBSCRIBE, UNSUBSCRIBE_REPLY = 11, 12, 13, 14
VALUE, ERROR = 15, 16
UPDATE_DEVICES, UPDATE_DEVICES_REPLY = 17, 18
SYNC_SET_INTEGER, SYNC_SET_DOUBLE, SYNC_SET_BYTES = 19, 20, 21
CONNECT_DEVICE, CONNECT_DEVICE_REPLY, DISCONNECT_DEVICE, DISCONNECT_DEVICE_REPLY = 22, 23, 24, 25
SYNC, SYNC_REPLY = 26, 27
ASYNC_SUBSCRIBE, ASYNC_UNSUBSCRIBE, ASYNC_GET_AS_POLL_DATA = 28, 29, 30
SET_VECTOR, SET_VECTOR_REPLY = 31, 32
LIST_NODES_JSON, LIST_NODES_JSON_REPLY = 35, 36
GET_NODES, NODE_COUNT, GET_NODES_END, ABANDON_GET_NODES = 37, 38, 39, 40
SET_COMPLEX, SYNC_SET_COMPLEX = 48, 49
TRANSACTION, TRANSACTION_REPLY = 50, 51
BEGIN_TRANSACTION_TIMEOUT, END_TRANSACTION_TIMEOUT = 52, 53

# Value types of value blocks.
DOUBLE, INTEGER, DEMOD_SAMPLE, AUXIN_SAMPLE, DIO_SAMPLE, BYTE_ARRAY = 1, 2, 3, 5, 6, 7
DOUBLE_TS, INTEGER_TS, COMPLEX, SCOPE_WAVE, BYTE_ARRAY_TS = 32, 33, 34, 35, 38
ASYNC_REPLY, VECTOR = 50, 67


def is_path_type(code):
    if code < 1 or code > 53:
        return True
    return (PATH_TYPE_MASK >> (code - 1)) & 1 == 1


def block(msg_type, reference, payload=b""):
    return HEADER.pack(msg_type, 0, len(payload) + HEADER.size, reference, 0) + payload


def counted(text):
    data = text.encode() if isinstance(text, str) else bytes(text)
    return struct.pack("<H", len(data)) + data


def value_payload(value_type, count, path, values):
    return struct.pack("<HI", value_type, count) + counted(path) + values


def error_payload(code, message=None):
    if message is None:
        return struct.pack("<H", code)
    data = message.encode()
    return struct.pack("<HI", code, len(data)) + data


class Reader:
    """Reads little-endian fields off a request payload."""

    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.at + size > len(self.data):
            raise ValueError("payload too short")
        values = struct.unpack_from(fmt, self.data, self.at)
        self.at += size
        return values[0] if len(values) == 1 else values

    def counted(self):
        n = self.take("<H")
        text = self.data[self.at:self.at + n]
        if len(text) != n:
            raise ValueError("payload too short")
        self.at += n
        return text.decode(errors="replace")

    def rest(self):
        data = self.data[self.at:]
        self.at = len(self.data)
        return data


def decimal_revision(major, minor, revision):
    """The greeting's packing of a version: ((major × 100 + minor) × 100000 + revision)."""
    return ((major % 100) * 100 + minor % 100) * 100000 + revision % 100000
