"""Connecting to peers that cannot serve a session: the failure comes at once, with its class,
code and a message that says why; only a peer that stays silent is waited for. The peers are the
data-server emulator, told what to answer instead."""

import time

import pytest

import vornak.core as core
from vornak.core import errors
from tests.emulator.process import EmulatorProcess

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
