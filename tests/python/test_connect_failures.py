"""Connecting to peers that cannot serve a session: the failure comes at once, with its class,
code and a message that says why; only a peer that stays silent is waited for. A connect that
failed leaves an object that connects once the server answers again. The peers are the
data-server emulator, told what to answer instead."""

import os
import signal
import socket
import threading
import time

import pytest

import vornak.core as core
from vornak.core import errors
from tests.emulator.process import EmulatorProcess
from tests.python.fresh_interpreter import run_fresh_interpreter

# Far above what an answer needs, far below the 20 s of a connect that waits in vain.
AT_ONCE_SECONDS = 5.0

BAD_PEERS = [
    # name, scenario, emulator options, what the message says ({port}: the peer's port)
    ("refusal", "refuse", (), "Client version is too old"),
    ("wrong answer", "default", ("--hello-answer", "3"), "with a block of message type 3"),
    ("garbled greeting", "default", ("--hello", r"qvDataServer V23.10 revision unknown\r\n"),
     "sent a greeting that is not understood: 'qvDataServer V23.10 revision unknown'"),
    ("too old", "default", ("--version", "0.0.26999"), "Data Server v0.0.26999 is below minimum v0.0.27000"),
    ("HTTP status line", "default", ("--hello", r"HTTP/1.1 400 Bad Request\r\n"),
     "Something other than a data server answered on 127.0.0.1:{port}: its first line is "
     "'HTTP/1.1 400 Bad Request'. Check the host and the port."),
    ("plain text", "default", ("--hello", r"Welcome to the coffee machine\r\n"),
     "Something other than a data server answered on 127.0.0.1:{port}"),
]


@pytest.fixture
def peer(request):
    scenario, options = request.param
    running = EmulatorProcess(scenario, options)
    yield running
    running.stop()


@pytest.mark.parametrize("peer, says", [((scenario, options), says) for _, scenario, options, says in BAD_PEERS],
                         ids=[name for name, *_ in BAD_PEERS], indirect=["peer"])
def test_a_peer_that_answered_is_refused_at_once_with_its_reason(peer, says):
    start = time.monotonic()
    with pytest.raises(errors.ConnectionError) as raised:
        core.qvDAQServer(peer.host, peer.port, 6)
    took = time.monotonic() - start
    assert raised.value.code == 0x800C
    assert says.format(port=peer.port) in str(raised.value)
    assert took < AT_ONCE_SECONDS


@pytest.mark.parametrize("peer", [("default", ("--hello", ""))], ids=["silent listener"], indirect=True)
def test_a_silent_listener_still_times_out(peer):
    start = time.monotonic()
    with pytest.raises(errors.CoreError, match="Execution of connect timed out"):
        core.qvDAQServer(peer.host, peer.port, 6)
    # Silence says nothing about the protocol: both are given their time.
    assert time.monotonic() - start > 20


class SilentAfterFirstBytes:
    """A listener that sends every connection `first` and then nothing, keeping it open; counts the
    connections it accepted (a second one is another protocol's attempt)."""

    def __init__(self, first):
        self.first = first
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.05)
        self.host, self.port = "127.0.0.1", self.listener.getsockname()[1]
        self.accepted = []
        self.stopping = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping:
            try:
                connection, _ = self.listener.accept()
            except TimeoutError:
                continue
            self.accepted.append(connection)
            try:
                connection.sendall(self.first)
            except OSError:
                pass  # the client has gone

    def stop(self):
        self.stopping = True
        self.thread.join()
        self.listener.close()
        for connection in self.accepted:
            connection.close()


# A record of a binary protocol's handshake (a record header, then a handshake that goes on, with
# no byte that ends a line), and text without a line end; neither can begin a greeting.
NO_GREETING = [
    ("binary record", bytes([0x16, 0x03, 0x01, 0x00, 0x2A, 0x01, 0x00, 0x00, 0x26, 0x03, 0x03]) + bytes(range(64, 100))),
    ("line without end", b"Welcome. Please enter your user name: "),
    ("stream without line end", b"A" * 100_000),
]


