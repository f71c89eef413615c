"""The impedance module from Python against the emulator's impedance instruments: its parameters,
a compensation measured with the real internal sweeper on a modelled load, the blob it uploads
read back with a struct parser, and the user compensation files."""

import math
import time

import numpy as np
import pytest

import vornak.core as core
from tests.python.conftest import scenario_fixture
from tests.python.test_impedance_files import parse_blob

USER_BLOB = "/dev1/raw/impedance/calib/user/binarydata"


impedance_emulator = scenario_fixture("impedance")


@pytest.fixture
def imp(impedance_emulator):
    server = core.qvDAQServer(impedance_emulator.host, impedance_emulator.port, 6)
    module = server.impedanceModule()
    yield module
    module.clear()
    server.disconnect()


def wait_for(condition, timeout=120.0):
    """Generous: the real sweeper takes its time, more so on a loaded machine."""
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "condition not reached"
        time.sleep(0.05)


def vector_sets(emulator, path):
    return [bytes.fromhex(h) for h in emulator.control("imp_vectors")["vectors"].get(path, [])]


def modelled(kind, frequency, resistance=0.0):
    """The emulator's modelled loads: a short of 10 mOhm with 10 nH, an open of 10 pF, a resistor."""
    if kind == "short":
        return 0.01 + 2j * math.pi * frequency * 1e-8
    if kind == "open":
        return 1.0 / (2j * math.pi * frequency * 1e-11)
    return complex(resistance)


def test_the_factory_gives_an_impedance_module_with_its_defaults(imp):
    assert type(imp) is core.ImpedanceModule
    assert imp.getDouble("freq/start") == 0.0
    assert imp.getInt("freq/samplecount") == 201
    assert imp.getInt("validation") == 1
    imp.set("mode", 7)
    imp.set("highimpedanceload", 1)
    assert imp.getInt("expectedstatus") == 15
    imp.set("device", "dev2")
    assert (imp.getDouble("freq/start"), imp.getDouble("freq/stop")) == (1000.0, 1e8)
    with pytest.raises(core.errors.CoreError):
        imp.set("step", 5)


def test_an_sol_compensation_with_the_real_sweeper_reaches_the_instrument(imp, impedance_emulator):
    imp.set("device", "dev1")
    imp.set("freq/start", 1000.0)
    imp.set("freq/stop", 100000.0)
    imp.set("freq/samplecount", 5)
    imp.set("mode", 7)
    imp.execute()
    for step, (kind, resistance, status) in enumerate((("short", 0, 1), ("open", 0, 3), ("resistor", 1000.0, 7))):
        impedance_emulator.control("imp_load", kind=kind, r=resistance)
        assert imp.getInt("step") == step
        imp.set("calibrate", 1)
        wait_for(lambda: imp.getInt("calibrate") == 0)
        assert imp.getInt("status") == status, imp.getString("message")
    imp.set("comment", "bench 3")
    imp.set("todevice", 1)
    wait_for(lambda: imp.getInt("todevice") == 0)
    assert "Transfer to device succeeded." in imp.getString("message")

    sets = vector_sets(impedance_emulator, USER_BLOB)
    assert len(sets) == 1
    header, traces, _ = parse_blob(sets[0])
    assert header["mode"] == 7
    assert header["device"] == "dev1"
    assert header["comment"] == "bench 3"
    assert header["points"] == 5
    assert len(traces) == 3
    expected_grid = np.geomspace(1000.0, 100000.0, 5)
    for trace, current_range in zip(traces, (1e-2, 1e-4, 1e-6)):
        assert trace["currentRanges"] == [pytest.approx(current_range, rel=1e-6)]
        assert tuple(trace["loadRC"]) == (1000.0, 0.0)
        # The sweep lands on its grid; the lower ranges take the short and open of the 10 mA
        # range and measure their own load.
        np.testing.assert_allclose(trace["frequency"], expected_grid, rtol=1e-6)
        for name, kind in (("short", "short"), ("open", "open"), ("load", "resistor")):
            np.testing.assert_allclose(trace[name], [modelled(kind, f, 1000.0) for f in trace["frequency"]],
                                       rtol=1e-6, atol=1e-9)
    assert traces[1]["flags"] == 0x30
    # The instrument uses the compensation from now on.
    assert impedance_emulator.control("node", path="/dev1/imps/0/calib/user/enable")["value"] == 1


def test_files_are_saved_byte_for_byte_and_bad_ones_do_not_load(imp, impedance_emulator, tmp_path):
    data = bytes((i * 29 + 3) % 256 for i in range(257))
    impedance_emulator.control("imp_user_data", hex=data.hex(), frame_bytes=32, repeat=2)
    imp.set("device", "dev1")
    imp.set("path", str(tmp_path))
    imp.execute()
    imp.set("filename", "a:b")
    imp.set("save", 1)
    wait_for(lambda: imp.getInt("save") == 0)
    assert "Successfully saved user compensation as 'ab.cal'." in imp.getString("message")
    assert (tmp_path / "ab.cal").read_bytes() == data

    (tmp_path / "broken.cal").write_text("{ no json")
    imp.set("filename", "broken")
    imp.set("load", 1)
    wait_for(lambda: imp.getInt("load") == 0)
    assert ("Failed to load user compensation 'broken.cal'. \nPlease make sure you are using an original "
            "compensation file.") in imp.getString("message")
    assert vector_sets(impedance_emulator, USER_BLOB) == []
    # The module keeps working.
    imp.set("filename", "a:b")
    imp.set("save", 1)
    wait_for(lambda: imp.getInt("save") == 0)
    assert "Successfully saved" in imp.getString("message")
