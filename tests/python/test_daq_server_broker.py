"""qvDAQServer against a Cap'n Proto data server (an orchestrator in front of a kernel) as
against the binary-message emulator: the same table of operations gives the same results, and
the default connection falls back to the broker only when the binary-message protocol is
refused."""

import json
import socket
import struct
import time

import numpy as np
import pytest

from tests.capnp_server.process import CapnpServerProcess
from tests.emulator import wire
from tests.python.fresh_interpreter import run_fresh_interpreter

UID = "00112233445566778899aabbccddeeff"
STREAMED = "/dev1234/oscs/0/freq"
TIMEBASE = "/dev1234/system/properties/timebase"

REFUSAL = "subscription refused by the test"

# The kernel serves these nodes as the emulator's tree does.
NODES = [
    (TIMEBASE, {"double": 1 / 60e6}),
    ("/dev1234/demods/0/enable", {"int64": 1}),
    ("/dev1234/demods/0/order", {"int64": 4}),
    ("/dev1234/demods/0/rate", {"double": 1674.0}),
    ("/dev1234/demods/0/timeconstant", {"double": 0.0081}),
    ("/dev1234/sigouts/0/amplitude", {"complex": [0.5, -0.25]}),
    ("/dev1234/features/devtype", {"string": "JNLI"}),
    (STREAMED, {"double": 1.0e6}),
]


class Orchestrated:
    """An orchestrator whose one kernel serves dev1234 and the server's own nodes."""

    def __init__(self):
        self.orchestrator = CapnpServerProcess(role="orchestrator")
        self.kernel = CapnpServerProcess()
        self.host, self.port = self.orchestrator.host, self.orchestrator.port
        descriptor = {"host": "127.0.0.1", "port": self.kernel.port, "protocol": "capnp",
                      "uid": UID, "isRemote": False, "version": "1.5.0"}
        self.orchestrator.control("kernel_info", descriptor=descriptor)
        self.orchestrator.control("kernel_info", device="dev1234", descriptor=descriptor)
        self.kernel.control("set_node", path="/qv/devices/connected", value={"string": "dev1234"})
        for path, value in NODES:
            self.kernel.control("set_node", path=path, value=value,
                                streaming=path == STREAMED)

    def report_on_set(self, path, value):
        self.kernel.control("fault", method="setValue", action="member", path=path, value=value)

    def refuse_subscribe(self, path):
        self.kernel.control("fault", method="subscribe", action="err", path=path, message=REFUSAL)

    def stream_doubles(self, path, values, timestamp):
        try:
            self.kernel.control("stream", path=path, timestamp=timestamp,
                                batches=[[{"double": v} for v in values]])
        except RuntimeError as e:
            # Without a subscription the kernel has nobody to send to.
            assert "no subscription" in str(e)

    def stop(self):
        self.kernel.stop()
        self.orchestrator.stop()


class Binmsg:
    def __init__(self, emulator):
        self.emulator = emulator
        self.host, self.port = emulator.host, emulator.port
        # The emulator's own tree holds the others with the same values; demodulator samples
        # have no member in the kernels' schema.
        emulator.control("set_node", path=TIMEBASE, value_type=wire.DOUBLE, value=1 / 60e6)
        emulator.control("remove_node", path="/dev1234/demods/0/sample")

    def report_on_set(self, path, value):
        self.emulator.control("coerce", path=path, value=next(iter(value.values())))

    def refuse_subscribe(self, path):
        self.emulator.control("fault", type=wire.SUBSCRIBE, action="error", code=0x8000, message=REFUSAL,
                              path=path, times=-1)

    def stream_doubles(self, path, values, timestamp):
        self.emulator.control("stream", path=path, count=1, per_block=len(values),
                              timestamp=timestamp, values=list(values), value_type=wire.DOUBLE_TS,
                              subscribed_only=True)

    def stop(self):
        pass


@pytest.fixture(params=["binmsg", "capnp"])
def served(request, emulator):
    import vornak.core as core

    server = Binmsg(emulator) if request.param == "binmsg" else Orchestrated()
    daq = core.qvDAQServer(server.host, server.port, 6)
    yield daq, server
    daq.disconnect()
    server.stop()


