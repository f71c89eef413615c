"""The Cap'n Proto test kernel itself, driven by pycapnp's own client: the hello block, the
kernel model, faults and streaming."""

import asyncio
import socket

import capnp
import pytest

from tests.capnp_server.process import capnp_server  # noqa: F401 (fixture)
from tests.capnp_server.schema import session


def run(coroutine):
    return asyncio.run(capnp.run(coroutine))


async def connect(server):
    sock = socket.create_connection((server.host, server.port))
    hello = b""
    while len(hello) < 256:
        chunk = sock.recv(256 - len(hello))
        if not chunk:
            break
        hello += chunk
    sock.setblocking(False)
    stream = await capnp.AsyncIoStream.create_connection(sock=sock)
    client = capnp.TwoPartyClient(stream)
    return hello, client, client.bootstrap().cast_as(session.Session)


def test_hello_block_is_256_bytes_of_json_padding_and_last_byte(capnp_server):
    capnp_server.control("hello", schema="1.4.9", last_byte=7)

    async def body():
        hello, _, _ = await connect(capnp_server)
        return hello

    hello = run(body())
    assert len(hello) == 256 and hello[-1] == 7
    text = hello[:-1].decode()
    assert text.rstrip(" ").endswith("}\n")
    assert '"schema":"1.4.9"' in text and '"kind":"tqm"' in text


def test_truncated_hello_then_close(capnp_server):
    capnp_server.control("hello", truncate=100)
    sock = socket.create_connection((capnp_server.host, capnp_server.port))
    data = b""
    while chunk := sock.recv(512):
        data += chunk
    assert len(data) == 100


def test_gets_sets_listings_and_log(capnp_server):
    capnp_server.control("set_node", path="/dev1/a/x", value={"int64": 3})
    capnp_server.control("set_node", path="/dev1/a/y", value={"double": 1.5})
    capnp_server.control("set_node", path="/dev1/b/ro", value={"string": "s"}, setting=False)
    client_id = bytes(range(16))

    async def body():
        _, _, kernel = await connect(capnp_server)
        direct = await kernel.getValue("/DEV1/a/x", "directLookup", 0, client_id)
        expanded = await kernel.getValue("/dev1/a/*", "withExpansion", 0, client_id)
        missing = await kernel.getValue("/dev1/none", "directLookup", 0, client_id)
        listed = await kernel.listNodes("/dev1", 7, client_id)
        settings = await kernel.listNodes("/dev1/*/*", 14, client_id)
        setting = await kernel.setValue("/dev1/a/*", {"int64": 9}, "withExpansion", "asap",
                                        client_id)
        old = await kernel.deprecatedGetValues(["/dev1/a/x", "/dev1/q"], client_id)
        return direct, expanded, missing, listed, settings, setting, old

    direct, expanded, missing, listed, settings, setting, old = run(body())
    assert direct.result[0].ok.value.int64 == 3
    assert [e.ok.metadata.path for e in expanded.result] == ["/dev1/a/x", "/dev1/a/y"]
    assert missing.result[0].err.code == 0x4003
    assert list(listed.paths) == ["/dev1/a/x", "/dev1/a/y", "/dev1/b/ro"]
    assert list(settings.paths) == ["/dev1/a/x", "/dev1/a/y"]
    assert [e.ok.value.int64 for e in setting.result] == [9, 9]
    assert old.result[0].ok.value.int64 == 9 and old.result[1].err.code == 0x4003
    log = capnp_server.log()
    assert [r["method"] for r in log] == ["getValue"] * 3 + ["listNodes"] * 2 + [
        "setValue", "deprecatedGetValues"]
    assert log[0]["client"] == client_id.hex() and log[0]["lookupMode"] == "directLookup"
    assert log[5]["value"] == {"int64": 9} and log[5]["completeWhen"] == "asap"


