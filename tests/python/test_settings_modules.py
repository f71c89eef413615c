"""The deviceSettings and quantumAnalyzerModule module objects from Python against the
emulator's settings scenario: settings files that ElementTree reads, loads into a twin
instrument, failures as errortext and throwonerror ask, and the quantum-analyser history with
its complex transformation."""

import csv
import io
import re
import time
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import vornak.core as core
from tests.python.conftest import scenario_fixture
from tests.python.fresh_interpreter import run_fresh_interpreter
from tests.python.module_holdings import saved_texts

SET_REQUESTS = {7, 8, 19, 20, 48}
SET_VECTOR_REQUEST = 31
SYNC_REQUEST = 26
CURRENT_VALUE_REQUEST = 30

COMPLEX_RESULT = "/dev3001/qas/0/result/data/0/wave"
REAL_RESULT = "/dev3001/qas/0/result/data/1/wave"

# Only ends a hang: a loaded machine stretches every wait.
HANG = 60.0


settings_emulator = scenario_fixture("settings")


@pytest.fixture
def server(settings_emulator):
    server = core.qvDAQServer(settings_emulator.host, settings_emulator.port, 6)
    yield server
    server.disconnect()


@pytest.fixture
def ds(server, tmp_path):
    module = server.deviceSettings()
    module.set("path", str(tmp_path))
    yield module
    module.clear()


def wait_finished(module, timeout=HANG):
    deadline = time.monotonic() + timeout
    while not module.finished():
        assert time.monotonic() < deadline, "the command did not finish"
        time.sleep(0.01)


def run(ds, command, device):
    ds.set("device", device)
    ds.set("command", command)
    ds.execute()
    wait_finished(ds)


def emulator_value(emulator, path):
    return emulator.control("node", path=path)["value"]


# ---- deviceSettings ------------------------------------------------------------------------


def test_save_writes_a_file_that_elementtree_reads_with_every_kind_of_setting(ds, tmp_path):
    run(ds, "save", "dev1")
    assert ds.getInt("finished") == 1
    assert ds.getString("errortext") == ""
    root = ET.parse(tmp_path / "settings.xml").getroot()
    assert root.tag == "settings" and root.get("format") == "6"
    head = root.find("head")
    assert len(head.find("version").text.split(".")) == 2
    assert all(part.isdigit() for part in head.find("version").text.split("."))
    assert head.find("revision").text.isdigit()
    assert abs(int(head.find("modified").text) - time.time()) < 600
    [device] = root.findall("deviceSettings")
    assert (device.get("deviceType"), device.get("deviceSerial")) == ("JNLI", "dev1")
    assert sorted(o.text for o in device.find("options").findall("option")) == ["IMPED", "PIDCTL"]
    nodes = device.find("nodes")
    rate = nodes.find("demods/ch0/rate").text
    assert rate == "%.17g" % 0.1 == "0.10000000000000001"
    doubles = nodes.find("vectors/ch5/data")
    assert (doubles.text, doubles.get("vectortype")) == ("0.1234567,2,0.3333333333333333", "double")
    amplitude = nodes.find("sigouts/ch0/amplitude")
    assert (amplitude.find("real").text, amplitude.find("imag").text) == ("1.5", "-2")
    assert amplitude.get("complextype") == "double"
    assert nodes.find("system/name").text == "nan"
    assert nodes.find("demods/ch0/big").text == str(2 ** 60 + 1)
    assert nodes.find("demods/ch0/sample") is None, "streamed samples are no settings"


