"""One server kernel of the session protocol on a TCP port, and its control port.

Every accepted socket first gets the 256-byte hello; then the socket is wrapped for
pycapnp's two-party RPC, which serves `Session` as the bootstrap capability. The control port
takes JSON lines (set nodes, stream values, inject faults, slow the link, read the call log),
so that a test in any language can steer the kernel."""

import asyncio
import json
import socket

import capnp
import numpy as np

from . import kernel as model
from .schema import NOT_FOUND, claims, hello_block, session, variants


class Fault:
    """What a method does instead of its normal answer.

    action: "member" (answer `value` instead of the node's), "err" (an `Error` with `code` and
    `message` instead of the value), "null" (no result at all), "empty" (an empty list),
    "hold" (answer only after {"cmd": "release"}), "raise" (the method raises `message`),
    "close" (the connection is closed before the answer), and on connections served with the
    test-only schema variants, "third" (a `Result` of the third member). `path` limits the
    fault to calls naming that path; `entry` limits its answer to that one entry of an
    expanded answer."""

    def __init__(self, command):
        self.method = command["method"]
        self.action = command["action"]
        self.path = command.get("path")
        self.value = command.get("value")
        self.code = command.get("code", 0x8000)
        self.message = command.get("message", "failure injected by the test")
        self.remaining = command.get("times", -1)
        # The one entry of an expanded answer that the fault shapes (all entries when absent).
        self.entry = command.get("entry")

    def matches(self, method, paths):
        if method != self.method or self.remaining == 0:
            return False
        return self.path is None or any(model.normalise(p) == model.normalise(self.path)
                                        for p in paths)

    def take(self):
        if self.remaining > 0:
            self.remaining -= 1


class Pace:
    """What a kernel on a slow link sends: `chunk` bytes at a time, `interval` seconds apart,
    and after `budget` more bytes (when set) nothing at all, with the connection left open.
    Each accepted socket is relayed through a socket pair whose other end the RPC layer
    serves; what the client sends passes at once. `chunks` and `sent` count what went out;
    `waiting` is what the kernel has sent that the link holds back."""

    def __init__(self):
        self.chunk, self.interval, self.budget = 4096, 0.0, None
        self.chunks = self.sent = self.waiting = 0
        self.changed = asyncio.Event()
        # The loop keeps only weak references to tasks.
        self.pumps = set()

    def update(self, command):
        self.chunk = command.get("chunk", self.chunk)
        self.interval = command.get("interval", self.interval)
        if "budget" in command:
            self.budget = command["budget"]
        self.changed.set()
        self.changed = asyncio.Event()

    def counts(self):
        return {"chunks": self.chunks, "sent": self.sent, "waiting": self.waiting}

    def relay(self, sock):
        ours, theirs = socket.socketpair()
        ours.setblocking(False)
        theirs.setblocking(False)
        for pump in (self._pump(sock, ours, paced=False), self._pump(ours, sock, paced=True)):
            task = asyncio.create_task(pump)
            self.pumps.add(task)
            task.add_done_callback(self.pumps.discard)
        return theirs

    async def _pump(self, source, target, paced):
        loop = asyncio.get_running_loop()
        try:
            while data := await loop.sock_recv(source, 1 << 16):
                if not paced:
                    await loop.sock_sendall(target, data)
                    continue
                self.waiting += len(data)
                while data:
                    while self.budget == 0:
                        await self.changed.wait()
                    size = self.chunk if self.budget is None else min(self.chunk, self.budget)
                    await asyncio.sleep(self.interval)
                    piece, data = data[:size], data[size:]
                    await loop.sock_sendall(target, piece)
                    self.waiting -= len(piece)
                    self.sent += len(piece)
                    self.chunks += 1
                    if self.budget is not None:
                        self.budget -= len(piece)
        except OSError:
            pass
        finally:
            for end in (source, target):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


class Connection:
    def __init__(self, index, sock):
        self.index = index
        self.sock = sock

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Subscription:
    def __init__(self, connection, path, handle, subscriber):
        self.connection = connection
        self.path = path
        self.handle = handle
        self.subscriber = subscriber


def fill_entry(entry, path, node, fault=None):
    """One `Result(AnnotatedValue, Error)` element."""
    if fault is not None and fault.action == "err":
        error = entry.init("err")
        error.code = fault.code
        error.message = fault.message
        return
    if fault is not None and fault.action == "third":
        entry.init("other")
        return
    value = entry.init("ok")
    value.metadata.path = path
    value.metadata.timestamp = node.timestamp
    model.value_to_builder(fault.value if fault is not None and fault.action == "member"
                           else node.value, value.init("value"))


