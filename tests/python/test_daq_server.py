"""qvDAQServer against the data-server emulator: connection, typed node access and errors."""

import json
import os
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import vornak.core as core
from vornak.core import errors
from tests.emulator import wire

ORDER = "/dev1234/demods/0/order"


def test_construction_without_level_warns_once_and_connects_at_level_6(emulator):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        daq = core.qvDAQServer(emulator.host, emulator.port)
    assert [w.category for w in caught] == [DeprecationWarning]
    assert "without specifying the api level" in str(caught[0].message)
    # It sends the user to what the package itself documents, not to an address.
    assert str(caught[0].message).endswith("please refer to help(vornak.core.qvDAQServer); new programs use level 6.")
    assert "api_level: The generation of the interface that the program expects: 0, 1, 4, 5 or 6." in \
        core.qvDAQServer.__doc__
    assert daq.api_level == daq.getConnectionAPILevel() == 6
    assert (daq.host, daq.port) == (emulator.host, emulator.port)
    daq.disconnect()


def test_construction_with_level_6_does_not_warn(emulator):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        daq = core.qvDAQServer(emulator.host, emulator.port, 6)
    assert daq.api_level == 6
    daq.disconnect()


def test_construction_warning_turned_into_error_stops_before_connecting(emulator):
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            core.qvDAQServer(emulator.host, emulator.port)
    assert emulator.control("hello_replies")["replies"] == []


def test_refused_connection_raises_an_error_class():
    with socket_bound_but_not_listening() as port:
        with pytest.raises(errors.CoreError) as raised:
            core.qvDAQServer("127.0.0.1", port, 6)
    assert getattr(errors, type(raised.value).__name__) is type(raised.value)


def test_a_host_without_an_address_is_named_as_such():
    with pytest.raises(errors.CoreError) as raised:
        core.qvDAQServer("no-such-host.invalid", 8004, 6)
    message = str(raised.value)
    assert "The host 'no-such-host.invalid' could not be resolved to an address" in message, message
    assert "asio" not in message and "/usr/include" not in message, message


class socket_bound_but_not_listening:
    def __enter__(self):
        import socket

        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        return self.sock.getsockname()[1]

    def __exit__(self, *exc):
        self.sock.close()


@pytest.mark.parametrize(
    "getter, path, expected",
    [
        ("getInt", ORDER, 4),
        ("getDouble", "/dev1234/demods/0/timeconstant", 0.0081),
        ("getComplex", "/dev1234/sigouts/0/amplitude", complex(0.5, -0.25)),
        ("getString", "/dev1234/features/devtype", "JNLI"),
        ("getStringUnicode", "/dev1234/features/serial", "dev1234"),
        ("getByte", "/dev1234/features/serial", "dev1234"),
    ],
)
def test_typed_getters_return_the_server_value(daq, getter, path, expected):
    value = getattr(daq, getter)(path)
    assert type(value) is type(expected)
    assert value == expected


@pytest.mark.parametrize("getter", ["getInt", "getDouble"])
@pytest.mark.parametrize("path, says", [
    ("/dev1234/demods/0/sample", "streams samples: subscribe to it and poll it."),
    ("/dev1234/dios/0/input", "streams samples: subscribe to it and poll it."),
    ("/dev1234/features/serial", "holds a text or bytes: get it as a string."),
    ("/dev1234/sigouts/0/amplitude", "holds a complex number: get it as complex."),
])
def test_a_number_get_of_another_kind_of_node_names_the_node_and_how_to_read_it(daq, getter, path, says):
    with pytest.raises(errors.CoreError) as raised:
        getattr(daq, getter)(path)
    assert str(raised.value) == f"Illegal data type during processing of get command data. The node {path} {says}"
    assert daq.getInt(ORDER) == 4


def test_get_sample_gives_one_element_arrays_of_the_field_types(daq):
    sample = daq.getSample("/dev1234/demods/0/sample")
    assert list(sample) == ["timestamp", "x", "y", "frequency", "phase", "dio", "trigger", "auxin0", "auxin1"]
    dtypes = {"timestamp": np.uint64, "dio": np.uint32, "trigger": np.uint32}
    for key, array in sample.items():
        assert array.shape == (1,)
        assert array.dtype == dtypes.get(key, np.float64)
    assert (sample["timestamp"][0], sample["x"][0], sample["y"][0], sample["dio"][0]) == (1000, 0.1, -0.2, 3)


def test_dio_and_auxin_samples(daq):
    dio = daq.getDIO("/dev1234/dios/0/input")
    assert list(dio) == ["timestamp", "dio"] and dio["dio"].dtype == np.uint32 and dio["dio"][0] == 0x5A
    aux = daq.getAuxInSample("/dev1234/auxins/0/sample")
    assert list(aux) == ["timestamp", "ch0", "ch1"]
    assert (aux["ch0"][0], aux["ch1"][0]) == (0.25, -0.75)


