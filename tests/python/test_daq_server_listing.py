"""Node listings of qvDAQServer: positional and keyword flags as they reach the server."""

import json
import struct

import pytest

import vornak.core as core
from tests.emulator import wire

DEMOD = "/dev1234/demods/0"


def sent_flags(emulator, msg_type):
    entries = [e for e in emulator.log() if e["type"] == msg_type]
    return struct.unpack("<I", bytes.fromhex(entries[-1]["payload"])[:4])[0]


@pytest.mark.parametrize(
    "args, kwargs, flags",
    [
        ((), {}, 2),
        ((0,), {}, 0),
        ((), {"absolute": False}, 0),
        ((), {"recursive": True}, 3),
        ((7,), {"all": True}, 0),
        ((), {"all": True, "recursive": True}, 1),
        ((), {"recursive": True, "all": True}, 1),
        ((), {"leafsonly": True}, 6),
        ((), {"leavesonly": 1}, 6),
        ((), {"basechannel": True}, 0x42),
        ((), {"basechannelonly": True, "excludevectors": True}, 0x1000042),
        ((core.qvListEnum.recursive | core.qvListEnum.settingsonly,), {"settingsonly": None}, 1),
    ],
)
def test_list_nodes_flags_reach_the_server(daq, emulator, args, kwargs, flags):
    daq.listNodes(DEMOD, *args, **kwargs)
    assert sent_flags(emulator, wire.LIST_NODES) == flags


def test_list_nodes_returns_the_server_paths(daq):
    assert daq.listNodes(DEMOD, recursive=True) == [
        f"{DEMOD}/{leaf}" for leaf in ("enable", "order", "rate", "sample", "timeconstant")]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda d: d.listNodes(DEMOD, 0, 1), "listNodes() takes 1 optional positional argument but more were given"),
        (lambda d: d.listNodes(DEMOD, colour=True), "got an unexpected flag 'colour'"),
        (lambda d: d.listNodesJSON(DEMOD, recursive=True), "got an unexpected flag 'recursive'"),
        (lambda d: d.listNodesJSON(DEMOD, 0, 1),
         "listNodesJSON() takes 1 optional positional argument but more were given"),
    ],
)
def test_listing_refuses_bad_arguments_before_sending(daq, emulator, call, message):
    with pytest.raises(TypeError) as raised:
        call(daq)
    assert str(raised.value) == message
    assert not [e for e in emulator.log() if e["type"] in (wire.LIST_NODES, wire.LIST_NODES_JSON)]


def test_list_nodes_json_passes_positional_flags_and_returns_the_text(daq, emulator):
    text = daq.listNodesJSON(DEMOD + "/order", 1, settingsonly=True)
    assert sent_flags(emulator, wire.LIST_NODES_JSON) == 9
    assert list(json.loads(text)) == [DEMOD + "/order"]


def test_list_enum_values_combine_as_integers():
    enum = core.qvListEnum
    assert enum.none == enum.all == 0
    assert enum.leafsonly == enum.leavesonly == 4
    assert enum.recursive | enum.absolute == 3
    assert int(enum.excludevectors) == 0x1000000
    assert not hasattr(core, "recursive")