def test_load_applies_a_saved_file_to_the_twin_instrument(ds, settings_emulator, tmp_path):
    run(ds, "save", "dev3001")
    file = tmp_path / "settings.xml"
    document = ET.parse(file)
    nodes = document.getroot().find("deviceSettings/nodes")
    nodes.find("demods/ch0/order").text = "2.9"
    nodes.find("demods/ch0/adcselect").text = "-2.9"
    nodes.find("vectors/ch1/data").text = "1,2,70000"
    document.write(file)

    settings_emulator.control("clear_log")
    run(ds, "load", "dev3002")
    assert ds.getString("errortext") == ""
    value = lambda path: emulator_value(settings_emulator, "/dev3002/" + path)  # noqa: E731
    assert (value("demods/0/order"), value("demods/0/adcselect")) == (2, -2)
    assert value("demods/0/big") == 2 ** 60 + 1, "integers beyond 2^53 arrive exact"
    assert value("demods/0/rate") == 0.1
    assert np.frombuffer(bytes.fromhex(value("vectors/1/data")["hex"]), "<u2").tolist() == [1, 2, 4464]
    assert value("sigouts/0/amplitude") == {"real": 1.5, "imag": -2.0}

    writes = []
    for entry in settings_emulator.log():
        path = entry["path"].lower()
        if entry["type"] == SYNC_REQUEST:
            writes.append("sync")
        elif entry["type"] in SET_REQUESTS or entry["type"] == SET_VECTOR_REQUEST:
            if not writes or writes[-1] != path:  # the frames of one vector set count once
                writes.append(path)
    first_sync = writes.index("sync")
    assert set(writes[:first_sync]) == {
        "/dev3002/sigouts/0/autorange", "/dev3002/sigouts/1/autorange", "/dev3002/extrefs/0/enable",
        "/dev3002/plls/0/enable", "/dev3002/pids/0/enable", "/dev3002/imps/0/enable"}
    main_pass = writes[first_sync + 1:]
    assert main_pass[-1] == "sync"
    assert main_pass.index("/dev3002/extrefs/0/demodselect") < main_pass.index("/dev3002/extrefs/0/enable")


def test_integers_and_vectors_arrive_exact_on_every_listing_route(ds, settings_emulator, tmp_path):
    run(ds, "save", "dev3001")
    file = tmp_path / "settings.xml"
    document = ET.parse(file)
    nodes = document.getroot().find("deviceSettings/nodes")
    nodes.find("demods/ch0/big").text = str(2 ** 62 + 3)
    document.write(file)
    value = lambda device, path: emulator_value(settings_emulator, f"/{device}/{path}")  # noqa: E731
    # dev3002 lists its nodes with their types; dev2, of the oldest family, types every node "Double".
    for device in ("dev3002", "dev2"):
        run(ds, "load", device)
        assert ds.getString("errortext") == ""
        assert value(device, "demods/0/big") == 2 ** 62 + 3, device
        for code in (3, 4, 5, 7, 8):
            assert value(device, f"vectors/{code}/data") == value("dev3001", f"vectors/{code}/data"), (device, code)

    # A file written with six significant digits still loads, each piece as the number it reads.
    nodes.find("vectors/ch5/data").text = "0.333333,2,1e-07"
    nodes.find("vectors/ch4/data").text = "0.333333"
    document.write(file)
    run(ds, "load", "dev3002")
    assert ds.getString("errortext") == ""
    loaded = lambda code, dtype: np.frombuffer(  # noqa: E731
        bytes.fromhex(value("dev3002", f"vectors/{code}/data")["hex"]), dtype).tolist()
    assert loaded(5, "<f8") == [0.333333, 2.0, 1e-07]
    assert loaded(4, "<f4") == [np.float32(0.333333)]


def test_read_hands_the_settings_over_once_as_a_node_tree(ds):
    run(ds, "read", "dev3001,")
    tree = ds.read(True)
    settings = {path: value for path, value in tree.items() if re.match(r"/dev\d+/", path)}
    assert settings["/dev3001/demods/0/rate"]["value"].tolist() == [0.1]
    assert settings["/dev3001/demods/0/big"]["value"].tolist() == [2 ** 60 + 1]
    assert settings["/dev3001/sigouts/0/amplitude"]["value"].tolist() == [1.5 - 2j]
    [vector] = settings["/dev3001/vectors/1/data"]
    assert vector["vector"].dtype == np.uint16 and vector["vector"].tolist() == [1, 2, 65535]
    assert all(path.startswith("/dev3001/") for path in settings), sorted(settings)
    assert "/dev3001/demods/0/sample" not in settings
    assert not [path for path in ds.read(True) if re.match(r"/dev\d+/", path)], "the settings are handed over once"


