"""qvDiscovery against a scripted discovery peer.

Discovery asks on every local address, and on network interfaces through the multicast group.
Every test that discovers therefore runs in a child process inside a network namespace of its
own, where loopback is the only interface: the requests reach the test's responder on
127.0.0.1 and nothing else.
"""
import json
import multiprocessing
import os
import shutil
import socket
import subprocess
import sys

import pytest

import vornak.core as core
from vornak.core import errors
from tests.python.own_network import bring_up_loopback, run_in_own_network

DISCOVERY_PORT = 8019  # the first of the ports that discovery asks on

PROPERTY_KEYS = [
    "timestamp", "deviceid", "devicetype", "serveraddress", "serverport", "apilevel",
    "serverversion", "minclientrev", "discoverable", "interfaces", "connected", "available",
    "owner", "status", "statusflags", "options", "firmwarerev", "minserverrev",
]


# ---------------------------------------------------------------------------------------------
# Child side: runs inside the namespace and reports what it observed as JSON.

class Responder:
    """Answers every discovery request that reaches 127.0.0.1 at `port` with `servers`, as
    data servers do, and records the requests with their source addresses. Runs in a process
    of its own: discovery holds the interpreter lock while it waits for answers."""

    def __init__(self, servers, port=DISCOVERY_PORT):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.control, child_end = multiprocessing.Pipe()
        self.process = multiprocessing.get_context("fork").Process(
            target=Responder.serve, args=(self.sock, servers, child_end), daemon=True)
        self.requests = None

    def __enter__(self):
        self.process.start()
        return self

    def __exit__(self, *exc):
        self.control.send("stop")
        self.requests = self.control.recv()
        self.process.join()
        self.sock.close()

    @staticmethod
    def serve(sock, servers, control):
        sock.settimeout(0.05)
        requests = []
        while not control.poll():
            try:
                data, source = sock.recvfrom(65536)
            except socket.timeout:
                continue
            request = json.loads(data)
            requests.append({"source": source[0], "request": request["request"]})
            answer = {"request": "qv-discovery-answer", "version": "3", "id": request["id"],
                      "devices": [], "servers": servers}
            sock.sendto(json.dumps(answer).encode(), source)
        control.send(requests)


def error_of(call):
    try:
        call()
    except errors.CoreError as e:
        return [type(e).__name__, str(e), e.code]
    return None


def typed(properties):
    return [[key, type(value).__name__, value] for key, value in properties.items()]


SERVERS = [
    {"uid": "s1", "type": "dataserver", "addresses": ["192.0.2.1"], "port": 8004,
     "serverVersion": "26.12.1", "minClientRev": 58000,
     "devices": [
         {"serial": "DEV1234", "type": "VRXLI", "interfaces": ["1GbE", "USB"],
          "connected": "1GbE", "connectedServerUid": "s1", "available": 1, "owner": "lab3",
          "status": "free", "statusFlags": 4294967295, "options": "PIDCTL\nMULTIF",
          "firmwareRev": 70000, "minServRev": 4294967295},
         {"serial": "dev2", "type": "KT5", "interfaces": ["USB"]},
         {"serial": "DEV10", "type": "VRXLI", "interfaces": []},
     ]},
    {"uid": "w", "type": "webserver", "addresses": ["192.0.2.1"], "port": 80,
     "devices": [{"serial": "DEV99", "type": "VRXLI", "interfaces": ["USB"]}]},
]


def observe_announcing_network():
    with Responder(SERVERS) as responder:
        listing = core.qvDiscovery()
        found = listing.findAll()
        by_find_all = listing.get("dev1234")
        finder = core.qvDiscovery()
        found_id = finder.find("dev1234")
        by_find = finder.get("DEV1234")
    return {
        "findAll": found,
        "get after findAll": typed(by_find_all),
        "find": found_id,
        "get after find": typed(by_find),
        "web server device": error_of(lambda: listing.get("DEV99")),
        "device another object found": error_of(lambda: finder.get("DEV2")),
        "requests": responder.requests,
    }


ADDRESSED = [
    {"uid": "s1", "type": "dataserver", "addresses": ["192.0.2.1"], "port": 8004,
     "devices": [
         {"serial": "DEV1", "type": "VRXLI", "interfaces": ["1GbE"], "address": "lab-scope.example"},
         {"serial": "DEV2", "type": "VRXLI", "interfaces": ["1GbE"], "address": "192.0.2.9:8004"},
         {"serial": "DEV3", "type": "VRXLI", "interfaces": ["1GbE"], "address": "lab scope"},
         {"serial": "DEV4", "type": "VRXLI", "interfaces": ["1GbE"], "address": "host\r\nX-Evil: 1"},
     ]},
]


def observe_addressed_network():
    with Responder(ADDRESSED):
        discovery = core.qvDiscovery()
        discovery.findAll()
        return {serial: discovery.get(serial)["serveraddress"] for serial in ("DEV1", "DEV2", "DEV3", "DEV4")}


def observe_silent_network():
    discovery = core.qvDiscovery()
    return {
        "findAll": discovery.findAll(),
        "find": discovery.find("dev1234"),
        "get": typed(discovery.get("dev1234")),
        "find host": discovery.find("labpc:8005"),
        "find nothing": error_of(lambda: discovery.find("")),
    }


