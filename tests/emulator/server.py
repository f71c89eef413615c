"""The data-server side of the binary session protocol, for tests and demonstrations.

One `DataServerEmulator` serves any number of clients on a TCP port. A second port takes
control commands as JSON lines (stream values, inject faults, read the request log), so that
a test written in any language can steer it.
"""

import asyncio
import json
import math
import re
import struct
import time

import numpy as np

from . import nodes as node_tree
from .advisor_nodes import PidErrorStream, advisor_nodes
from .daq_generator import DaqGenerator, module_nodes
from .awg_nodes import AwgBehaviour, awg_nodes
from .impedance_device import ImpedanceBehaviour
from .lockin import LockinGenerator
from .mds_nodes import MdsBehaviour, mds_nodes
from .wqt_lockin import SYNC_PATH, WqtLockinGenerator
from . import wire

NUMERIC_SETS = {
    wire.SET_INTEGER: (wire.INTEGER, "<q"), wire.SYNC_SET_INTEGER: (wire.INTEGER, "<q"),
    wire.SET_DOUBLE: (wire.DOUBLE, "<d"), wire.SYNC_SET_DOUBLE: (wire.DOUBLE, "<d"),
    wire.SET_COMPLEX: (wire.COMPLEX, "<dd"), wire.SYNC_SET_COMPLEX: (wire.COMPLEX, "<dd"),
}
BYTE_SETS = {wire.SET_BYTES, wire.SYNC_SET_BYTES}
SIMPLE_REPLIES = {
    wire.UPDATE_DEVICES: wire.UPDATE_DEVICES_REPLY,
    wire.CONNECT_DEVICE: wire.CONNECT_DEVICE_REPLY,
    wire.DISCONNECT_DEVICE: wire.DISCONNECT_DEVICE_REPLY,
}
# The command code an asynchronous reply carries for each request type.
ASYNC_COMMANDS = {wire.ASYNC_SUBSCRIBE: 4, wire.ASYNC_UNSUBSCRIBE: 5, wire.ASYNC_GET_AS_POLL_DATA: 6}
CLIENT_REPLY = re.compile(r"proto bin( v4)?(?: r([0-9]+))?")


class Fault:
    """What to do instead of the normal answer to one message type."""

    def __init__(self, command):
        self.type = command["type"]
        # withhold | error | delay | status0 | refuse_chunk | async_error (a tagged reply with the code)
        self.action = command["action"]
        self.code = command.get("code", 0x800F)
        self.message = command.get("message")
        self.delay = command.get("delay_ms", 0) / 1000.0
        self.remaining = command.get("times", 1)  # -1: for ever
        self.after = command.get("after", 0)      # let this many matching messages pass first
        path = command.get("path")                # only messages of this node path, when given
        self.path = path.lower() if path else None

    def take(self):
        if self.after > 0:
            self.after -= 1
            return False
        if self.remaining == 0:
            return False
        if self.remaining > 0:
            self.remaining -= 1
        return True


class Client:
    """One client connection: its subscriptions, transaction state and vector uploads."""

    def __init__(self, server, reader, writer):
        self.server = server
        self.reader = reader
        self.writer = writer
        # Connections are numbered from 1 in the order they came: the request log names each
        # request's connection by it.
        server.connections += 1
        self.number = server.connections
        self.subscriptions = set()
        self.vectors = {}
        self.in_transaction = False
        self.closed = False
        # The reference of the last request answered: a reply sent with it again is one that
        # nobody waits for any more.
        self.answered = 0

    async def send(self, data):
        if self.closed:
            return
        split = self.server.split_size
        if split:
            for i in range(0, len(data), split):
                self.writer.write(data[i:i + split])
                await self.writer.drain()
        else:
            self.writer.write(data)
            await self.writer.drain()

    async def send_block(self, msg_type, reference, payload=b""):
        await self.send(wire.block(msg_type, reference, payload))

    async def send_error(self, reference, code, message=None):
        await self.send_block(wire.ERROR, reference, wire.error_payload(code, message))

    async def send_value(self, reference, path, node):
        await self.send_block(wire.VALUE, reference,
                              wire.value_payload(node.value_type, 1, path, node.record()))