def test_gets_and_sets_give_the_same_values(served):
    daq, server = served
    assert daq.getInt("/dev1234/demods/0/enable") == 1
    assert daq.getDouble("/dev1234/demods/0/rate") == 1674.0
    assert daq.getComplex("/dev1234/sigouts/0/amplitude") == complex(0.5, -0.25)
    assert daq.getString("/dev1234/features/devtype") == "JNLI"
    daq.setDouble("/dev1234/demods/0/timeconstant", 0.5)
    assert daq.getDouble("/dev1234/demods/0/timeconstant") == 0.5
    server.report_on_set("/dev1234/demods/0/order", {"int64": 42})
    assert daq.syncSetInt("/dev1234/demods/0/order", 40) == 42


def test_a_transaction_sets_both_values(served):
    daq, _ = served
    daq.set([("/dev1234/demods/0/rate", 1.5), ("/dev1234/features/devtype", "abc")])
    assert daq.getDouble("/dev1234/demods/0/rate") == 1.5
    assert daq.getString("/dev1234/features/devtype") == "abc"


def test_listings_name_the_same_nodes(served):
    daq, _ = served
    listed = daq.listNodes("/dev1234/demods/0", recursive=True)
    assert [p.lower() for p in listed if p.lower().count("/") == 4] == [
        "/dev1234/demods/0/enable", "/dev1234/demods/0/order", "/dev1234/demods/0/rate",
        "/dev1234/demods/0/timeconstant"]
    described = json.loads(daq.listNodesJSON("/dev1234/demods/0"))
    assert sorted(k.lower() for k in described) == [
        "/dev1234/demods/0/enable", "/dev1234/demods/0/order", "/dev1234/demods/0/rate",
        "/dev1234/demods/0/timeconstant"]


def test_a_missing_path_raises_not_found(served):
    import vornak.core as core

    daq, _ = served
    with pytest.raises(core.errors.NotFoundError) as raised:
        daq.getInt("/dev1234/no/such/node")
    assert raised.value.code == 0x4003


def test_streamed_doubles_poll_alike_and_stop_after_unsubscribe(served):
    daq, server = served
    values = np.linspace(-1.0, 1.0, 1000)
    daq.subscribe(STREAMED)
    daq.sync()
    server.stream_doubles(STREAMED, values, timestamp=500000)
    data = daq.poll(0.2, 100, 0, True)
    chunk = data[STREAMED]
    received = chunk["timestamp"] >= 500000
    np.testing.assert_array_equal(chunk["timestamp"][received],
                                  500000 + np.arange(1000, dtype=np.uint64))
    np.testing.assert_array_equal(chunk["value"][received], values)
    daq.unsubscribe(STREAMED)
    daq.sync()
    server.stream_doubles(STREAMED, values[:10], timestamp=600000)
    assert daq.poll(0.2, 100, 0, True) == {}


# ---- List subscribes ------------------------------------------------------------------------

RATE = "/dev1234/demods/0/rate"
ORDER = "/dev1234/demods/0/order"
DEMOD_NODES = "/dev1234/demods/0/*"
# Outside the demodulator, so that the wildcard above does not meet the refusal.
REFUSED = "/dev1234/features/devtype"


def subscribed(daq):
    """The leaves of dev1234 that the server holds subscribed for this session."""
    listed = daq.listNodes("/dev1234", recursive=True, absolute=True, leavesonly=True, subscribedonly=True)
    return sorted(p.lower() for p in listed)


@pytest.mark.parametrize("earlier, paths", [
    ([], [STREAMED, ORDER, REFUSED]),
    ([RATE], [STREAMED, ORDER, REFUSED]),
    # A wildcard over a leaf subscribed before: that leaf stays, its neighbours go.
    ([RATE], [DEMOD_NODES, REFUSED]),
    # Paths of the list that overlap one another and the earlier subscriptions.
    ([RATE, STREAMED], [ORDER, DEMOD_NODES, RATE, "/dev1234/*/0/freq", REFUSED]),
], ids=["nothing_before", "one_leaf_before", "wildcard_over_earlier", "overlapping_list"])
def test_a_list_subscribe_that_fails_leaves_only_the_earlier_subscriptions(served, earlier, paths):
    daq, server = served
    for path in earlier:
        daq.subscribe(path)
    server.refuse_subscribe(REFUSED)
    with pytest.raises(RuntimeError, match=REFUSAL):
        daq.subscribe(paths)
    assert subscribed(daq) == sorted(earlier)


