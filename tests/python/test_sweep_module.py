"""The sweep module from Python: its parameters, the choice of the sweep by instrument family,
the corrections of its parameters and the subscriptions that mark the channels to record, on the
emulator's instruments of every family (dev1 KT5, dev2 VRX, dev3 WQT, dev4 CRNV, dev1234 KT5)."""

import json
import math
import time

import pytest

import vornak.core as core

NOT_SET = ("Device has not been set. The parameter 'device' must be set to a device ID in order for the sweeper "
           "module to work.")
PATHS = [
    "averaging/sample", "averaging/tc", "averaging/time", "awgcontrol", "bandwidth", "bandwidthcontrol",
    "bandwidthoverlap", "clearhistory", "device", "endless", "filtermode", "gridnode", "historylength", "loopcount",
    "maxbandwidth", "omegasuppression", "order", "phaseunwrap", "remainingtime", "samplecount", "save/csvlocale",
    "save/csvseparator", "save/directory", "save/fileformat", "save/filename", "save/save", "save/saveonread",
    "scan", "settling/inaccuracy", "settling/tc", "settling/time", "sincfilter", "start", "stop", "xmapping",
]


@pytest.fixture
def server(sweeper_emulator):
    server = core.qvDAQServer(sweeper_emulator.host, sweeper_emulator.port, 6)
    yield server
    server.disconnect()


@pytest.fixture
def sw(server):
    module = server.sweep()
    yield module
    module.clear()


def test_a_new_module_lists_its_35_parameters_in_path_order(sw):
    assert type(sw) is core.SweeperModule
    assert sw.listNodes("sweep", 1) == [f"sweep/{p}" for p in PATHS]
    listing = json.loads(sw.listNodesJSON("sweep/remainingtime"))
    assert listing["sweep/remainingtime"]["Properties"] == "Read"


def test_everything_but_listings_waits_for_a_device(sw):
    for call in (lambda: sw.set("start", 5.0), sw.execute, sw.read, lambda: sw.set("gridnode", "oscs/0/freq")):
        with pytest.raises(core.errors.CoreError) as raised:
            call()
        assert str(raised.value.args[0]) == NOT_SET or NOT_SET in str(raised.value)
        assert raised.value.code == 0x8000
    sw.set("gridnode", "/dev1/oscs/0/freq")
    assert sw.getString("device") == "dev1"


@pytest.mark.parametrize("devices, message", [
    ("dev1,dev3", "The sweep cannot sweep simultaneously a set of {KT5,WQT} devices."),
    ("dev4", "The sweep cannot sweep CRNV devices."),
    ("", "One or more device serials in device list '' is ill-formed"),
])
def test_refused_device_lists_leave_the_module_undecided(sw, devices, message):
    with pytest.raises(core.errors.CoreError, match=message.replace("{", r"\{").replace("}", r"\}")):
        sw.set("device", devices)
    with pytest.raises(core.errors.CoreError, match="Device has not been set"):
        sw.getDouble("start")
    sw.set("device", "dev1,,dev2")
    assert sw.getString("device") == "dev1,,dev2"


def test_a_change_of_family_kind_needs_a_new_module(sw):
    sw.set("device", "dev1")
    sw.set("device", "dev3")
    with pytest.raises(core.errors.CoreError,
                       match=r"The sweep does not support changing the set of device families from \{KT5\} to "
                             r"\{WQT\}\. A new sweep must be instantiated\."):
        sw.getString("device")


def test_clamps_and_corrections_read_back(sw):
    sw.set("device", "dev1")
    for name, value, expected in [("samplecount", 1, 2), ("samplecount", 200000, 100000), ("loopcount", 0, 1),
                                  ("settling/inaccuracy", 0.0, 1e-15), ("settling/inaccuracy", 0.5, 0.1)]:
        sw.set(name, value)
        assert sw.getDouble(name) == expected, name
    assert math.isnan(sw.getDouble("remainingtime"))
    with pytest.raises(core.errors.CoreError, match="read-only"):
        sw.set("remainingtime", 1.0)
    sw.set("start", -5.0)
    assert sw.getDouble("start") == 10.0
    sw.set("xmapping", 1)
    sw.set("bandwidth", 0.0)
    sw.set("stop", -5.0)
    assert (sw.getDouble("start"), sw.getDouble("stop")) == (0.0, 0.01)
    assert (sw.getInt("xmapping"), sw.getInt("bandwidthcontrol"), sw.getDouble("bandwidth")) == (0, 1, 10.0)