def test_a_missing_file_is_reported_as_throwonerror_asks(ds, tmp_path):
    ds.set("filename", "absent")
    missing = f"Settings file {tmp_path / 'absent.xml'} does not exist."
    for throw in (2, 0):
        ds.set("throwonerror", throw)
        run(ds, "load", "dev3001")
        assert ds.getInt("finished") == 1
        assert ds.getString("errortext") == missing
    ds.set("throwonerror", 1)
    # The failure reaches the caller at the next call after it happened, whichever that is.
    # The module reports itself finished as the failure unwinds its thread; the failure is handed
    # over an instant later, so the calls go on until it arrives.
    with pytest.raises(core.errors.CoreError, match="^Error during loading of settings: .*does not exist"):
        run(ds, "load", "dev3001")
        deadline = time.monotonic() + HANG
        while time.monotonic() < deadline:
            ds.getString("errortext")
            time.sleep(0.01)
    assert ds.getInt("finished") == 1
    assert ds.getString("errortext") == "Error during loading of settings."


def test_files_that_are_not_device_settings_are_left_as_they_are(ds, tmp_path):
    ds.set("throwonerror", 2)
    file = tmp_path / "settings.xml"
    cases = [
        (b'<?xml version="1.0"?>\n<ui><window>1</window></ui>\n',
         f"Settings file {file} is an old format file containing only ui settings."),
        (b"<settings><head>", "Error during saving of settings."),
    ]
    for content, failure in cases:
        file.write_bytes(content)
        run(ds, "save", "dev3001")
        assert ds.getString("errortext") == failure
        assert file.read_bytes() == content

    file.write_bytes(b'<settings><ui>keep</ui><deviceSettings deviceSerial="dev9"/></settings>')
    run(ds, "save", "dev3001")
    assert ds.getString("errortext") == ""
    root = ET.parse(file).getroot()
    assert root.find("ui").text == "keep"
    assert [d.get("deviceSerial") for d in root.findall("deviceSettings")] == ["dev3001"]


def test_parameters_refuse_bad_devices_and_clean_file_names(ds, tmp_path):
    ds.set("filename", "a/b:c")
    run(ds, "save", "dev3001")
    assert (tmp_path / "abc.xml").is_file()

    ds.set("device", "")
    with pytest.raises(core.errors.CoreError,
                       match=r"^Device has not been set\. The parameter /device must be set to a device ID in order "
                             r"for the device settings module to work\.$"):
        ds.execute()
    ds.set("device", "dev1;dev2")
    with pytest.raises(core.errors.CoreError,
                       match=r"^One or more device serials in device list 'dev1;dev2' is ill formed$"):
        ds.getString("device")
    # Empty pieces are no devices, also at the ends of the list.
    for devices in ("dev3001,", ",dev3001", " dev3001 , ,"):
        ds.set("device", devices)
        assert ds.getString("device") == devices

    (tmp_path / "abc.xml").unlink()
    run(ds, "Save", "dev3001")
    assert ds.getInt("finished") == 1
    assert not (tmp_path / "abc.xml").exists(), "a command in another case is no command"


def test_log_of_a_load_into_the_twin_a_missing_element_and_a_missing_file(settings_emulator, tmp_path):
    done = run_fresh_interpreter(
        """
        import pathlib, sys, time
        import xml.etree.ElementTree as ET
        import vornak.core as core

        server = core.qvDAQServer(sys.argv[1], int(sys.argv[2]), 6)
        folder = pathlib.Path(sys.argv[3])
        server.setDebugLogpath(str(folder / "log"))
        server.setDebugLevel(3)
        server.quantumAnalyzerModule().clear()

        ds = server.deviceSettings()
        ds.set("path", str(folder))

        def run(command, device):
            ds.set("device", device)
            ds.set("command", command)
            ds.execute()
            while not ds.finished():
                time.sleep(0.01)

        run("save", "dev3001")
        server.writeDebugLog(5, "== load")
        run("load", "dev3002")
        document = ET.parse(folder / "settings.xml")
        channel = document.getroot().find("deviceSettings/nodes/demods/ch0")
        channel.remove(channel.find("rate"))
        document.write(folder / "settings.xml")
        server.writeDebugLog(5, "== without rate")
        run("load", "dev3002")
        server.writeDebugLog(5, "== missing file")
        ds.set("filename", "absent")
        ds.set("throwonerror", 0)
        run("load", "dev3001")
        """,
        settings_emulator.host, settings_emulator.port, tmp_path)
    parts = re.split(r"^.*== (load|without rate|missing file)\n", done.stderr, flags=re.M)
    creation, sections = parts[0], dict(zip(parts[1::2], parts[2::2]))

    def lines(text, severity):
        found = [line.split(f"[{severity}] ", 1)[1] for line in text.splitlines() if f"[{severity}] " in line]
        # The session's own notes on the emulator's nodes that its property table does not know.
        return [line for line in found if not line.startswith("No entry for ")]

    assert f"New quantumAnalyzerModule: 127.0.0.1:{settings_emulator.port} / 6" in lines(creation, "status")
    differs = "Current device serial 'dev3002' differs from the one saved in the settings file: 'dev3001'"
    assert lines(sections["load"], "warning") == [differs], sections["load"]
    assert lines(sections["without rate"], "warning") == [differs, "Path 'demods.ch0.rate' not found in settings "
                                                                  "file."], sections["without rate"]
    missing = f"Settings file {tmp_path / 'absent.xml'} does not exist."
    assert missing in lines(sections["missing file"], "error"), sections["missing file"]