def test_a_list_with_a_non_text_element_subscribes_nothing(served):
    daq, _ = served
    daq.subscribe(RATE)
    with pytest.raises(RuntimeError, match="Illegal type"):
        daq.subscribe([STREAMED, ORDER, 5])
    assert subscribed(daq) == [RATE]


def test_a_list_subscribe_that_succeeds_subscribes_every_path(served):
    daq, _ = served
    daq.subscribe(RATE)
    daq.subscribe([STREAMED, DEMOD_NODES, ORDER])
    demodulator = daq.listNodes("/dev1234/demods/0", recursive=True, absolute=True, leavesonly=True)
    assert subscribed(daq) == sorted({STREAMED} | {p.lower() for p in demodulator})


def test_an_earlier_stream_goes_on_through_a_failed_list_subscribe_over_it(served):
    daq, server = served
    daq.subscribe(STREAMED)
    server.refuse_subscribe(REFUSED)
    with pytest.raises(RuntimeError, match=REFUSAL):
        daq.subscribe(["/dev1234/oscs/*/freq", RATE, REFUSED])
    daq.sync()
    values = np.arange(8, dtype=float)
    server.stream_doubles(STREAMED, values, timestamp=700000)
    received = {}
    for _ in range(50):
        for path, chunk in daq.poll(0.05, 100, 0, True).items():
            received.setdefault(path, []).extend(chunk["timestamp"].tolist())
        if 700007 in received.get(STREAMED, []):
            break
    assert list(received) == [STREAMED]
    assert [t for t in received[STREAMED] if t >= 700000] == list(range(700000, 700008))


# ---- The fallback -------------------------------------------------------------------------

def fallback_log(emulator, host, port, level, tmp_path):
    """Connects in an interpreter of its own whose log (started through a session with the
    emulator) records everything in a file; the log's text and what the interpreter printed."""
    done = run_fresh_interpreter(
        """
        import sys
        import vornak.core as core

        host, port, level, folder = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
        first = core.qvDAQServer(sys.argv[5], int(sys.argv[6]), 6)
        first.setDebugLogpath(folder)
        first.setDebugLevel(0)
        first.setDebugLevelFile(0)
        try:
            daq = core.qvDAQServer(host, port, level)
            print("connected", daq.getInt("/dev1234/demods/0/enable"))
        except Exception as e:
            print("failed", type(e).__name__, getattr(e, "code", None), str(e))
        """,
        host, port, level, tmp_path, emulator.host, emulator.port)
    files = list(tmp_path.glob("*.log"))
    return (files[0].read_text() if files else ""), done.stdout


def test_a_capnp_server_is_reached_through_the_broker(emulator, tmp_path):
    server = Orchestrated()
    try:
        log, out = fallback_log(emulator, server.host, server.port, 6, tmp_path)
    finally:
        server.stop()
    assert "connected 1" in out, out
    attempt = f"Attempt to connect to 127.0.0.1:{server.port} using the binmsg protocol failed. " \
              "Attempting with the capnp protocol"
    success = f"Broker successfully connected to Orchestrator at 127.0.0.1:{server.port}"
    assert attempt in log and success in log
    assert log.index(attempt) < log.index(success)


def test_the_emulator_makes_no_broker_and_a_refused_level_is_no_reason_for_one(emulator, tmp_path):
    log, out = fallback_log(emulator, emulator.host, emulator.port, 6, tmp_path / "six")
    assert "connected 1" in out, out
    assert "Attempting with the capnp protocol" not in log and "Broker" not in log

    log, out = fallback_log(emulator, emulator.host, emulator.port, 3, tmp_path / "three")
    assert "failed" in out, out
    assert f"Attempt to connect to 127.0.0.1:{emulator.port} using the binmsg protocol with the " \
           "unsupported API level 3 failed." in log
    assert "Broker" not in log and "Attempting with the capnp protocol" not in log