def fill_not_found(entry, path):
    error = entry.init("err")
    error.code = NOT_FOUND
    error.message = path


class SessionMethods:
    """The bootstrap capability of one connection, for either schema."""

    def __init__(self, kernel_server, connection):
        self.server = kernel_server
        self.connection = connection

    async def _begin(self, method, targets, **fields):
        """Logs the call and applies the fault set for it; returns the fault whose action
        shapes the answer, or None."""
        self.server.log.append({"connection": self.connection.index, "method": method, **fields})
        fault = self.server.fault_for(method, targets)
        if fault is None:
            return None
        if fault.action == "hold":
            await self.server.hold(method)
            return None
        if fault.action == "raise":
            raise RuntimeError(fault.message)
        if fault.action == "close":
            self.connection.close()
            await asyncio.sleep(3600)
        return fault

    def _entries(self, context, found, fault, missing=()):
        if fault is not None and fault.action == "null":
            return
        if fault is not None and fault.action == "empty":
            context.results.init("result", 0)
            return
        entries = context.results.init("result", len(found) + len(missing))
        for entry, (path, node) in zip(entries, found):
            target = fault.entry or fault.path if fault is not None else None
            applies = fault if fault is not None and (
                target is None or model.normalise(target) == path) else None
            fill_entry(entry, path, node, applies)
        for entry, path in zip(list(entries)[len(found):], missing):
            fill_not_found(entry, path)

    async def listNodes_context(self, context):
        p = context.params
        fault = await self._begin("listNodes", [p.pathExpression],
                                  pathExpression=p.pathExpression, flags=p.flags,
                                  client=bytes(p.client).hex())
        if fault is not None and fault.action == "null":
            return
        path = model.normalise(p.pathExpression)
        huge = self.server.huge_listings.get(path)
        if huge is not None and (not p.flags & model.SUBSCRIBED_ONLY
                                 or path in self.server.huge_subscribed):
            # Copied into the answer inside the library, as one list.
            with claims.Listing.from_bytes(memoryview(huge).cast("B"),
                                           traversal_limit_in_words=1 << 62) as listing:
                context.results.paths = listing.paths
            return
        paths = [] if fault is not None and fault.action == "empty" else self.server.listing(
            p.pathExpression, p.flags)
        context.results.paths = paths

    async def listNodesJson_context(self, context):
        p = context.params
        fault = await self._begin("listNodesJson", [p.pathExpression],
                                  pathExpression=p.pathExpression, flags=p.flags,
                                  client=bytes(p.client).hex())
        if fault is not None and fault.action == "null":
            return
        nodes = {path: {"Node": path.upper(), "Type": next(iter(node.value)),
                        "Properties": "Read, Write, Setting" if node.setting else "Read"}
                 for path, node in self.server.kernel.expand(p.pathExpression, p.flags)}
        context.results.nodeProps = json.dumps(nodes)

    async def getValue_context(self, context):
        p = context.params
        lookup = str(p.lookupMode)
        fault = await self._begin("getValue", [p.pathExpression],
                                  pathExpression=p.pathExpression, lookupMode=lookup,
                                  flags=p.flags, client=bytes(p.client).hex())
        kernel = self.server.kernel
        if lookup == "directLookup":
            hit = kernel.lookup(p.pathExpression)
            found, missing = ([hit], []) if hit else ([], [p.pathExpression])
        else:
            found = kernel.expand(p.pathExpression, p.flags | model.RECURSIVE | model.LEAVES_ONLY)
            missing = [] if found else [p.pathExpression]
        self._entries(context, found, fault, missing)

    async def deprecatedGetValues_context(self, context):
        p = context.params
        paths = list(p.paths)
        fault = await self._begin("deprecatedGetValues", paths, paths=paths,
                                  client=bytes(p.client).hex())
        if fault is not None and fault.action in ("null", "empty"):
            self._entries(context, [], fault)
            return
        entries = context.results.init("result", len(paths))
        for entry, path in zip(entries, paths):
            hit = self.server.kernel.lookup(path)
            applies = fault if fault is not None and (
                fault.path is None or model.normalise(fault.path) == model.normalise(path)) else None
            if hit is None:
                fill_not_found(entry, path)
            else:
                fill_entry(entry, hit[0], hit[1], applies)

    def _apply(self, path, value):
        """Sets one node; the answer is the node as it now stands."""
        kernel = self.server.kernel
        current = kernel.nodes.get(model.normalise(path))
        if current is not None and "string" in current.value and "vectorData" in value:
            # A text node keeps its type, as a kernel's does, when its bytes arrive as a vector.
            value = {"string": bytes.fromhex(value["vectorData"]["hex"]).decode("utf-8", "replace")}
        kernel.set_node(path, value)
        return kernel.lookup(path)

    async def setValue_context(self, context):
        p = context.params
        value = model.value_from_reader(p.value)
        lookup = str(p.lookupMode)
        fault = await self._begin("setValue", [p.pathExpression],
                                  pathExpression=p.pathExpression, value=value,
                                  lookupMode=lookup, completeWhen=str(p.completeWhen),
                                  client=bytes(p.client).hex())
        kernel = self.server.kernel
        if lookup == "directLookup":
            hit = kernel.lookup(p.pathExpression)
            targets = [hit[0]] if hit else []
        else:
            targets = [path for path, _ in kernel.expand(
                p.pathExpression, model.RECURSIVE | model.LEAVES_ONLY | model.SETTINGS_ONLY)]
        found = [self._apply(path, value) for path in targets]
        self._entries(context, found, fault, [] if found else [p.pathExpression])

    async def _deprecated_set(self, context, method, with_client):
        p = context.params
        value = model.value_from_reader(p.value)
        fields = {"path": p.path, "value": value, "completeWhen": str(p.completeWhen)}
        if with_client:
            fields["client"] = bytes(p.client).hex()
        fault = await self._begin(method, [p.path], **fields)
        if fault is not None and fault.action == "null":
            return None
        result = context.results.init("result")
        if fault is not None and fault.action == "err":
            error = result.init("err")
            error.code = fault.code
            error.message = fault.message
            return None
        hit = self.server.kernel.lookup(p.path)
        if hit is None:
            fill_not_found(result, p.path)
            return None
        return result, self._apply(hit[0], value), fault

    async def deprecatedSetValue_context(self, context):
        answer = await self._deprecated_set(context, "deprecatedSetValue", False)
        if answer is not None:
            answer[0].ok = {}

    async def deprecatedSetValue2_context(self, context):
        answer = await self._deprecated_set(context, "deprecatedSetValue2", True)
        if answer is not None:
            result, (path, node), fault = answer
            fill_entry(result, path, node, fault)

    async def subscribe_context(self, context):
        s = context.params.subscription
        subscriber = bytes(s.subscriberId).hex()
        # The handle is kept even when the subscription is refused, so that a test can show
        # what the client's receiver answers then.
        self.server.subscriptions.append(
            Subscription(self.connection, model.normalise(s.path), s.streamingHandle, subscriber))
        fault = await self._begin("subscribe", [s.path], path=s.path, subscriberId=subscriber)
        if fault is not None and fault.action == "null":
            return
        result = context.results.init("result")
        if fault is not None and fault.action == "err":
            error = result.init("err")
            error.code = fault.code
            error.message = fault.message
        else:
            result.ok = {}

    async def unsubscribe_context(self, context):
        p = context.params
        subscriber = bytes(p.subscriberId).hex()
        # Logged first, so that a test hears of the request as soon as it has arrived.
        await self._begin("unsubscribe", list(p.paths), subscriberId=subscriber,
                          paths=list(p.paths))
        # A set: the paths may be many and long.
        paths = {model.normalise(path) for path in p.paths}
        ended = [s for s in self.server.subscriptions
                 if s.subscriber == subscriber and s.path in paths]
        self.server.released.extend(ended)
        self.server.subscriptions = [s for s in self.server.subscriptions if s not in ended]

    async def disconnectDevice_context(self, context):
        await self._begin("disconnectDevice", [])

    async def getCapabilityVersion_context(self, context):
        await self._begin("getCapabilityVersion", [])
        context.results.version = self.server.hello.get("schema") or ""