# ---- quantumAnalyzerModule -----------------------------------------------------------------


@pytest.fixture
def qa(server, settings_emulator, tmp_path):
    module = server.quantumAnalyzerModule()
    # Where the saves of `wait_until_held` go.
    module.set("save/directory", str(tmp_path / "held"))
    module.set("save/fileformat", 1)
    module.subscribe(COMPLEX_RESULT)
    module.subscribe(REAL_RESULT)
    module.execute()
    # The current values the module asks for first are its first results.
    wait_for_entries(module, COMPLEX_RESULT, 1)
    yield module
    module.clear()


def stream_complex(emulator, values, timestamp):
    flat = [part for z in values for part in (z.real, z.imag)]
    emulator.control("vector", path=COMPLEX_RESULT, values=flat, element_type=8, dtype="<f8", timestamp=timestamp)


def entries(result, path):
    """The history entries of a path in a flat read: each a list of vector dictionaries."""
    value = result.get(path, [])
    return [value] if isinstance(value, dict) else value


def wait_for_entries(module, path, count, timeout=HANG):
    """Reads until `count` entries have come and returns all that came."""
    got = []
    deadline = time.monotonic() + timeout
    while len(got) < count:
        assert time.monotonic() < deadline, f"{len(got)} entries of {path}"
        time.sleep(0.05)
        got += entries(module.read(True), path)
    return got


def wait_for_result(module, path, timestamp, timeout=HANG):
    """Reads until the entry of the result with the time stamp comes and returns it."""
    deadline = time.monotonic() + timeout
    while True:
        for entry in entries(module.read(True), path):
            if entry[-1]["timestamp"] == timestamp:
                return entry
        assert time.monotonic() < deadline, f"no result of {path} at {timestamp}"
        time.sleep(0.05)


def wait_until_held(module, path, timestamp):
    """Saves until the module holds a result of the path with the time stamp."""
    name = path.strip("/").replace("/", "_")
    deadline = time.monotonic() + HANG
    while True:
        stamps = {int(row["timestamp"]) for text in saved_texts(module, f"{name}_[0-9]*.csv")
                  for row in csv.DictReader(io.StringIO(text), delimiter=";")}
        if timestamp in stamps:
            return
        assert time.monotonic() < deadline, f"no save in time showed a result of {path} at {timestamp}"
        time.sleep(0.05)


def newest(entry):
    return complex(entry[-1]["vector"][0])


def finished(entry):
    return bool(entry[-1]["header"]["flags"][0] & 1)


def test_current_values_are_requested_once_per_subscribed_path(qa, settings_emulator):
    requests = [e["path"] for e in settings_emulator.log() if e["type"] == CURRENT_VALUE_REQUEST]
    assert sorted(requests) == sorted([COMPLEX_RESULT, REAL_RESULT])