def test_nothing_listening_fails_with_both_protocols(emulator, tmp_path):
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    log, out = fallback_log(emulator, "127.0.0.1", port, 6, tmp_path)
    assert "\nfailed " in out, out
    assert f"Connection to 127.0.0.1:{port} failed with both the capnp and binmsg protocol. " \
           "Reason: " in log


def test_an_unresolvable_host_makes_no_broker_attempt(emulator, tmp_path):
    log, out = fallback_log(emulator, "no-such-host.invalid", 8004, 6, tmp_path)
    assert "\nfailed " in out, out
    assert "Attempting with the capnp protocol" not in log


def test_a_disconnected_broker_session_names_the_refused_call():
    import vornak.core as core

    server = Orchestrated()
    try:
        daq = core.qvDAQServer(server.host, server.port, 6)
        daq.disconnect()
        for call, name in ((lambda: daq.getInt("/dev1234/demods/0/enable"), "getInt"),
                           (lambda: daq.setInt("/dev1234/demods/0/enable", 1), "setInt")):
            with pytest.raises(core.errors.CoreError) as raised:
                call()
            assert str(raised.value) == (
                "QVAPIConnectionException with status code: 32780. Connection invalid. "
                f"Cannot execute '{name}'. The client has been explicitly disconnected from the "
                "data-server with a 'disconnect()' call.")
            assert raised.value.code == 0x800C
            assert isinstance(raised.value, core.errors.ConnectionError)
    finally:
        server.stop()


# ---- Broken servers ------------------------------------------------------------------------

LOST = ("Lost connection to the data server. This usually means that the dataserver was "
        "either stopped or exited due to an error.")


def test_gets_of_server_nodes_after_the_main_kernel_is_lost_say_the_connection_was_lost():
    import vornak.core as core

    server = Orchestrated()
    try:
        server.kernel.control("set_node", path="/qv/about/revision", value={"int64": 3})
        daq = core.qvDAQServer(server.host, server.port, 6)
        assert daq.getInt("/qv/about/revision") == 3
        server.kernel.control("close_connections")
        # Until the client notices the loss, a get may still meet the closing connection.
        message = None
        deadline = time.monotonic() + 10
        while message != LOST and time.monotonic() < deadline:
            with pytest.raises(core.errors.CoreError) as raised:
                daq.getInt("/qv/about/revision")
            message = str(raised.value)
        assert message == LOST
        assert "No ClientConnection" not in message
        # A lost connection, as the binary-message road raises its own.
        assert isinstance(raised.value, core.errors.ConnectionError)
        assert raised.value.code == 0x800C
    finally:
        server.stop()


def nested_structs(depth):
    """One Cap'n Proto message of `depth` structs of one pointer each, each pointing to the
    next: no RPC message, however readable."""
    return struct.pack("<II", 0, depth + 1) + struct.pack("<II", 0, 1 << 16) * depth + bytes(8)


@pytest.mark.parametrize("after", [
    b"this is plain text where the kernel's messages should be\r\n",
    bytes(8),
    bytes(4096),
    nested_structs(2000),
], ids=["text", "eight_zero_bytes", "a_page_of_zero_bytes", "nested_structs"])
def test_an_upgrade_answered_with_bytes_that_are_no_capnp_says_so(after):
    import vornak.core as core

    entry = CapnpServerProcess(role="entry")
    try:
        entry.control("http_answer", raw=(
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: capnp\r\nConnection: Upgrade\r\n"
            "Vornak-Kernel-Uid: 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\r\n"
            "Vornak-Kernel-Version: 1.5.0\r\n\r\n"), raw_hex=after.hex())
        with pytest.raises(core.errors.CoreError) as raised:
            daq = core.qvDAQServer(entry.host, entry.port, 6)
            daq.getInt("/qv/about/revision")
        assert "The data server's answer could not be read as Cap'n Proto." in str(raised.value)
        for library_text in ("segment", "root pointer", "RPC message type"):
            assert library_text not in str(raised.value)
    finally:
        entry.stop()