def test_grid_nodes_name_their_device_and_awg_trigger_grids_turn_awg_control_on(sw):
    sw.set("gridnode", "/dev1234/awgs/0/sweep/awgtrigs/2")
    assert sw.getString("device") == "dev1234"
    assert sw.getInt("awgcontrol") == 1
    sw.set("gridnode", "oscs/0/freq!")
    with pytest.raises(core.errors.CoreError) as raised:
        sw.getString("gridnode")
    assert raised.value.code == 0x4003


def test_subscriptions_mark_channels_and_extend_the_device_list(sw, sweeper_emulator):
    sw.subscribe("/dev1/demods/3/sample")
    assert sw.getString("device") == "dev1"
    assert {"/dev1/demods/3/sample", "/dev1/demods/3/order"} <= sweeper_emulator.subscriptions()
    sw.subscribe("/dev2/demods/0/sample")
    assert sw.getString("device") == "dev1,dev2"
    sw.unsubscribe("/dev1/demods/3/sample")
    assert not {"/dev1/demods/3/sample", "/dev1/demods/3/order"} & sweeper_emulator.subscriptions()


def test_a_finished_module_without_recordings_reads_nothing(sw):
    sw.set("device", "dev1")
    assert sw.finished()
    assert sw.progress() == 0.0
    assert "/dev1/demods/0/sample" not in sw.read(True)


def sets_of(emulator, path, message_type, fmt):
    import struct
    return [struct.unpack(fmt, bytes.fromhex(entry["payload"])[:struct.calcsize(fmt)])[0]
            for entry in emulator.log() if entry["path"] == path and entry["type"] == message_type]


def test_a_fast_sweep_records_the_averages_of_the_samples_after_settling(sw, sweeper_emulator):
    import numpy as np

    from tests.emulator import lockin

    sample = "/dev2/demods/0/sample"
    sw.set("device", "dev2")
    sw.subscribe(sample)
    for name, value in [("gridnode", "oscs/0/freq"), ("start", 1e3), ("stop", 5e3), ("samplecount", 5),
                        ("bandwidthcontrol", 1), ("bandwidth", 100.0), ("order", 4)]:
        sw.set(name, value)
    sweeper_emulator.control("clear_log")
    sw.execute()
    deadline = time.monotonic() + 30
    while not sw.finished():
        assert time.monotonic() < deadline, "the sweep did not finish"
        time.sleep(0.05)
    assert sw.progress() == 1.0
    # SET_INTEGER 7, SET_DOUBLE 8: the order once, one time constant for the fixed bandwidth and
    # the grid values in order.
    assert sets_of(sweeper_emulator, "/dev2/demods/0/order", 7, "<q") == [4]
    assert len(sets_of(sweeper_emulator, "/dev2/demods/0/timeconstant", 8, "<d")) == 1
    assert sets_of(sweeper_emulator, "/dev2/oscs/0/freq", 8, "<d") == [1e3, 2e3, 3e3, 4e3, 5e3]

    wave = sw.read(True)[sample][0][0]
    grid = np.array([1e3, 2e3, 3e3, 4e3, 5e3])
    np.testing.assert_array_equal(wave["grid"], grid)
    history = sweeper_emulator.control("daq_generator")["history"]["/dev2/oscs/0/freq"]
    step = 4096  # ticks between two samples at 4096 Sa/s on the 2^-24 s clock
    for i, g in enumerate(grid):
        change = max(tick for tick, value in history if value == g)
        switch = -(-change // step) * step
        assert wave["settimestamp"][i] == switch
        assert wave["nexttimestamp"][i] == switch + math.ceil(wave["settling"][i] / lockin.TIMEBASE)
        count = max(1, int(0.001 * 4096), int(5 * wave["tc"][i] * 4096 + 0.5))
        assert wave["count"][i] == count
        x, _ = lockin.demod_xy(np.full(count, g))
        assert wave["x"][i] == pytest.approx(np.mean(x), rel=1e-15)
        assert wave["xstddev"][i] == pytest.approx(np.std(x, ddof=1), abs=1e-18)