@pytest.mark.parametrize("first", [first for _, first in NO_GREETING], ids=[name for name, _ in NO_GREETING])
def test_a_peer_whose_first_bytes_begin_no_greeting_is_refused_without_waiting_for_a_line(first):
    peer = SilentAfterFirstBytes(first)
    try:
        start = time.monotonic()
        with pytest.raises(errors.ConnectionError) as raised:
            core.qvDAQServer(peer.host, peer.port, 6)
        took = time.monotonic() - start
    finally:
        peer.stop()
    assert raised.value.code == 0x800C
    text = str(raised.value)
    assert f"Something other than a data server answered on 127.0.0.1:{peer.port}: it sent '" in text, text
    assert "which begins no greeting. Check the host and the port." in text, text
    # No other protocol is tried: it would connect again and wait out its own time.
    assert len(peer.accepted) == 1
    assert took < AT_ONCE_SECONDS


def restarted(port):
    """An emulator on the port of one that was stopped."""
    return EmulatorProcess("default", ("--port", str(port)))


def lose_server(daq, running):
    running.stop()
    # The next call finds the connection gone, a module finds nobody to connect to, and so does
    # a connect: each a connection error.
    with pytest.raises(errors.ConnectionError) as lost:
        daq.getDouble("/dev1234/oscs/0/freq")
    with pytest.raises(errors.ConnectionError) as unmade:
        daq.dataAcquisitionModule()
    with pytest.raises(errors.ConnectionError) as unconnected:
        daq.connect()
    assert lost.value.code == unmade.value.code == unconnected.value.code == 0x800C
    assert "Could not connect" in str(unmade.value) and "Could not connect" in str(unconnected.value)
    return restarted(running.port)


def interrupt_connect(daq, running):
    running.control("mute")
    daq.disconnect()
    known = max(running.control("clients")["numbers"], default=0)

    def interrupt_once_connected():
        # The muted server greets nobody: the connect waits for its greeting until Ctrl-C, which
        # comes once the server holds the new connection (numbered after those it had), however
        # late a loaded machine runs either thread. The bound only catches a connect that never
        # reached the server.
        deadline = time.monotonic() + 60
        while max(running.control("clients")["numbers"], default=0) <= known and time.monotonic() < deadline:
            time.sleep(0.02)
        os.kill(os.getpid(), signal.SIGINT)

    # The Ctrl-C reaches this process as KeyboardInterrupt however the test run was started (a
    # job in the background of a shell ignores SIGINT).
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    sender = threading.Thread(target=interrupt_once_connected)
    sender.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            daq.connect()
    finally:
        sender.join()
        signal.signal(signal.SIGINT, previous)
    running.control("mute", on=False)
    return running


@pytest.mark.parametrize("fail", [lose_server, interrupt_connect], ids=["server restarted", "Ctrl-C"])
def test_a_failed_connect_leaves_an_object_that_connects_again(fail):
    running = EmulatorProcess()
    try:
        daq = core.qvDAQServer(running.host, running.port, 6)
        running = fail(daq, running)
        start = time.monotonic()
        daq.connect()
        took = time.monotonic() - start
        daq.setDouble("/dev1234/oscs/0/freq", 2.5e5)
        assert daq.getDouble("/dev1234/oscs/0/freq") == 2.5e5
        assert took < AT_ONCE_SECONDS
        daq.disconnect()
    finally:
        running.stop()


@pytest.mark.parametrize("level, raised", [
    (2**32 + 1, errors.InvalidArgumentError),
    (2**31 + 6, errors.InvalidArgumentError),
    (-1, errors.InvalidArgumentError),
    (8, errors.InvalidArgumentError),
    (2**64 + 6, OverflowError),
])
def test_a_level_that_is_no_api_level_is_refused_before_connecting(emulator, level, raised):
    with pytest.raises(raised) as refused:
        core.qvDAQServer(emulator.host, emulator.port, level)
    assert isinstance(refused.value, ValueError | OverflowError)
    if raised is errors.InvalidArgumentError:
        assert refused.value.code == 0x801F
        assert "API level" in str(refused.value)
    # Not narrowed to a level: the server never heard of the client.
    assert emulator.control("hello_replies")["replies"] == []