@pytest.mark.parametrize(
    "setter, path, value, stored",
    [
        ("setInt", ORDER, 7, 7),
        ("setDouble", "/dev1234/demods/0/rate", 837.0, 837.0),
        ("setComplex", "/dev1234/sigouts/0/amplitude", complex(1, 2), {"real": 1.0, "imag": 2.0}),
        ("setString", "/dev1234/features/devtype", "KT5LI", "KT5LI"),
        ("setString", "/dev1234/features/devtype", b"raw", "raw"),
        ("setByte", "/dev1234/features/devtype", "abc", "abc"),
    ],
)
def test_setters_reach_the_server(daq, emulator, setter, path, value, stored):
    getattr(daq, setter)(path, value)
    daq.sync()
    node = emulator.control("node", path=path)
    assert node["value"] in (stored, {"hex": stored.encode().hex()} if isinstance(stored, str) else stored)


def test_sync_setters_return_the_value_the_device_reports(daq, emulator):
    emulator.control("coerce", path="/dev1234/demods/0/rate", value=1000.0)
    assert daq.syncSetDouble("/dev1234/demods/0/rate", 837.0) == 1000.0
    assert daq.syncSetInt(ORDER, 3) == 3


@pytest.mark.parametrize(
    "code, cls, builtin",
    [
        (0x4003, errors.NotFoundError, RuntimeError),
        (0x4005, errors.InvalidKeywordError, RuntimeError),
        (0x800C, errors.ConnectionError, ConnectionError),
        (0x800D, errors.TimeoutError, TimeoutError),
        (0x8013, errors.ReadOnlyError, RuntimeError),
        (0x8014, errors.DeviceNotFoundError, RuntimeError),
        (0x8015, errors.DeviceInUseError, RuntimeError),
        (0x8016, errors.DeviceInterfaceError, RuntimeError),
        (0x8017, errors.TimeoutError, TimeoutError),
        (0x801B, errors.DeviceNotFoundError, RuntimeError),
        (0x801C, errors.InvalidArgumentError, RuntimeError),
        (0x801D, errors.ConnectionError, ConnectionError),
        (0x801F, errors.InvalidArgumentError, RuntimeError),
        (0x8020, errors.WriteOnlyError, RuntimeError),
        (0x8021, errors.SampleLossError, EOFError),
        (0x800E, errors.CoreError, RuntimeError),
        (0x8018, errors.CoreError, RuntimeError),
        (0x9001, errors.CoreError, RuntimeError),
    ],
)
def test_server_refusals_arrive_as_error_classes_with_their_code(daq, emulator, code, cls, builtin):
    emulator.control("fault", type=wire.GET, action="error", code=code, message="refused")
    with pytest.raises(builtin) as raised:
        daq.getInt(ORDER)
    assert type(raised.value) is cls
    assert raised.value.code == code
    assert raised.value.args[1] == code


@pytest.mark.parametrize("message", ["refused", None], ids=["with a message", "code only"])
def test_a_server_error_without_a_code_is_a_general_error_that_says_so(daq, emulator, message):
    emulator.control("fault", type=wire.GET, action="error", code=0, message=message)
    with pytest.raises(errors.CoreError) as raised:
        daq.getInt(ORDER)
    assert type(raised.value) is errors.CoreError
    assert raised.value.code == 0x8000
    text = str(raised.value)
    assert "without a code (it gave none)" in text and "Success" not in text, text
    if message:
        assert message in text


def test_version_and_revision_describe_the_library(daq):
    assert daq.version().count(".") == 1
    assert isinstance(daq.revision(), int) and daq.revision() > 0


def test_disconnect_then_connect_reconnects(daq):
    daq.disconnect()
    daq.connect()
    assert daq.getInt(ORDER) == 4


def test_debug_property_round_trips(daq):
    assert daq._debug is False
    daq._debug = True
    assert daq._debug is True