# ---------------------------------------------------------------------------------------------
# Test side.

def observe_in_own_network(observe):
    child = run_in_own_network([sys.executable, __file__, observe.__name__], timeout=120)
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout)


@pytest.fixture(scope="module")
def announcing():
    return observe_in_own_network(observe_announcing_network)


@pytest.fixture(scope="module")
def silent():
    return observe_in_own_network(observe_silent_network)


def test_a_device_address_from_an_answer_is_used_only_when_plain():
    # Anything but a plain address or host name gives way to the address the answer came from.
    assert observe_in_own_network(observe_addressed_network) == {
        "DEV1": "lab-scope.example", "DEV2": "127.0.0.1", "DEV3": "127.0.0.1", "DEV4": "127.0.0.1"}


def test_find_all_lists_each_announced_data_server_device_once_in_natural_order(announcing):
    assert announcing["findAll"] == ["DEV2", "DEV10", "DEV1234"]


def test_discovery_asks_through_loopback_only(announcing):
    assert announcing["requests"]
    assert {r["source"] for r in announcing["requests"]} == {"127.0.0.1"}
    assert {r["request"] for r in announcing["requests"]} == {"qv-discovery-request"}


def test_get_gives_every_property_in_record_order_with_plain_python_types(announcing):
    assert announcing["get after findAll"] == [
        ["timestamp", "int", 0],
        ["deviceid", "str", "DEV1234"],
        ["devicetype", "str", "VRXLI"],
        ["serveraddress", "str", "127.0.0.1"],
        ["serverport", "int", 8004],
        ["apilevel", "int", 6],
        ["serverversion", "str", "26.12.1"],
        ["minclientrev", "int", 58000],
        ["discoverable", "bool", True],
        ["interfaces", "list", ["USB", "1GbE"]],
        ["connected", "str", "1GbE"],
        ["available", "bool", True],
        ["owner", "str", "lab3"],
        ["status", "str", "Available"],
        ["statusflags", "int", 4294967295],
        ["options", "list", ["PIDCTL", "MULTIF"]],
        ["firmwarerev", "int", 70000],
        ["minserverrev", "int", 4294967295],
    ]


def test_find_gives_the_device_id_and_records_the_same_properties(announcing):
    assert announcing["find"] == "DEV1234"
    assert announcing["get after find"] == announcing["get after findAll"]


def test_get_knows_only_devices_this_object_found(announcing):
    not_found = ["DeviceNotFoundError", "Device not found.", 0x801B]
    assert announcing["web server device"] == not_found
    assert announcing["device another object found"] == not_found


def test_without_answers_find_all_is_empty_and_find_keeps_what_the_address_says(silent):
    assert silent["findAll"] == []
    assert silent["find"] == "DEV1234"
    assert silent["find host"] == "LABPC"
    properties = dict((key, value) for key, _, value in silent["get"])
    assert [key for key, _, _ in silent["get"]] == PROPERTY_KEYS
    assert properties["discoverable"] is False
    assert properties["available"] is False
    assert properties["options"] == []
    assert properties["devicetype"] == ""
    assert (properties["serverport"], properties["apilevel"]) == (8005, 1)


def test_find_of_an_unrecognisable_address_raises_device_not_found(silent):
    assert silent["find nothing"] == [
        "DeviceNotFoundError", "No valid device serial string.", 0x801B]


# These tests discover nothing, so they need no namespace.

def test_get_before_any_discovery_raises_device_not_found():
    with pytest.raises(errors.DeviceNotFoundError) as raised:
        core.qvDiscovery().get("dev1234")
    assert raised.value.args == ("Device not found.", 0x801B)


def test_set_debug_level_starts_the_log_once():
    user = f"discoverytest{os.getpid()}"
    script = ("import vornak.core as core\n"
              "d = core.qvDiscovery()\n"
              "d.setDebugLevel(1)\n"
              "d.setDebugLevel(4)\n")
    try:
        child = subprocess.run([sys.executable, "-c", script], check=True, timeout=60,
                               capture_output=True, text=True, env={**os.environ, "USER": user})
    finally:
        shutil.rmtree(f"/tmp/qvPythonDiscoveryLog_{user}", ignore_errors=True)
    assert child.stdout.count(f"Will log to directory '/tmp/qvPythonDiscoveryLog_{user}'") == 1


def test_signatures_refuse_wrong_arguments():
    discovery = core.qvDiscovery()
    with pytest.raises(TypeError):
        core.qvDiscovery("dev1234")
    with pytest.raises(TypeError):
        discovery.setDebugLevel("4")
    with pytest.raises(TypeError):
        discovery.get()


def test_docstrings_begin_with_their_summaries():
    cls = core.qvDiscovery
    assert cls.__doc__ == "Class to find devices and get their connectivity properties."
    summaries = {
        "findAll": "Return a list of all discoverable devices.",
        "find": "Return the device id for a given device address.",
        "get": "Return the device properties for a given device id.",
        "setDebugLevel": "Set debug level.",
    }
    for name, summary in summaries.items():
        # The binding library puts the signature line and a blank line in front.
        assert getattr(cls, name).__doc__.split("\n")[2] == summary, name


if __name__ == "__main__":
    bring_up_loopback()
    print(json.dumps(globals()[sys.argv[1]]()))