def test_a_read_while_running_moves_finished_entries_and_copies_the_current_one(qa, settings_emulator):
    for k in (1, 2, 3):
        stream_complex(settings_emulator, [complex(k, 0)], 100 * k)
    wait_until_held(qa, COMPLEX_RESULT, 300)
    first = entries(qa.read(True), COMPLEX_RESULT)
    assert [newest(e) for e in first][-3:] == [1, 2, 3]
    assert [finished(e) for e in first][-3:] == [True, True, False]
    again = entries(qa.read(True), COMPLEX_RESULT)
    assert [newest(e) for e in again] == [3], "the module keeps the current entry"
    assert not finished(again[0])


def test_complex_results_are_shifted_rotated_and_scaled(qa, settings_emulator):
    cases = [("rotation", 90, 0, 1 + 0j, 1j), ("rotation", 90, 0, 1j, -1 + 0j), ("shifti", 1, 0, 0j, 1 + 0j),
             ("scalingq", 2, 1, 1 + 1j, 1 + 2j)]
    for k, (parameter, value, neutral, given, wanted) in enumerate(cases):
        qa.set(parameter, value)
        # The read of a parameter returns once the module thread applied the writes before it,
        # so the result sent next is taken with the new value.
        qa.getDouble(parameter)
        stream_complex(settings_emulator, [given], 1000 + 100 * k)
        got = newest(wait_for_result(qa, COMPLEX_RESULT, 1000 + 100 * k))
        assert abs(got - wanted) < 1e-12, (parameter, given, got)
        qa.set(parameter, neutral)
        qa.getDouble(parameter)


def test_a_changed_shift_appends_a_recomputed_copy_and_real_results_pass_unchanged(qa, settings_emulator):
    stream_complex(settings_emulator, [1 + 1j], 100)
    settings_emulator.control("vector", path=REAL_RESULT, values=[0.5, -1.5], element_type=5, timestamp=200)
    wait_until_held(qa, COMPLEX_RESULT, 100)
    wait_until_held(qa, REAL_RESULT, 200)
    # Reads keep the current entries and hand over only the finished ones, which are not looked at.
    before = len(entries(qa.read(True), COMPLEX_RESULT)[-1])
    qa.set("shifti", 1.0)
    deadline = time.monotonic() + HANG
    while True:
        result = qa.read(True)
        current = entries(result, COMPLEX_RESULT)[-1]
        if len(current) > before:
            break
        assert time.monotonic() < deadline, "no recomputed copy came"
        time.sleep(0.05)
    assert [complex(v["vector"][0]) for v in current[-2:]] == [1 + 1j, 2 + 1j]
    real = entries(result, REAL_RESULT)[-1][-1]["vector"]
    assert real.dtype == np.float64 and real.tolist() == [0.5, -1.5]


def test_the_history_keeps_historylength_entries_and_goes_whole_to_a_read_after_finish(qa, settings_emulator):
    qa.set("historylength", 3)
    for k in range(1, 16):
        stream_complex(settings_emulator, [complex(k, 0)], 100 * k)
    wait_until_held(qa, COMPLEX_RESULT, 1500)
    qa.finish()
    history = entries(qa.read(True), COMPLEX_RESULT)
    assert 1 <= len(history) <= 3
    assert newest(history[-1]) == 15
    assert entries(qa.read(True), COMPLEX_RESULT) == []


def test_a_module_read_never_carries_the_raw_vector_header(server, qa, settings_emulator):
    server._debug = True
    stream_complex(settings_emulator, [1 + 2j], 100)
    wait_until_held(qa, COMPLEX_RESULT, 100)
    for flat in (True, False):
        result = qa.read(flat)
        value = result[COMPLEX_RESULT] if flat else result["dev3001"]["qas"]["0"]["result"]["data"]["0"]["wave"]
        vectors = [v for entry in entries({"x": value}, "x") for v in entry]
        assert vectors
        for vector in vectors:
            assert "rawheader" not in vector and "rawheaderversion" not in vector, list(vector)
            assert vector["vector"].dtype == np.complex128
    # The same vector polled from the server carries it.
    server.subscribe(COMPLEX_RESULT)
    stream_complex(settings_emulator, [3 + 4j], 200)
    deadline = time.monotonic() + HANG
    while COMPLEX_RESULT not in (poll := server.poll(0.5, 100, 0, True)):
        assert time.monotonic() < deadline, "the server never handed the vector over"
    polled = poll[COMPLEX_RESULT]
    assert "rawheader" in (polled[-1] if isinstance(polled, list) else polled)