def test_get_returns_node_values_flat_and_nested(daq):
    flat = daq.get(ORDER, True)
    assert type(flat).__name__ == "OrderedDict"
    assert list(flat) == [ORDER]
    np.testing.assert_array_equal(flat[ORDER], [4])
    nested = daq.get(ORDER, flat=False)
    np.testing.assert_array_equal(nested["dev1234"]["demods"]["0"]["order"], [4])


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1,), {}, "first optional positional argument of get() must be boolean"),
        ((True, 0, 5), {}, "get() takes from 1 to 2 optional positional arguments but more were given"),
        ((), {"colour": True}, "got an unexpected flag 'colour'"),
    ],
)
def test_get_refuses_bad_arguments(daq, args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        daq.get(ORDER, *args, **kwargs)
    assert str(raised.value) == message


def test_get_with_default_flags_accepts_every_piece_that_has_nodes(daq):
    paths = f"{ORDER},/dev1234/demods/0/rate"
    assert list(daq.get(paths, True)) == [ORDER, "/dev1234/demods/0/rate"]
    assert list(daq.get(paths, True, 8)) == [ORDER, "/dev1234/demods/0/rate"]


def test_get_with_default_flags_names_the_first_piece_without_nodes(daq):
    # The demodulator sample exists but is no setting, so the default flags leave it empty.
    paths = f"{ORDER},/dev1234/demods/0/sample"
    with pytest.raises(TypeError) as raised:
        daq.get(paths)
    assert str(raised.value) == ("get() failed to return any node for path '/dev1234/demods/0/sample' "
                                 "with default flags (settingsonly=True).")
    with pytest.raises(TypeError):
        daq.get(paths, flat=True)
    for explicit in ({"settingsonly": True}, {"excludevectors": False}):
        assert list(daq.get(paths, True, **explicit)) == [ORDER]
    assert list(daq.get(paths, True, 8)) == [ORDER]


def test_get_list_warns_and_returns_path_value_pairs(daq):
    with pytest.warns(DeprecationWarning, match=r"getList\(\.\.\.\) is deprecated in favor of get\(\.\.\.\)"):
        pairs = daq.getList(ORDER)
    assert [path for path, _ in pairs] == [ORDER]
    np.testing.assert_array_equal(pairs[0][1], [4])


def test_device_requests_carry_their_texts(daq, emulator):
    emulator.control("clear_log")
    daq.connectDevice("dev1234", "1GbE")
    daq.connectDevice("dev1234", "1GbE", "x=1")
    daq.disconnectDevice("dev1234")
    daq.update()
    sent = [(e["type"], bytes.fromhex(e["body"])) for e in emulator.log()]
    connect = wire.counted("DEV1234") + wire.counted("1GbE")
    assert sent == [(wire.CONNECT_DEVICE, connect + wire.counted("")),
                    (wire.CONNECT_DEVICE, connect + wire.counted("x=1")),
                    (wire.DISCONNECT_DEVICE, wire.counted("DEV1234")),
                    (wire.UPDATE_DEVICES, b"")]


def test_help_prints_the_node_description_and_returns_none(daq, capsys):
    assert daq.help(ORDER) is None
    printed = capsys.readouterr().out
    assert printed.startswith(f"\n{ORDER}\nEmulated node of value type 2.\n")
    assert "Properties: Read, Write, Setting\nType: 2\nUnit: None\n" in printed


def test_help_of_a_listing_nested_beyond_reason_fails_cleanly(daq, emulator):
    emulator.control("listing_json", depth=100000)
    with pytest.raises(RuntimeError, match="nested more than 64 levels deep"):
        daq.help(ORDER)
    emulator.control("listing_json", text=None)
    assert daq.help(ORDER) is None


def test_help_wraps_an_option_key_wider_than_the_help_width(emulator):
    # Its wrapping once inserted indents for ever; a fresh process keeps a relapse from hanging
    # the test run.
    key = "steep_" * 16
    listing = json.dumps({ORDER: {
        "Node": ORDER.upper(), "Description": "Filter order of the demodulator, from the first to the eighth.",
        "Properties": "Read, Write, Setting", "Type": "Integer (enumerated)", "Unit": "None",
        "Options": {"1": "First order.", key: "Second order: a key this long pushes its words past the width, "
                                              "and each continuation line starts past the key."}}})
    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
    emulator.control("listing_json", text=listing)
    code = textwrap.dedent("""
        import sys
        import vornak.core as core
        server = core.qvDAQServer(sys.argv[1], int(sys.argv[2]), 6)
        server.help(sys.argv[3])
        server.disconnect()
        """)
    done = subprocess.run([sys.executable, "-c", code, emulator.host, str(emulator.port), ORDER],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    # Every break replaced one blank by a line end and the indent past the key.
    indent = " " * (len(key) + 4)
    option = done.stdout.split("  1: First order.\n", 1)[1]
    assert option.replace("\n" + indent, " ").rstrip("\n") == (
        f"  {key}: Second order: a key this long pushes its words past the width, and each continuation line "
        "starts past the key.")


def test_a_node_props_xml_that_is_no_regular_file_does_not_block_the_first_connect(emulator, tmp_path):
    os.mkfifo(tmp_path / "node_props.xml")
    code = textwrap.dedent("""
        import sys
        import vornak.core as core
        server = core.qvDAQServer(sys.argv[1], int(sys.argv[2]), 6)
        server.help("/dev1234/demods/0/order")
        server.disconnect()
        """)
    done = subprocess.run([sys.executable, "-c", code, emulator.host, str(emulator.port)], cwd=tmp_path,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "Emulated node of value type 2." in done.stdout


def test_a_refused_get_names_the_servers_reason_for_each_path(emulator):
    daq = core.qvDAQServer(emulator.host, emulator.port, 6)
    with pytest.raises(errors.CoreError) as raised:
        daq.get("/dev9999/nothing,/dev1234/demods/0/order,/dev9999/else")
    assert str(raised.value) == (
        "Getting one or more nodes from the data server failed. Refer to the log file for details. The data "
        "server refused '/dev9999/nothing': Value or node not found (0x4003), '/dev9999/else': Value or node "
        "not found (0x4003).")
    daq.disconnect()