class SessionServer(SessionMethods, session.Session.Server):
    pass


class VariantSessionServer(SessionMethods, variants.Session.Server):
    """Served after {"cmd": "hello", "variant": true}: answers may carry what only the
    test-only schema variants can express (a ninth `Value` member {"extra": n}, a one-word
    `CntSample`, a third `Result` member)."""


class KernelServer:
    def __init__(self, hello=None, role="kernel"):
        # "kernel" serves `Session`; "orchestrator" serves `Orchestrator` (orchestrator.py).
        self.role = role
        self.self_kernel = None
        # The entry role's answer to its next requests, and the emulator behind its binmsg
        # upgrades (entry.py).
        self.http_answer = {"silent": True}
        self.entry_emulator = None
        if role == "entry":
            from tests.emulator.scenarios import make_emulator
            self.entry_emulator = make_emulator()
        self.device_kernels = {}
        self.kernel = model.Kernel()
        self.hello = {"kind": "tqm", "protocol": "capnp", "schema": "1.5.0", "l1_ver": "26.1.0",
                      "last_byte": 0, "truncate": None, "raw": None}
        self.hello.update(hello or {})
        self.log = []
        self.faults = []
        self.subscriptions = []
        # Paths whose listing names that many leaves "<path>/n<i>/value", none of them a node,
        # and of those, the ones whose leaf names are padded to that many bytes.
        self.many_leaves = {}
        self.leaf_bytes = {}
        # Paths whose listing is a message made whole (huge_listing_words), and the traversal
        # limit of the connections accepted after one was made (the library's default before).
        self.huge_listings = {}
        # Those of them that are also the answer to a listing of subscribed leaves only (a
        # kernel that claims to hold them all subscribed).
        self.huge_subscribed = set()
        self.traversal_limit = None
        # Handles of ended subscriptions, still held so that a test can call them.
        self.released = []
        self.connections = []
        self.held = {}
        self.release_event = asyncio.Event()
        # The pace of what connections accepted after {"cmd": "pace"} send (see Pace).
        self.pace = None

    def subscribed_paths(self):
        return {s.path for s in self.subscriptions}

    def listing(self, expression, flags):
        """The kernel's listing, or, for a path set with "many_leaves", its generated leaves."""
        path = model.normalise(expression)
        if path not in self.many_leaves:
            return self.kernel.listing(expression, flags, self.subscribed_paths())
        leaves = [leaf_name(path, i, self.leaf_bytes.get(path))
                  for i in range(self.many_leaves[path])]
        if flags & model.SUBSCRIBED_ONLY:
            subscribed = self.subscribed_paths()
            leaves = [leaf for leaf in leaves if leaf in subscribed]
        return leaves if flags & model.ABSOLUTE else [leaf.lstrip("/") for leaf in leaves]

    def fault_for(self, method, paths):
        for fault in self.faults:
            if fault.matches(method, paths):
                fault.take()
                return fault
        return None

    async def hold(self, method):
        self.held[method] = self.held.get(method, 0) + 1
        await self.release_event.wait()

    async def serve_socket(self, sock):
        connection = Connection(len(self.connections), sock)
        self.connections.append(connection)
        loop = asyncio.get_running_loop()
        hello = dict(self.hello)
        block = hello_block(hello["kind"], hello["protocol"], hello["schema"], hello["l1_ver"],
                            hello["last_byte"], hello["truncate"], hello["raw"])
        try:
            await loop.sock_sendall(sock, block)
            if hello["truncate"] is not None:
                # A peer that stops short of the whole hello and then goes.
                await asyncio.sleep(hello.get("linger", 0.2))
                sock.close()
                return
            if self.role == "entry":
                from .entry import serve_entry
                await serve_entry(self, connection, sock)
                return
            if self.pace is not None:
                sock = self.pace.relay(sock)
            stream = await capnp.AsyncIoStream.create_connection(sock=sock)
            if self.role == "orchestrator":
                from .orchestrator import OrchestratorServer
                served = OrchestratorServer
            else:
                served = VariantSessionServer if hello.get("variant") else SessionServer
            # The RPC layer refuses to send a message beyond what it would read itself.
            rpc = capnp.TwoPartyServer(stream, bootstrap=served(self, connection),
                                       traversal_limit_in_words=self.traversal_limit)
            await rpc.on_disconnect()
        except (OSError, capnp.KjException):
            pass
        finally:
            self.subscriptions = [s for s in self.subscriptions if s.connection is not connection]

    async def stream(self, command):
        """Calls `sendValues` on every handle subscribed to the path (or only on the
        `index`-th of them), one call per batch, awaiting each; reports each call's outcome.
        With "released": true, on the handles of subscriptions the client has ended.
        "reported_path" puts every value under that path instead, "reported_paths" under
        those paths in turn (a kernel that streams what it was never asked for)."""
        path = model.normalise(command["path"])
        held = self.released if command.get("released") else self.subscriptions
        handles = [s for s in held if s.path == path]
        if "index" in command:
            handles = handles[command["index"]:command["index"] + 1]
        if not handles:
            return {"error": f"no subscription of {path}"}
        outcomes = []
        timestamp = command.get("timestamp", 1000)
        for subscription in handles:
            for batch in command["batches"]:
                request = subscription.handle.sendValues_request()
                values = request.init("values", len(batch))
                reported = command.get("reported_paths") or [command.get("reported_path", path)]
                for i, (element, value) in enumerate(zip(values, batch)):
                    element.metadata.path = reported[i % len(reported)]
                    element.metadata.timestamp = timestamp
                    timestamp += 1
                    model.value_to_builder(value, element.init("value"))
                try:
                    await request.send()
                    outcomes.append({"ok": True})
                except capnp.KjException as e:
                    outcomes.append({"error": {"type": str(e.type),
                                               "description": e.description}})
        return {"results": outcomes}

    async def stream_each(self, command):
        """Calls `sendValues` once on every handle subscribed under the path, with one value
        reported under "reported_path" (a kernel that streams each subscription a stray
        value); reports how many calls failed."""
        prefix = model.normalise(command["path"])
        handles = [s for s in self.subscriptions
                   if s.path == prefix or s.path.startswith(prefix + "/")]
        sends = []
        for subscription in handles:
            request = subscription.handle.sendValues_request()
            element = request.init("values", 1)[0]
            element.metadata.path = command["reported_path"]
            element.metadata.timestamp = 1000
            element.init("value").int64 = 1
            sends.append(request.send())
        failed = 0
        for send in sends:
            try:
                await send
            except capnp.KjException:
                failed += 1
        return {"sent": len(sends), "failed": failed}

    async def claim(self, command):
        """Calls `sendValues` on the handles subscribed to the path with one list that claims
        `count` values of no size: a few bytes on the wire. Reports each call's outcome."""
        path = model.normalise(command["path"])
        handles = [s for s in self.subscriptions if s.path == path]
        if not handles:
            return {"error": f"no subscription of {path}"}
        outcomes = []
        for subscription in handles:
            request = subscription.handle.cast_as(claims.StreamingHandle).sendValues_request()
            request.init("values", command["count"])
            try:
                await request.send()
                outcomes.append({"ok": True})
            except capnp.KjException as e:
                outcomes.append({"error": {"type": str(e.type), "description": e.description}})
        return {"results": outcomes}

    async def control(self, command):
        cmd = command["cmd"]
        if cmd == "set_node":
            props = {k: command[k] for k in ("setting", "streaming", "get_only") if k in command}
            self.kernel.set_node(command["path"], command["value"], command.get("timestamp"),
                                 **props)
            return {"ok": True}
        if cmd == "many_leaves":
            # An instrument with a listing far beyond any real one.
            self.many_leaves[model.normalise(command["path"])] = command["count"]
            if "name_bytes" in command:
                self.leaf_bytes[model.normalise(command["path"])] = command["name_bytes"]
            if command.get("large"):
                # Listings of long paths: messages beyond the library's default limit.
                self.traversal_limit = 1 << 40
            return {"ok": True}
        if cmd == "huge_listing":
            # Listings far beyond what Python makes one text at a time: "<path>/<8 digits>".
            path = model.normalise(command["path"])
            self.huge_listings[path] = huge_listing_words(path + "/", command["count"])
            if command.get("subscribed"):
                self.huge_subscribed.add(path)
            self.traversal_limit = 1 << 40
            # The answer's message is larger than the listing's: the copy into it leaves the
            # list of pointers it made first behind (5 words a leaf, not 4).
            return {"ok": True, "listing_bytes": int(self.huge_listings[path].nbytes),
                    "answer_bytes": 40 * command["count"] + 48}
        if cmd == "stream_each":
            return await self.stream_each(command)
        if cmd == "call_count":
            return {"count": sum(1 for call in self.log if call["method"] == command["method"])}
        if cmd == "http_answer":
            self.http_answer = {k: v for k, v in command.items() if k != "cmd"}
            return {"ok": True}
        if cmd == "emulator":
            return await self.entry_emulator.control(command["command"])
        if cmd == "kernel_info":
            # The orchestrator's answer for a device (any letter case), or for itself.
            answer = {k: command[k] for k in ("descriptor", "error") if k in command}
            if "device" in command:
                self.device_kernels[command["device"].lower()] = answer
            else:
                self.self_kernel = answer
            return {"ok": True}
        if cmd == "set_sync_timestamp":
            self.kernel.sync_timestamp = command["timestamp"]
            if "device" in command:
                self.kernel.sync_device_name = command["device"].lower()
            return {"ok": True}
        if cmd == "hello":
            self.hello.update({k: v for k, v in command.items() if k != "cmd"})
            return {"ok": True}
        if cmd == "log":
            return {"log": self.log}
        if cmd == "clear_log":
            self.log.clear()
            return {"ok": True}
        if cmd == "fault":
            self.faults.append(Fault(command))
            return {"ok": True}
        if cmd == "clear_faults":
            self.faults.clear()
            return {"ok": True}
        if cmd == "held":
            return {"held": self.held}
        if cmd == "release":
            self.release_event.set()
            self.release_event = asyncio.Event()
            self.held.clear()
            return {"ok": True}
        if cmd == "stream":
            return await self.stream(command)
        if cmd == "claim":
            return await self.claim(command)
        if cmd == "subscriptions":
            return {"subscriptions": [{"connection": s.connection.index, "path": s.path,
                                       "subscriberId": s.subscriber}
                                      for s in self.subscriptions]}
        if cmd == "pace":
            # Connections accepted afterwards are relayed at the pace; the pace of the relayed
            # ones changes at once.
            if self.pace is None:
                self.pace = Pace()
            self.pace.update(command)
            return self.pace.counts()
        if cmd == "connections":
            return {"count": len(self.connections)}
        if cmd == "close_connections":
            for connection in self.connections:
                connection.close()
            return {"ok": True}
        return {"error": f"unknown command {cmd}"}

    async def serve_control(self, reader, writer):
        try:
            while line := await reader.readline():
                try:
                    answer = await self.control(json.loads(line))
                except Exception as e:  # the test sees the reason instead of a hang
                    answer = {"error": f"{type(e).__name__}: {e}"}
                writer.write((json.dumps(answer) + "\n").encode())
                await writer.drain()
        finally:
            writer.close()