@pytest.mark.parametrize("fault, check", [
    ({"action": "err", "code": 0x8001, "message": "busy"},
     lambda r: (r.result[0].err.code, r.result[0].err.message) == (0x8001, "busy")),
    ({"action": "member", "value": {"double": 2.7}}, lambda r: r.result[0].ok.value.double == 2.7),
    ({"action": "empty"}, lambda r: len(r.result) == 0),
    ({"action": "null"}, lambda r: not r._has("result")),
])
def test_fault_knobs_shape_the_answer(capnp_server, fault, check):
    capnp_server.control("set_node", path="/dev1/x", value={"int64": 1})
    capnp_server.control("fault", method="setValue", times=1, **fault)

    async def body():
        _, _, kernel = await connect(capnp_server)
        return await kernel.setValue("/dev1/x", {"int64": 2}, "withExpansion", "deviceAck", b"")

    assert check(run(body()))


def test_raise_and_close_knobs_fail_the_call(capnp_server):
    capnp_server.control("set_node", path="/dev1/x", value={"int64": 1})
    capnp_server.control("fault", method="getValue", action="raise", message="kaput", times=1)
    capnp_server.control("fault", method="getValue", action="close", times=1)

    async def body():
        _, _, kernel = await connect(capnp_server)
        failures = []
        for _ in range(2):
            try:
                await kernel.getValue("/dev1/x", "directLookup", 0, b"")
            except capnp.KjException as e:
                failures.append(e.description)
        return failures

    failures = run(body())
    assert len(failures) == 2 and "kaput" in failures[0]


def test_kernel_relative_sync_node_and_a_fault_on_one_entry(capnp_server):
    for device in ("dev8", "dev3"):
        capnp_server.control("set_node", path=f"/{device}/r/0", value={"int64": 0})
        capnp_server.control("set_node", path=f"/{device}/r/1", value={"int64": 1})
    capnp_server.control("set_sync_timestamp", timestamp=55, device="DEV8")
    capnp_server.control("fault", method="getValue", action="err", entry="/dev8/r/0",
                         code=0x8001, message="no")

    async def body():
        _, _, kernel = await connect(capnp_server)
        sync = await kernel.getValue("raw/stats/sync", "directLookup", 0, b"")
        expanded = await kernel.getValue("/dev8/r/*", "withExpansion", 0, b"")
        return sync, expanded

    sync, expanded = run(body())
    assert sync.result[0].ok.metadata.path == "/dev8/raw/stats/sync"
    assert sync.result[0].ok.metadata.timestamp == 55
    assert [e.which() for e in expanded.result] == ["err", "ok"]


def test_ended_subscriptions_keep_their_handles_for_the_test(capnp_server):
    received = []

    class Handle(session.StreamingHandle.Server):
        async def sendValues(self, values, **kwargs):
            received.extend(v.value.int64 for v in values)

    async def body():
        _, _, kernel = await connect(capnp_server)
        await kernel.subscribe({"path": "/dev1/s", "streamingHandle": Handle(),
                                "subscriberId": b"\x01" * 16})
        await kernel.unsubscribe(b"\x01" * 16, ["/dev1/s"])
        loop = asyncio.get_running_loop()
        active = await loop.run_in_executor(None, lambda: capnp_server.control("subscriptions"))
        ended = await loop.run_in_executor(None, lambda: capnp_server.control(
            "stream", path="/dev1/s", batches=[[{"int64": 6}]], released=True))
        return active, ended

    active, ended = run(body())
    assert active["subscriptions"] == []
    assert ended["results"] == [{"ok": True}] and received == [6]


def test_streaming_reaches_the_handle_and_reports_its_failure(capnp_server):
    received = []

    class Handle(session.StreamingHandle.Server):
        async def sendValues(self, values, **kwargs):
            received.extend(v.value.int64 for v in values)
            if len(received) > 2:
                raise capnp.KjException(type=capnp.KjException.Type.DISCONNECTED,
                                        message="enough")

    async def body():
        _, _, kernel = await connect(capnp_server)
        handle = Handle()
        await kernel.subscribe({"path": "/dev1/s", "streamingHandle": handle,
                                "subscriberId": b"\x01" * 16})
        loop = asyncio.get_running_loop()
        return await loop.run_in_executor(None, lambda: capnp_server.control(
            "stream", path="/dev1/s", batches=[[{"int64": 1}, {"int64": 2}], [{"int64": 3}],
                                               [{"int64": 4}]]))

    answer = run(body())
    assert received == [1, 2, 3]
    assert answer["results"][0] == {"ok": True}
    assert answer["results"][1]["error"]["type"] in ("FAILED", "DISCONNECTED")
    assert "enough" in answer["results"][1]["error"]["description"]
    assert "error" in answer["results"][2]