ORDER = "/dev1234/demods/0/order"

# Every kind of call that needs the server, and a module's.
CALLS_AFTER_A_FAILED_CONNECT = [
    ("getInt", lambda daq: daq.getInt(ORDER)),
    ("getDouble", lambda daq: daq.getDouble("/dev1234/oscs/0/freq")),
    ("setInt", lambda daq: daq.setInt(ORDER, 3)),
    ("poll", lambda daq: daq.poll(0.01, 10, 0, True)),
    ("pollEvent", lambda daq: daq.pollEvent(10)),
    ("subscribe", lambda daq: daq.subscribe("/dev1234/demods/0/sample")),
    ("listNodes", lambda daq: daq.listNodes("/dev1234")),
    ("get", lambda daq: daq.get(ORDER, True)),
    ("sync", lambda daq: daq.sync()),
    ("module", lambda daq: daq.dataAcquisitionModule()),
]


def disconnected_then_stopped(daq, running):
    daq.disconnect()
    running.stop()


def lost_then_stopped(daq, running):
    running.stop()


@pytest.mark.parametrize("before", [disconnected_then_stopped, lost_then_stopped], ids=["after a disconnect", "after a loss"])
def test_every_call_after_a_refused_connect_says_that_the_connect_failed(before):
    running = EmulatorProcess()
    try:
        daq = core.qvDAQServer(running.host, running.port, 6)
        before(daq, running)
        with pytest.raises(errors.ConnectionError):
            daq.connect()
        for name, call in CALLS_AFTER_A_FAILED_CONNECT:
            with pytest.raises(errors.ConnectionError) as raised:
                call(daq)
            text = str(raised.value)
            assert raised.value.code == 0x800C, name
            assert "The last connect failed, so the session is not connected: Could not connect" in text, (name, text)
            assert text.endswith("Connect again once the data server runs."), (name, text)
            assert "disconnect()" not in text, (name, text)
        # Then the object connects once the server runs.
        running = restarted(running.port)
        daq.connect()
        assert daq.getInt(ORDER) == 4
    finally:
        running.stop()


def test_a_connect_right_after_a_restart_connects_again(emulator):
    daq = core.qvDAQServer(emulator.host, emulator.port, 6)
    daq.subscribe("/dev1234/demods/0/sample")
    emulator.stop()
    running = restarted(emulator.port)
    try:
        # The restart's end of the stream is on the socket before any call meets it.
        daq.connect()
        assert daq.getInt(ORDER) == 4
        # The subscription went with the connection that ended.
        assert daq.poll(0.05, 10, 0, True) == {}
        daq.disconnect()
    finally:
        running.stop()


def test_a_reconnect_logs_that_the_subscriptions_of_the_ended_connection_are_gone(emulator, tmp_path):
    done = run_fresh_interpreter(
        """
        import sys
        import vornak.core as core
        from tests.emulator.process import EmulatorProcess

        host, port, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
        daq = core.qvDAQServer(host, port, 6)
        daq.setDebugLogpath(folder)
        daq.setDebugLevel(3)
        daq.subscribe("/dev1234/demods/0/sample")
        daq.disconnect()
        daq.connect()
        """,
        emulator.host, emulator.port, tmp_path)
    assert ("The subscriptions of the connection that ended are gone with it: subscribe again to receive "
            "their data.") in done.stderr, done.stderr
    assert done.stderr.count("subscriptions of the connection that ended") == 1, done.stderr


def test_a_host_name_without_an_address_is_a_connection_error():
    with pytest.raises(errors.ConnectionError) as raised:
        core.qvDAQServer("no-such-host.invalid", 8004, 6)
    assert raised.value.code == 0x800C
    assert "no-such-host.invalid" in str(raised.value)