def leaf_name(path, index, name_bytes=None):
    """Leaf `index` of a "many_leaves" path: "<path>/n<i>/value", or "<path>/n<i>/vvv..." of
    `name_bytes` bytes."""
    if name_bytes is None:
        return f"{path}/n{index}/value"
    stem = f"{path}/n{index}/"
    return stem + "v" * (name_bytes - len(stem))


# The 4 digits of each number below 10,000, as the bytes of one little-endian word.
DIGITS = np.array([int.from_bytes(f"{i:04d}".encode(), "little") for i in range(10000)],
                  dtype=np.uint32)


def huge_listing_words(prefix, count):
    """A `Listing` message of one segment, framed, as words: `count` texts prefix + i in 8
    digits, each in 3 words after its pointer (a prefix of 12 bytes: 20 bytes and the NUL)."""
    assert len(prefix) == 12 and count < 10 ** 8
    size = 2 + 4 * count
    words = np.empty(1 + size, dtype="<u8")
    words[0] = size << 32  # the segment table: one segment of `size` words
    words[1] = 1 << 48  # the root: a struct of one pointer, right behind
    words[2] = 1 | (6 << 32) | (count << 35)  # a list of `count` pointers, right behind
    # Pointer i, at word 3 + i, to text i at word 3 + count + 3i: byte lists of 21 bytes.
    pointers = words[3:3 + count]
    np.left_shift(np.arange(count - 1, 3 * count - 1, 2, dtype=np.uint64), np.uint64(2),
                  out=pointers)
    pointers |= np.uint64(1 | (2 << 32) | (21 << 35))
    texts = words[3 + count:].view(np.uint32).reshape(count, 6)
    texts[:, 0:3] = np.frombuffer(prefix.encode(), dtype=np.uint32)
    index = np.arange(count, dtype=np.uint32)
    texts[:, 3] = DIGITS[index // 10000]
    texts[:, 4] = DIGITS[index % 10000]
    texts[:, 5] = 0
    return words


async def run(server, host, port, control_port, ready):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen()
    listener.setblocking(False)
    # Long streams are one command line each.
    control = await asyncio.start_server(server.serve_control, host, control_port,
                                         limit=64 * 1024 * 1024)
    ready(listener.getsockname()[1], control.sockets[0].getsockname()[1])
    loop = asyncio.get_running_loop()
    tasks = set()
    try:
        while True:
            sock, _ = await loop.sock_accept(listener)
            task = asyncio.create_task(server.serve_socket(sock))
            tasks.add(task)
            task.add_done_callback(tasks.discard)
    finally:
        listener.close()
        control.close()
        for task in tasks:
            task.cancel()