def test_variant_schema_answers_what_a_conforming_kernel_cannot(capnp_server):
    capnp_server.control("hello", variant=True)
    capnp_server.control("set_node", path="/dev1/odd", value={"extra": 5})
    capnp_server.control("set_node", path="/dev1/cnt", value={"cntSample": {"timestamp": 7}})
    capnp_server.control("fault", method="deprecatedGetValues", action="third")

    async def body():
        _, _, kernel = await connect(capnp_server)
        odd = await kernel.getValue("/dev1/odd", "directLookup", 0, b"")
        cnt = await kernel.getValue("/dev1/cnt", "directLookup", 0, b"")
        third = await kernel.deprecatedGetValues(["/dev1/cnt"], b"")
        return odd, cnt, third

    odd, cnt, third = run(body())
    # Read with the real schema: the ninth member and the third Result member are unknown.
    def member(union):
        try:
            return union.which()
        except (RuntimeError, capnp.KjException):
            return None

    assert member(odd.result[0].ok.value) is None
    assert cnt.result[0].ok.value.cntSample.counter == 0
    assert cnt.result[0].ok.value.cntSample.timestamp == 7
    assert member(third.result[0]) not in ("ok", "err")


def role_server(role):
    from tests.capnp_server.process import CapnpServerProcess
    return CapnpServerProcess(role=role)


def test_orchestrator_role_answers_lookups_with_the_descriptors_set():
    from tests.capnp_server.schema import orchestrator
    server = role_server("orchestrator")
    try:
        server.control("kernel_info", device="DEV8", descriptor={
            "host": "h", "port": 7, "protocol": "capnp", "uid": "00" * 16, "version": "1.5.0"})
        server.control("kernel_info", error={"code": 2, "message": "none here"})

        async def body():
            hello, client, _ = await connect(server)
            boss = client.bootstrap().cast_as(orchestrator.Orchestrator)
            device = await boss.getKernelInfo({"deviceId": "DEV8"},
                                              {"interface": "usb", "apiLevel": 6})
            own = await boss.getSelfKernelInfo()
            return hello, device, own

        hello, device, own = run(body())
        assert b'"kind":"orchestrator"' in hello
        assert device.result.ok.port == 7 and device.result.ok.protocol == "capnp"
        assert own.result.err.message == "none here"
        call = [e for e in server.log() if e["method"] == "getKernelInfo"][0]
        assert call["interface"] == "usb" and call["apiLevel"] == 6
    finally:
        server.stop()


def test_entry_role_records_the_request_and_answers_as_set():
    server = role_server("entry")
    try:
        server.control("http_answer", status=404, reason="Not Found")
        sock = socket.create_connection((server.host, server.port))
        hello = b""
        while len(hello) < 256:
            hello += sock.recv(256 - len(hello))
        sock.sendall(b"GET /api/v1/kernel/qv?apiLevel=6 HTTP/1.1\r\nHost: x\r\n\r\n")
        answer = b""
        while chunk := sock.recv(4096):
            answer += chunk
        sock.close()
        assert b'"protocol":"http"' in hello
        assert answer.startswith(b"HTTP/1.1 404 Not Found\r\n")
        request = [e for e in server.log() if e["method"] == "http"][0]
        assert request["request_line"] == "GET /api/v1/kernel/qv?apiLevel=6 HTTP/1.1"
        assert request["headers"] == ["Host: x"]
    finally:
        server.stop()