class DataServerEmulator:
    def __init__(self, *, version=(23, 10, 51605), kt5=False, hello=None, refuse=None, hello_answer=None,
                 modules=False,
                 tree=None, advisors=False, lockin=False, mds=False, awg=False, wqt=False,
                 impedance=False):
        self.version = version
        self.kt5 = kt5
        self.hello = hello
        self.refuse = refuse              # (code, message) for a type-16 hello answer
        self.hello_answer = hello_answer  # message type of the hello answer, instead of acceptance
        self.tree = (tree or node_tree.default_tree)()
        self.upper_json_keys = False      # JSON listings name paths in upper case
        self.coerced = {}                 # path: the value every set of it applies instead
        self.log = []
        self.faults = []
        # While set, the server reads what clients send and answers nothing: no greeting to a
        # new connection, no reply to a request (a hung server, for tests of waits).
        self.muted = False
        self.split_size = 0
        # While set, each get's reply comes between the end of one streamed value block and the
        # start of the next, so that every such block arrives in two reads ("straddle").
        self.straddle = None
        self.listing_json = None
        self.listing = None
        self.clients = []
        self.connections = 0
        self.hello_replies = []
        self.tasks = set()
        self.counter_streams = set()
        self.counter_stream_bytes = 0
        # With modules, a generator streams samples and a set streams the applied value.
        self.generator = None
        if modules:
            self.tree.update(module_nodes())
            self.generator = DaqGenerator(self)
        elif lockin:
            self.generator = LockinGenerator(self)
        # With impedance, instruments that capture vector sets, serve their user compensation in
        # frames and stream a modelled load.
        self.impedance = None
        if impedance:
            self.impedance = ImpedanceBehaviour(self)
            self.generator = self.impedance
        # With advisors, PID, PLL and AWG nodes and a PID error stream for the advisor modules.
        self.advisor_stream = None
        if advisors:
            self.tree.update(advisor_nodes())
            self.advisor_stream = PidErrorStream(self)
        # Instruments answer some writes by changing other nodes: awaited with (path, value).
        self.set_hooks = []
        if isinstance(self.generator, LockinGenerator):
            self.set_hooks.append(self.generator.after_set)
        # Awaited with (path, value before the set) before a set applies.
        self.pre_set_hooks = []
        # With wqt, the tree holds WQT-family lock-ins whose demodulators stream vector blocks.
        self.wqt = None
        if wqt:
            self.wqt = self.generator = WqtLockinGenerator(self)
            self.pre_set_hooks.append(self.wqt.before_set)
            self.set_hooks.append(self.wqt.after_set)
        self.mds = None
        if mds:
            self.tree.update(mds_nodes())
            self.mds = MdsBehaviour(self)
            self.set_hooks.append(self.mds.after_set)
        self.awg = None
        if awg:
            self.tree.update(awg_nodes())
            self.awg = AwgBehaviour(self)
            self.set_hooks.append(self.awg.after_set)

    # ---- greeting -------------------------------------------------------------------------

    def greeting(self):
        if self.hello is not None:
            return self.hello
        major, minor, revision = self.version
        number = wire.decimal_revision(major, minor, revision)
        if self.kt5:
            return f"zeVevido V{major}.{minor:02d} revision {number}, emulated\r\n"
        return (f"qvDataServer V{major}.{minor:02d} revision {number}, "
                f"emulated data server for tests\r\n")

    async def handshake(self, client):
        while self.muted:
            await asyncio.sleep(0.05)
        await client.send(self.greeting().encode())
        line = (await client.reader.readline()).decode(errors="replace")
        self.hello_replies.append(line)
        if self.refuse is not None:
            code, message = self.refuse
            await client.send_error(0, code, message)
            return True
        if self.kt5:
            if not line.startswith("proto bin"):
                return False
        elif CLIENT_REPLY.fullmatch(line.rstrip("\n")) is None:
            return False
        major, minor, revision = self.version
        answer = wire.HELLO_ACCEPTED if self.hello_answer is None else self.hello_answer
        await client.send_block(answer, 0, struct.pack("<HHH", major, minor, revision))
        return True

    # ---- connection loop ------------------------------------------------------------------

    async def serve_client(self, reader, writer):
        client = Client(self, reader, writer)
        self.clients.append(client)
        if self.generator is not None:
            self.generator.start()
        if self.advisor_stream is not None:
            self.advisor_stream.start()
        try:
            if not await self.handshake(client):
                return
            while True:
                header = await reader.readexactly(wire.HEADER.size)
                msg_type, _, length, reference, _ = wire.HEADER.unpack(header)
                body = await reader.readexactly(length - wire.HEADER.size)
                path = ""
                payload = body
                if wire.is_path_type(msg_type) and len(body) >= 2:
                    r = wire.Reader(body)
                    path = r.counted()
                    payload = r.rest()
                self.log.append({"type": msg_type, "ref": reference, "path": path,
                                 "payload": payload.hex(), "body": body.hex(), "time": time.monotonic(),
                                 "client": client.number})
                await self.dispatch(client, msg_type, reference, path, payload)
                if reference != 0:
                    client.answered = reference
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            client.closed = True
            self.clients.remove(client)
            writer.close()

    def fault_for(self, msg_type, path=None):
        for fault in self.faults:
            if fault.type == msg_type and fault.path in (None, (path or "").lower()) and fault.take():
                return fault
        return None

    async def dispatch(self, client, msg_type, reference, path, payload):
        if self.muted:
            return
        fault = self.fault_for(msg_type, path)
        if fault is not None:
            if fault.action == "withhold":
                return
            if fault.action == "error":
                await client.send_error(reference, fault.code, fault.message)
                return
            if fault.action == "delay":
                task = asyncio.create_task(self.delayed(fault.delay, client, msg_type, reference, path, payload))
                self.tasks.add(task)
                task.add_done_callback(self.tasks.discard)
                return
        await self.answer(client, msg_type, reference, path, payload, fault)

    async def delayed(self, delay, client, msg_type, reference, path, payload):
        await asyncio.sleep(delay)
        await self.answer(client, msg_type, reference, path, payload, None)

    def matching(self, patterns):
        """The paths of the tree, in order, that one of the comma-separated patterns matches."""
        return [p for p in sorted(self.tree) if any(node_tree.matches(e, p) for e in patterns.split(","))]

    def find(self, path):
        return self.tree.get(path.lower())

    async def answer(self, client, msg_type, reference, path, payload, fault):
        r = wire.Reader(payload)
        if msg_type in (wire.GET, wire.GET_AS_POLL_DATA):
            if (msg_type == wire.GET_AS_POLL_DATA and self.impedance is not None
                    and await self.impedance.get_as_poll(client, reference, path)):
                return
            node = self.find(path)
            if node is None or (fault is not None and fault.action == "status0"):
                await client.send_block(wire.GET_STATUS, reference, struct.pack("<i", 0))
                return
            reply = (wire.block(wire.GET_STATUS, reference, struct.pack("<i", 1))
                     + wire.block(wire.VALUE, reference if msg_type == wire.GET else 0,
                                  wire.value_payload(node.value_type, 1, path, node.record())))
            await client.send(self.straddled(reply))
        elif msg_type in NUMERIC_SETS:
            await self.numeric_set(client, msg_type, reference, path, r, fault)
        elif msg_type in BYTE_SETS:
            n = r.take("<I")
            data = r.rest()[:n]
            node = self.find(path)
            if node is None:
                await client.send_block(wire.SET_ACK, reference, struct.pack("<I", 0))
                return
            if await self.refused(client, reference, path, node, wire.BYTE_ARRAY):
                return
            node.value = data
            await client.send_block(wire.SET_ACK, reference, struct.pack("<I", 1))
            await client.send_block(wire.VALUE, reference,
                                    wire.value_payload(wire.INTEGER, 1, path, struct.pack("<q", len(data))))
        elif msg_type in (wire.SUBSCRIBE, wire.UNSUBSCRIBE):
            self.change_subscription(client, path, msg_type == wire.SUBSCRIBE)
            reply = wire.SUBSCRIBE_REPLY if msg_type == wire.SUBSCRIBE else wire.UNSUBSCRIBE_REPLY
            await client.send_block(reply, reference)
        elif msg_type in ASYNC_COMMANDS:
            tag = r.take("<I")
            if fault is not None and fault.action == "async_error":
                result = fault.code
            elif msg_type == wire.ASYNC_GET_AS_POLL_DATA:
                node = self.find(path)
                if node is not None:
                    await client.send_value(0, path, node)
                result = 0 if node is not None else 0x4003
            else:
                self.change_subscription(client, path, msg_type == wire.ASYNC_SUBSCRIBE)
                result = 0
            record = struct.pack("<QQHHI", 0, 0, ASYNC_COMMANDS[msg_type], result, tag)
            await client.send_block(wire.VALUE, 0, wire.value_payload(wire.ASYNC_REPLY, 1, path, record))
        elif msg_type in (wire.LIST_NODES, wire.LIST_NODES_JSON):
            flags = r.take("<I")
            await self.list_nodes(client, msg_type, reference, path, flags)
        elif msg_type in SIMPLE_REPLIES:
            await client.send_block(SIMPLE_REPLIES[msg_type], reference)
        elif msg_type == wire.SYNC:
            await client.send_block(wire.SYNC_REPLY, reference)
            if self.advisor_stream is not None:
                await self.advisor_stream.after_sync(client)
        elif msg_type == wire.SET_VECTOR:
            await self.vector_chunk(client, reference, path, r, fault)
        elif msg_type == wire.GET_NODES:
            await self.get_nodes(client, reference, path, r.take("<I"))
        elif msg_type == wire.TRANSACTION:
            end = r.take("<B")
            client.in_transaction = not end
            if end:
                await client.send_block(wire.TRANSACTION_REPLY, reference)
        elif msg_type == wire.BEGIN_TRANSACTION_TIMEOUT:
            client.in_transaction = True
        elif msg_type == wire.END_TRANSACTION_TIMEOUT:
            client.in_transaction = False
            await client.send_block(wire.TRANSACTION_REPLY, reference)

    async def numeric_set(self, client, msg_type, reference, path, r, fault):
        value_type, fmt = NUMERIC_SETS[msg_type]
        values = r.take(fmt)
        node = self.find(path)
        if node is None:
            await client.send_block(wire.SET_ACK, reference, struct.pack("<I", 0))
            return
        if await self.refused(client, reference, path, node, value_type, values):
            return
        for hook in self.pre_set_hooks:
            await hook(path.lower(), node.value)
        if path.lower() in self.coerced:
            node.value = self.coerced[path.lower()]
        elif value_type == wire.COMPLEX:
            node.value = complex(*values)
        elif node.value_type == wire.COMPLEX:
            node.value = complex(values)
        elif node.value_type in (wire.DOUBLE, wire.DOUBLE_TS):
            node.value = float(values)
        else:
            node.value = int(values)
        if path.endswith("/status/echowrite"):
            echo = path[: -len("echowrite")] + "echoread"
            if echo in self.tree:
                self.tree[echo].value = node.value
                await self.stream_node(echo)
        for hook in self.set_hooks:
            await hook(path.lower(), node.value)
        await client.send_block(wire.SET_ACK, reference, struct.pack("<I", 1))
        # The echo carries the applied value in the plain form of the node's kind.
        echo_type = {wire.DOUBLE_TS: wire.DOUBLE, wire.INTEGER_TS: wire.INTEGER}.get(node.value_type, node.value_type)
        echo = node_tree.Node(echo_type, node.value, node.timestamp)
        await client.send_value(reference, path, echo)
        if self.generator is not None:
            await self.stream_change(path.lower())

    async def refused(self, client, reference, path, node, set_type, value=None):
        """Answers a set that the node does not take (read-only, of another kind, out of range) with
        the error a data server sends, and tells whether it did; the session goes on."""
        refusal = node_tree.set_refusal(path, node, set_type, value)
        if refusal is not None:
            await client.send_error(reference, *refusal)
        return refusal is not None

    def change_subscription(self, client, path, subscribe):
        for p in self.tree:
            if node_tree.matches(path, p):
                if subscribe:
                    client.subscriptions.add(p)
                else:
                    client.subscriptions.discard(p)

    async def list_nodes(self, client, msg_type, reference, path, flags):
        subscribed_only = flags & 0x20
        found = [p for p in self.matching(path) if not subscribed_only or p in client.subscriptions]
        if flags & 0x8:
            found = [p for p in found if getattr(self.tree[p], "setting", True)
                     and self.tree[p].value_type not in node_tree.STREAMED_SAMPLES]
        if msg_type == wire.LIST_NODES and not flags & 1:
            # Without recursion a listing names the children of the branch.
            base = path.lower().rstrip("/")
            depth = len([c for c in base.split("/") if c])
            children = []
            for p in found:
                parts = [c for c in p.split("/") if c]
                if len(parts) == depth:
                    # A listing that names leaves (a wildcard among them) returns the leaves.
                    child = "/" + "/".join(parts) if flags & 2 else parts[-1]
                    if child not in children:
                        children.append(child)
                elif len(parts) > depth:
                    child = "/" + "/".join(parts[:depth + 1]) if flags & 2 else parts[depth]
                    if child not in children:
                        children.append(child)
            found = children
        if msg_type == wire.LIST_NODES:
            text = "\n".join(p.upper() if flags & 2 else p for p in found)
            payload = text.encode() if self.listing is None else self.listing
            await client.send_block(wire.LIST_NODES_REPLY, reference, payload + b"\0")
        else:
            text = json.dumps({(p.upper() if self.upper_json_keys else p): node_tree.description(p, self.tree[p])
                               for p in found}, indent=1)
            if self.listing_json is not None:
                text = self.listing_json
            payload = text if isinstance(text, bytes) else text.encode()
            await client.send_block(wire.LIST_NODES_JSON_REPLY, reference, payload + b"\0")

    async def vector_chunk(self, client, reference, path, r, fault):
        total, offset, count, element_type = r.take("<QQIB")
        data = r.rest()
        if fault is not None and fault.action == "refuse_chunk":
            await client.send_error(reference, fault.code, fault.message)
            return
        node = self.find(path)
        if node is not None and await self.refused(client, reference, path, node, wire.VECTOR):
            return
        upload = client.vectors.setdefault((reference, path), bytearray())
        upload += data
        if offset + count >= total and self.impedance is not None:
            self.impedance.after_vector(path, upload)
        if offset + count >= total and path in self.tree:
            node = self.tree[path]
            if hasattr(node.value, "record"):
                node.value = type(node.value)(element_type, upload)
            else:
                node.value = bytes(upload)
            del client.vectors[(reference, path)]
            if self.awg is not None:
                await self.awg.after_vector(path)
        await client.send_block(wire.SET_VECTOR_REPLY, reference)

    async def get_nodes(self, client, reference, path, flags):
        if self.wqt is not None and SYNC_PATH.match(path.lower()):
            node = self.wqt.sync_answer(path.lower())
            await client.send_block(wire.NODE_COUNT, reference, struct.pack("<I", 0 if node is None else 1))
            if node is not None:
                await client.send_value(reference, path.lower(), node)
            await client.send_block(wire.GET_NODES_END, reference, wire.counted(""))
            return
        # A piece that names no node at all is refused; one whose nodes the flags filter out
        # (streamed samples are no settings) quietly contributes nothing.
        found = [p for p in self.matching(path)
                 if not (flags & 0x8 and (self.tree[p].value_type in node_tree.STREAMED_SAMPLES
                                          or not getattr(self.tree[p], "setting", True)))]
        missing = [e for e in path.split(",") if e and not any(node_tree.matches(e, p) for p in self.tree)]
        await client.send_block(wire.NODE_COUNT, reference, struct.pack("<I", len(found)))
        for p in found:
            await client.send_value(reference, p, self.tree[p])
        for e in missing:
            await client.send_block(wire.ERROR, reference, struct.pack("<H", 0x4003) + wire.counted(e))
        await client.send_block(wire.GET_NODES_END, reference, wire.counted(""))

    async def stream_change(self, path):
        """A changed setting reaches its subscribers stamped with the current tick."""
        node = self.tree[path]
        if self.generator is not None:
            node.timestamp = self.generator.now_tick()
        await self.stream_node(path)

    async def send_to_subscribers(self, blocks):
        """Sends value blocks ({path: payload}) to every client subscribed to their paths. A client
        gone mid-send is skipped (its own connection loop removes it), so that a stream goes on
        for the others instead of ending the task that streams."""
        for client in list(self.clients):
            if client.closed:
                continue
            try:
                for path, payload in blocks.items():
                    if path in client.subscriptions:
                        await client.send_block(wire.VALUE, 0, payload)
            except (ConnectionError, OSError):
                client.closed = True

    async def stream_node(self, path):
        node = self.tree[path]
        for client in list(self.clients):
            if path in client.subscriptions:
                await client.send_value(0, path, node)

    # ---- control commands ------------------------------------------------------------------

    async def control(self, command):
        cmd = command["cmd"]
        if cmd == "ping":
            return {"ok": True}
        if cmd == "log":
            return {"log": self.log}
        if cmd == "upper_json_keys":
            self.upper_json_keys = bool(command.get("on", True))
            return {"ok": True}
        if cmd == "count_log":
            # The logged requests to a path (lower case), or to any, received within a window of
            # time.monotonic() seconds: the clock that every process of the machine reads.
            path = command.get("path")
            after = command.get("after", -math.inf)
            before = command.get("before", math.inf)
            return {"count": sum(1 for entry in self.log
                                 if (path is None or entry["path"].lower() == path) and after < entry["time"] < before)}
        if cmd == "clear_log":
            self.log.clear()
            return {"ok": True}
        if cmd == "hello_replies":
            return {"replies": self.hello_replies}
        if cmd == "fault":
            self.faults.append(Fault(command))
            return {"ok": True}
        if cmd == "mute":
            self.muted = command.get("on", True)
            # Requests logged from this index on came while muted: none of them is answered.
            return {"ok": True, "logged": len(self.log)}
        if cmd == "clear_faults":
            self.faults.clear()
            return {"ok": True}
        if cmd == "split":
            self.split_size = command.get("size", 0)
            return {"ok": True}
        if cmd == "listing_json":
            # Every JSON listing is answered with this text from now on (None: the tree again),
            # with the raw bytes given in hex, or with one node whose value is an array nested
            # `depth` deep.
            self.listing_json = command.get("text")
            if "hex" in command:
                self.listing_json = bytes.fromhex(command["hex"])
            if "depth" in command:
                depth = command["depth"]
                self.listing_json = '{"/dev1234/deep": ' + "[" * depth + "]" * depth + "}"
            return {"ok": True}
        if cmd == "listing":
            # Every plain listing is answered with these raw bytes (hex) from now on (None: the tree).
            self.listing = None if command.get("hex") is None else bytes.fromhex(command["hex"])
            return {"ok": True}
        if cmd == "set_node":
            self.tree[command["path"]] = node_tree.Node(command["value_type"], decode_value(command),
                                                         command.get("timestamp", 0))
            return {"ok": True}
        if cmd == "coerce":
            self.coerced[command["path"]] = decode_value(command)
            return {"ok": True}
        if cmd == "remove_node":
            self.tree.pop(command["path"], None)
            return {"ok": True}
        if cmd == "node":
            node = self.find(command["path"])
            return {"value_type": node.value_type, "value": encode_value(node.value)} if node else {"missing": True}
        if cmd == "subscriptions":
            return {"subscriptions": sorted(set().union(*(c.subscriptions for c in self.clients)))}
        if cmd == "stream":
            if command.get("background"):
                # Large streams need the client to read while they are sent.
                task = asyncio.create_task(self.stream(command))
                self.tasks.add(task)
                task.add_done_callback(self.tasks.discard)
                return {"ok": True}
            return await self.stream(command)
        if cmd == "stream_paths":
            return await self.stream_paths(command)
        if cmd == "counter_stream":
            task = asyncio.create_task(self.counter_stream(command))
            self.tasks.add(task)
            self.counter_streams.add(task)
            task.add_done_callback(self.tasks.discard)
            task.add_done_callback(self.counter_streams.discard)
            return {"ok": True}
        if cmd == "straddle":
            # The next `count` streamed doubles of `path` (values 0, 1, ...) ride on get replies,
            # each cut 8 bytes before its end: its tail comes with the next reply.
            self.straddle = {"path": command["path"], "count": command["count"], "sent": 0, "tail": b""}
            return {"ok": True}
        if cmd == "push":
            task = asyncio.create_task(self.push(command))
            self.tasks.add(task)
            self.counter_streams.add(task)
            task.add_done_callback(self.tasks.discard)
            task.add_done_callback(self.counter_streams.discard)
            return {"ok": True}
        if cmd == "counter_streams":
            # How many counter streams still run, and the bytes all of them have handed to the
            # clients' sockets so far.
            return {"running": len(self.counter_streams), "sent": self.counter_stream_bytes}
        if cmd == "clients":
            # The open connections, and their numbers as the request log names them.
            return {"count": len(self.clients), "numbers": [c.number for c in self.clients]}
        if cmd == "daq_generator":
            if self.generator is None:
                return {"error": "the scenario has no generator"}
            return self.generator.parameters()
        if cmd == "daq_edges":
            self.generator.set_edges(command["edges"])
            return {"ok": True}
        if cmd == "daq_gaps":
            # Every stream of the generator leaves out its samples in these [first, end) ticks.
            self.generator.set_gaps(command["gaps"])
            return {"ok": True}
        if cmd == "change_node":
            node = self.find(command["path"])
            node.value = decode_value(command)
            await self.stream_change(command["path"].lower())
            return {"ok": True}
        if cmd.startswith("lockin_") and isinstance(self.generator, LockinGenerator):
            return self.generator.control(command)
        if cmd.startswith("wqt_") and self.wqt is not None:
            return self.wqt.control(command)
        if cmd.startswith("awg_") and self.awg is not None:
            return self.awg.control(command)
        if cmd.startswith(("pid_", "awg_")) and self.advisor_stream is not None:
            return await self.advisor_stream.control(command)
        if cmd.startswith("imp_") and self.impedance is not None:
            return self.impedance.control(command)
        if cmd.startswith("mds_") and self.mds is not None:
            return self.mds.control(command)
        if cmd == "scope":
            return await self.scope(command)
        if cmd == "vector":
            return await self.stream_vector(command)
        if cmd == "scope_vector":
            return await self.stream_vector(node_tree.scope_vector(command))
        if cmd == "demod_blocks":
            # In the background: a client reads large blocks only while it polls.
            task = asyncio.create_task(self.demod_blocks(command))
            self.tasks.add(task)
            task.add_done_callback(self.tasks.discard)
            return {"ok": True}
        if cmd == "raw":
            for client in list(self.clients):
                await client.send(bytes.fromhex(command["hex"]))
            return {"ok": True}
        if cmd == "pause_reading":
            # The client's writes then pile up until its socket cannot send any more.
            for client in list(self.clients):
                client.writer.transport.pause_reading()
            return {"ok": True}
        if cmd == "close":
            # Drops client connections: all, or only those subscribed to a node that the
            # pattern `subscribed` names (so a test can cut a module's own session and keep its
            # main one). `abort` resets the connection instead of closing it in order, as a
            # pulled cable or a crashed server would.
            pattern = command.get("subscribed")
            dropped = 0
            for client in list(self.clients):
                if pattern is not None and not any(node_tree.matches(pattern, p) for p in client.subscriptions):
                    continue
                client.closed = True
                if command.get("abort"):
                    client.writer.transport.abort()
                else:
                    client.writer.close()
                dropped += 1
            return {"ok": True, "dropped": dropped}
        if cmd == "close_newest":
            return self.close_newest(command)
        return {"error": f"unknown command {cmd}"}

    def close_newest(self, command):
        """Drops the `count` (1) newest client connections: a module's session connects after the
        session of the server object that made it, so a test cuts the module's own connection and
        keeps the caller's. `abort` resets them as a pulled cable would."""
        dropped = [c for c in self.clients if not c.closed][-command.get("count", 1):]
        for client in dropped:
            client.closed = True
            if command.get("abort", True):
                client.writer.transport.abort()
            else:
                client.writer.close()
        return {"ok": True, "dropped": len(dropped)}

    async def stream(self, command):
        """Streams value blocks with reference 0 to every client: `count` blocks of the node's
        value type (or `value_type`) with `per_block` records each, time stamps advancing by
        `timestamp_step` per record with an extra `gap` added once before block `gap_at`,
        `interval_ms` apart, the blocks cycling through `value_types` when given (a node whose
        type changes); or a byte array of `bytes` bytes per block; with `subscribed_only`
        only to the clients that subscribed the path. Returns the bytes sent."""
        path = command["path"]
        count = command.get("count", 1)
        step = command.get("timestamp_step", 1)
        interval = command.get("interval_ms", 0) / 1000.0
        timestamp = command.get("timestamp", 1000)
        per_block = command.get("per_block", 1)
        sent = 0
        for i in range(count):
            if i == command.get("gap_at", -1):
                timestamp += command.get("gap", 0)
            if "bytes" in command:
                payload = (np.arange(command["bytes"], dtype=np.uint64) * 7 + i).astype(np.uint8).tobytes()
                record = struct.pack("<QI", timestamp, len(payload)) + payload
                data = wire.value_payload(wire.BYTE_ARRAY_TS, 1, path, record)
            else:
                node = self.tree.get(path) or node_tree.Node(command.get("value_type", wire.DOUBLE_TS), 0.0)
                if "value_types" in command:
                    # A node whose type changes from block to block.
                    node = node_tree.Node(command["value_types"][i % len(command["value_types"])], 0)
                records = b""
                for k in range(per_block):
                    node.timestamp = timestamp + k * step
                    if "values" in command:
                        node.value = command["values"][(i * per_block + k) % len(command["values"])]
                    records += node.record()
                data = wire.value_payload(node.value_type, per_block, path, records)
            block = wire.block(wire.VALUE, 0, data)
            sent += len(block)
            for client in list(self.clients):
                # A client that never reads must not hold up the others.
                if command.get("subscribed_only") and path.lower() not in client.subscriptions:
                    continue
                await client.send(block)
            timestamp += step * per_block
            if interval:
                await asyncio.sleep(interval)
        return {"sent": sent}

    async def stream_paths(self, command):
        """Sends one value block of one record to each of `count` paths `prefix` + n, n from
        `start` (0) on, to every client: a server whose nodes are ever new. `value_type`
        (DOUBLE_TS) and `value` (1.0) as in "stream". Returns the bytes sent."""
        node = node_tree.Node(command.get("value_type", wire.DOUBLE_TS), command.get("value", 1.0))
        start = command.get("start", 0)
        blocks = []
        for n in range(start, start + command["count"]):
            node.timestamp = command.get("timestamp", 1000) + n
            blocks.append(wire.block(wire.VALUE, 0, wire.value_payload(
                node.value_type, 1, f"{command['prefix']}{n}", node.record())))
        data = b"".join(blocks)
        for client in list(self.clients):
            await client.send(data)
        return {"sent": len(data)}

    async def counter_stream(self, command):
        """Streams `samples` demodulator samples that count: sample k has the time stamp
        `timestamp` + k * `timestamp_step`, x = k, y = -k, frequency = 1e6, phase = k / 8,
        dio = k mod 2**32, trigger = k mod 7, auxin0 = 2 k and auxin1 = -k / 2,
        in blocks whose sizes cycle through `per_block`. Built with numpy and sent in pieces of
        about a megabyte, so that millions of samples pass in seconds; in the background. With
        `seconds` instead of `samples`, it streams for that long, as fast as the clients read, or at
        most `rate` samples a second. `piece_bytes` sets the size of the pieces."""
        path = command["path"]
        begun = time.monotonic()
        deadline = begun + command["seconds"] if "seconds" in command else None
        rate = command.get("rate")
        total = command["samples"] if deadline is None else float("inf")
        sizes = command.get("per_block", [1000])
        step = command.get("timestamp_step", 16)
        first = command.get("timestamp", 1000)
        dtype = np.dtype([("timestamp", "<u8"), ("x", "<f8"), ("y", "<f8"), ("frequency", "<f8"), ("phase", "<f8"),
                          ("dio", "<u4"), ("trigger", "<u4"), ("auxin0", "<f8"), ("auxin1", "<f8")])
        piece_bytes = command.get("piece_bytes", 1 << 20)
        sent, start, piece, turn = 0, 0, [], 0

        def records_of(begin, count):
            k = np.arange(begin, begin + count, dtype=np.uint64)
            records = np.zeros(count, dtype=dtype)
            records["timestamp"] = first + k * step
            records["x"] = k
            records["y"] = -k.astype(np.float64)
            records["frequency"] = 1e6
            records["phase"] = k / 8
            records["dio"] = k & 0xFFFFFFFF
            records["trigger"] = k % 7
            records["auxin0"] = 2.0 * k
            records["auxin1"] = k / -2
            return records

        while start < total and (deadline is None or time.monotonic() < deadline):
            if len(sizes) == 1 and not piece and total - start >= sizes[0]:
                # Blocks of one size are built a piece at a time: a stream of one-sample blocks
                # then passes as fast as one of large blocks.
                per = sizes[0]
                head = wire.block(wire.VALUE, 0, wire.value_payload(wire.DEMOD_SAMPLE, per, path, b"\0" * (per * dtype.itemsize)))
                head = np.frombuffer(head[:len(head) - per * dtype.itemsize], dtype=np.uint8)
                blocks = max(1, piece_bytes // (len(head) + per * dtype.itemsize))
                blocks = int(min(blocks, (total - start) // per))
                body = records_of(start, blocks * per).view(np.uint8).reshape(blocks, per * dtype.itemsize)
                data = np.hstack([np.broadcast_to(head, (blocks, len(head))), body]).tobytes()
                start += blocks * per
            else:
                count = int(min(sizes[turn % len(sizes)], total - start))
                turn += 1
                piece.append(wire.block(wire.VALUE, 0, wire.value_payload(wire.DEMOD_SAMPLE, count, path,
                                                                          records_of(start, count).tobytes())))
                start += count
                if sum(map(len, piece)) < piece_bytes and start < total:
                    continue
                data = b"".join(piece)
                piece = []
            sent += len(data)
            for client in list(self.clients):
                await client.send(data)
            self.counter_stream_bytes += len(data)
            if rate:
                await asyncio.sleep(max(0.0, begun + start / rate - time.monotonic()))
        if piece:
            data = b"".join(piece)
            sent += len(data)
            for client in list(self.clients):
                await client.send(data)
        return {"sent": sent}

    async def demod_blocks(self, command):
        """Sends demodulator sample blocks to every client, for blocks too large to pass the
        control port in hex: each of `blocks` is [path, first, count, stamp, extra], `count`
        samples whose x counts up from `first` and whose time stamps are 1000 + 16 k for k from
        `stamp` on, followed by `extra` zero bytes. In the background."""
        dtype = np.dtype([("timestamp", "<u8"), ("x", "<f8"), ("y", "<f8"), ("frequency", "<f8"), ("phase", "<f8"),
                          ("dio", "<u4"), ("trigger", "<u4"), ("auxin0", "<f8"), ("auxin1", "<f8")])
        data = b""
        for path, first, count, stamp, extra in command["blocks"]:
            records = np.zeros(count, dtype=dtype)
            records["x"] = np.arange(first, first + count)
            records["timestamp"] = 1000 + 16 * np.arange(stamp, stamp + count, dtype=np.uint64)
            data += wire.block(wire.VALUE, 0, wire.value_payload(wire.DEMOD_SAMPLE, count, path,
                                                                 records.tobytes() + b"\0" * extra))
        for client in list(self.clients):
            await client.send(data)
        return {"sent": len(data)}

    def straddled(self, reply):
        state = self.straddle
        if state is None:
            return reply
        data = state["tail"] + reply
        state["tail"] = b""
        if state["sent"] < state["count"]:
            i = state["sent"]
            block = wire.block(wire.VALUE, 0, wire.value_payload(
                wire.DOUBLE_TS, 1, state["path"], struct.pack("<Qd", 1000 + 16 * i, float(i))))
            data += block[:-8]
            state["tail"] = block[-8:]
            state["sent"] += 1
        elif not state["tail"]:
            self.straddle = None
        return data

    async def push(self, command):
        """Pushes `bytes` bytes of blocks that no request asked for, as a misbehaving server does, in
        the background and as fast as the clients read: blocks of `block_bytes` bytes whose message
        types cycle through `types` (a listing reply, an error, a type no protocol version has, a
        value block, ...) with reference 0, and, for the types in `replies`, with the reference of
        a request answered before (a reply sent twice). Counted as a counter stream
        ("counter_streams")."""
        size = max(command.get("block_bytes", 4096), wire.HEADER.size + 16)
        path = command.get("path", "/dev1234/pushed/0/value")

        def payload(msg_type):
            room = size - wire.HEADER.size
            if msg_type == wire.VALUE:
                count = max(0, (room - 8 - len(path)) // 16)
                records = np.zeros(count, dtype=[("timestamp", "<u8"), ("value", "<f8")]).tobytes()
                data = wire.value_payload(wire.DOUBLE_TS, count, path, records)
            elif msg_type == wire.ERROR:
                data = wire.error_payload(0x8000, "x" * (room - 6))
            elif wire.is_path_type(msg_type):
                data = wire.counted(path)
            else:
                data = b""
            return data + b"\0" * (room - len(data))

        shapes = [(t, False) for t in command["types"]] + [(t, True) for t in command.get("replies", [])]
        bodies = {t: payload(t) for t, _ in shapes}
        unnumbered = {t: wire.block(t, 0, bodies[t]) for t, _ in shapes}
        total, sent, turn = command["bytes"], 0, 0
        while sent < total:
            piece = []
            answered = self.clients[0].answered if self.clients else 0
            for _ in range(max(1, (1 << 20) // size)):
                msg_type, reply = shapes[turn % len(shapes)]
                turn += 1
                piece.append(wire.block(msg_type, answered, bodies[msg_type]) if reply and answered
                             else unnumbered[msg_type])
            data = b"".join(piece)
            for client in list(self.clients):
                await client.send(data)
            sent += len(data)
            self.counter_stream_bytes += len(data)
        return {"sent": sent}

    async def stream_vector(self, command):
        """Streams a vector as vector frames of at most `frame_bytes` data bytes: `values` as the
        numpy dtype `dtype` (element type `element_type`), value type `value_type` (67)."""
        data = np.asarray(command["values"], dtype=command.get("dtype", "<f8")).tobytes()
        step = command.get("frame_bytes", 1024)
        frames = [data[i:i + step] for i in range(0, len(data), step)] or [b""]
        for index, chunk in enumerate(frames):
            offset_words = (index * step) // 4
            record = struct.pack("<QHIIIIIIII", command.get("timestamp", 5000), 32 + len(chunk), len(frames), index,
                                 command.get("element_type", 5), len(data), command.get("error", 0), offset_words,
                                 0, command.get("extra", 0)) + chunk
            payload = wire.value_payload(command.get("value_type", wire.VECTOR), 1, command["path"], record)
            for client in list(self.clients):
                await client.send_block(wire.VALUE, 0, payload)
        return {"frames": len(frames)}

    async def scope(self, command):
        """Sends one synthetic 16-bit scope shot of `length` samples in packets and returns the
        samples as numpy reads them back from the frames."""
        rng = np.random.default_rng(command.get("seed", 1))
        samples = rng.integers(-32768, 32767, command["length"], dtype=np.int16)
        payloads = node_tree.scope_packet(
            command["path"], samples, total_frames=command["frames"],
            samples_per_frame=command["length"] // command["frames"],
            frames_per_packet=command.get("frames_per_packet"), sequence=command.get("sequence", 1),
            segment=command.get("segment", 0), segment_count=command.get("segment_count"),
            trigger_ts=command.get("trigger_ts", 1000))
        unpacked = []
        for payload in payloads[:command.get("only_packets", len(payloads))]:
            r = wire.Reader(payload)
            _, n = r.take("<HI")
            r.counted()
            frame_type, _, size = r.take("<HdH")
            frames = np.frombuffer(r.rest(), dtype=np.uint8).reshape(n, size)
            head = 76 if frame_type == 6 else 52
            unpacked.append(frames[:, head:].copy().view("<i2").reshape(-1))
            for client in list(self.clients):
                await client.send_block(wire.VALUE, 0, payload)
        return {"samples": np.concatenate(unpacked).astype(int).tolist()}

    async def serve_control(self, reader, writer):
        try:
            while line := await reader.readline():
                try:
                    reply = await self.control(json.loads(line))
                except Exception as e:  # a bad command must not stop the emulator
                    reply = {"error": repr(e)}
                writer.write((json.dumps(reply) + "\n").encode())
                await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()


def decode_value(command):
    value = command["value"]
    if isinstance(value, dict) and "real" in value:
        return complex(value["real"], value["imag"])
    if isinstance(value, dict) and "hex" in value:
        return bytes.fromhex(value["hex"])
    if isinstance(value, list):
        return tuple(value)
    return value


def encode_value(value):
    if hasattr(value, "record"):
        return {"element_type": value.element_type, "hex": value.data.hex()}
    if isinstance(value, complex):
        return {"real": value.real, "imag": value.imag}
    if isinstance(value, (bytes, bytearray)):
        return {"hex": bytes(value).hex()}
    return value
