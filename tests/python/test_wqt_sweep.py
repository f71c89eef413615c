"""The sweep module on lock-ins of the WQT and YTG families, from Python, against the emulated dev1
(WQTLI), dev2 (YTGLI) and dev3 (WQTQA2): one grid point written at a time, only settled
demodulator blocks counted, loops, reads and what the sweep refuses."""

import math
import re
import struct
import time

import numpy as np
import pytest

import vornak.core as core
from tests.emulator import wqt_lockin
from tests.python.conftest import scenario_fixture
from tests.python.fresh_interpreter import run_fresh_interpreter

SET_DOUBLE, GET_NODES = 8, 37
SAMPLE = "/dev1/demods/0/sample"
DEADLINE = 90.0  # seconds: generous, CI runs these beside a sanitized build on two cores


wqt_emulator = scenario_fixture("wqtsweeper")


@pytest.fixture
def server(wqt_emulator):
    server = core.qvDAQServer(wqt_emulator.host, wqt_emulator.port, 6)
    yield server
    server.disconnect()


@pytest.fixture
def sw(server):
    module = server.sweep()
    yield module
    module.clear()


def wait_until(condition, what, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while not condition():
        assert time.monotonic() < end, f"timed out waiting until {what}"
        time.sleep(0.02)


def configure(sw, device, points, **extra):
    sw.set("device", device)
    sw.subscribe(f"/{device}/demods/0/sample")
    settings = {"gridnode": "oscs/0/freq", "start": 1e3, "stop": float(points) * 1e3, "samplecount": points,
                "settling/time": 0.25, "bandwidthcontrol": 0}
    settings.update(extra)
    for name, value in settings.items():
        sw.set(name, value)


def sets_of(emulator, path):
    return [(struct.unpack("<d", bytes.fromhex(e["payload"])[:8])[0], e["time"])
            for e in emulator.log() if e["type"] == SET_DOUBLE and e["path"] == path]


def counted_blocks(blocks, sync_tick, settling_ticks, required_ticks):
    """The blocks the sweep must have counted for one point: at or after the device time read at
    the point, not the point's first block, starting at least the settling time after that first
    block, until they span the required time."""
    after_sync = sorted((b for b in blocks if b["first"] >= sync_tick), key=lambda b: b["first"])
    settled = after_sync[0]["first"] + settling_ticks
    counted = []
    for block in after_sync[1:]:
        if block["first"] < settled:
            continue
        counted.append(block)
        last = block["first"] + block["step"] * (len(block["x"]) - 1)
        if last - counted[0]["first"] >= required_ticks:
            return counted
    raise AssertionError("the served blocks never completed the point")


def test_a_wqtli_sweep_writes_one_point_at_a_time_and_averages_only_settled_blocks(sw, wqt_emulator):
    configure(sw, "dev1", 5)
    wqt_emulator.control("clear_log")
    sw.execute()
    wait_until(sw.finished, "the sweep finished")
    assert sw.progress() == 1.0

    grid = [1e3, 2e3, 3e3, 4e3, 5e3]
    sets = sets_of(wqt_emulator, "/dev1/oscs/0/freq")
    assert [value for value, _ in sets] == grid
    sync_reads = [e["time"] for e in wqt_emulator.log() if e["type"] == GET_NODES
                  and e["path"] == "/dev1/raw/stats/sync"]
    generator = wqt_emulator.control("daq_generator")
    syncs = [s for s in generator["syncs"] if s[0] == "/dev1/raw/stats/sync"]
    # One device-time read per point, each after the point's write and before the next one.
    assert len(sync_reads) == len(syncs) == 5
    for k in range(5):
        assert sets[k][1] < sync_reads[k]
        if k + 1 < 5:
            assert sync_reads[k] < sets[k + 1][1]

    waves = sw.read(True)[SAMPLE]
    assert len(waves) == 1 and len(waves[0]) == 1
    wave = waves[0][0]
    assert wave["sampleformat"] == 3
    np.testing.assert_array_equal(wave["grid"], grid)
    settling_ticks = math.ceil(0.25 / wqt_lockin.TIMEBASE)
    # Averaging over 5 time constants of the device's 1 ms.
    required_ticks = 0.005 / wqt_lockin.TIMEBASE
    blocks = [b for b in generator["served"] if b["path"] == SAMPLE]
    for k in range(5):
        point_blocks = [b for b in blocks if k + 1 == 5 or b["time"] < sets[k + 1][1]]
        counted = counted_blocks(point_blocks, syncs[k][1], settling_ticks, required_ticks)
        # The point completed with its last counted block, before the next point was written.
        if k + 1 < 5:
            assert counted[-1]["time"] < sets[k + 1][1]
        x = np.concatenate([np.asarray(b["x"], dtype=np.int64) for b in counted]) * wqt_lockin.SCALE
        y = np.concatenate([np.asarray(b["y"], dtype=np.int64) for b in counted]) * wqt_lockin.SCALE
        assert wave["count"][k] == len(x)
        assert wave["x"][k] == pytest.approx(np.mean(x), rel=1e-12)
        assert wave["y"][k] == pytest.approx(np.mean(y), rel=1e-12)
        assert wave["settimestamp"][k] == counted[0]["first"]
        assert wave["nexttimestamp"][k] == wave["settimestamp"][k] + 256
        assert wave["settling"][k] == 0.25
        assert wave["tc"][k] == 0.001
        # The model's x follows the oscillator: nothing of another point leaked in.
        assert abs(np.mean(x) - grid[k] * 1e-6) < 20e-9


def test_a_ytgli_sweep_records_demodulator_waves_without_centre_frequency(sw, wqt_emulator):
    configure(sw, "dev2", 2)
    sw.execute()
    wait_until(sw.finished, "the sweep finished")
    wave = sw.read(True)["/dev2/demods/0/sample"][0][0]
    assert wave["sampleformat"] == 4
    np.testing.assert_array_equal(wave["grid"], [1e3, 2e3])


def raises_soon(first, call, message):
    """Calls `first`, then `call` until the module reports its failure: a module thread's
    exception reaches the call that waits while the thread ends, or the next call after."""
    end = time.monotonic() + DEADLINE
    while True:
        try:
            first()
            first = call
        except core.errors.CoreError as error:
            assert message in str(error)
            return
        assert time.monotonic() < end, f"no call raised {message!r}"
        time.sleep(0.02)


def test_a_subscription_other_than_demodulator_samples_stops_the_sweep_when_it_starts(sw):
    configure(sw, "dev1", 2)
    sw.subscribe("/dev1/oscs/0/freq")
    raises_soon(sw.execute, sw.progress, "The WQTLI sweeper only supports demodulator data.")


TOO_WIDE = r"^The sweep range from start to stop is too wide to be divided into grid points\.$"
NOT_FINITE = r"^The sweep start value must be smaller than the stop value, and both must be finite\.$"
NEGATIVE = r"^An oscillator frequency cannot be negative: a sweep of oscs/0/freq must start and stop at 0 or above\.$"


@pytest.mark.parametrize("start, stop, refusal", [
    # A NaN never reaches the sweep: the parameter refuses it.
    (math.nan, 2e3, r"^Cannot set NaN to a Double module parameter for the node /start\.$"),
    (1e3, math.nan, r"^Cannot set NaN to a Double module parameter for the node /stop\.$"),
    # An infinity is refused as it is set, before the parameter's limits make it the largest double.
    (1e3, math.inf, NOT_FINITE),
    (-math.inf, 2e3, NOT_FINITE),
    (-math.inf, math.inf, NOT_FINITE),
    # The oscillators run at positive frequencies only.
    (-5000.0, -1000.0, NEGATIVE),
    # Negative, and a step between the points beyond the largest double: whichever is found first.
    (-1e308, 1e308, NEGATIVE + "|" + TOO_WIDE),
])
def test_bounds_that_give_no_grid_are_refused_and_never_reach_the_device(sw, wqt_emulator, start, stop, refusal):
    configure(sw, "dev1", 2)
    wqt_emulator.control("clear_log")
    with pytest.raises(core.errors.CoreError, match=refusal):
        sw.set("start", start)
        sw.set("stop", stop)
        sw.execute()
        wait_until(sw.finished, "the sweep finished")
    # Executing again runs either the grid in force or nothing; no point is ever a non-number.
    try:
        sw.execute()
        wait_until(sw.finished, "the sweep finished")
    except core.errors.CoreError as error:
        assert re.search(refusal, str(error))
    assert sw.finished()
    written = [value for value, _ in sets_of(wqt_emulator, "/dev1/oscs/0/freq")]
    assert all(math.isfinite(value) and 0 <= value <= 2e3 for value in written), written


def test_unsubscribing_one_of_two_demodulators_mid_sweep_leaves_the_sweep_to_the_other(sw):
    other = "/dev1/demods/1/sample"
    sw.subscribe(other)
    configure(sw, "dev1", 12, **{"settling/time": 0.1})
    sw.execute()
    wait_until(lambda: sw.progress() > 0, "the sweep made progress")
    sw.unsubscribe(other)
    # The next read hands over what the demodulator recorded until then, alone: no empty record
    # of a pass it takes no part in.
    [partial] = sw.read(True)[other]
    assert partial and len(partial[0]["grid"]) == 12
    # The module thread restarts the sweep on the demodulator that is left, and later calls find
    # nothing to raise.
    sw.getInt("samplecount")
    wait_until(sw.finished, "the sweep finished")
    np.testing.assert_array_equal(sw.read(True)[SAMPLE][-1][0]["grid"], np.arange(1, 13) * 1e3)
    sw.execute()
    wait_until(sw.finished, "the sweep finished again")
    assert other not in sw.read(True)


def test_a_sweep_of_nothing_or_of_a_node_the_device_lacks_is_refused_at_execute(sw, wqt_emulator):
    configure(sw, "dev1", 2)
    sw.unsubscribe("*")
    with pytest.raises(core.errors.CoreError, match="no node is subscribed"):
        sw.execute()
    for path in ("/dev1/demods/9/sample", "/dev1/demods/0/samples"):
        with pytest.raises(core.errors.CoreError, match=re.escape(path)):
            sw.subscribe(path)
            sw.execute()
        assert sw.finished()
        sw.unsubscribe(path)
    assert not [e for e in wqt_emulator.log() if e["path"] == "/dev1/oscs/0/freq" and e["type"] == SET_DOUBLE]
    sw.subscribe(SAMPLE)
    sw.execute()
    wait_until(sw.finished, "the sweep finished")
    np.testing.assert_array_equal(sw.read(True)[SAMPLE][0][0]["grid"], [1e3, 2e3])


# dev1's demodulators take time constants from 1e-6 s to 10 s.
@pytest.mark.parametrize("bandwidth, mode, limit", [
    (0.0, 2, None), (-1.0, 2, None),            # no fixed time constant: the automatic mode instead
    (1e-300, 1, 10.0), (1e300, 1, 1e-6),        # the nearest time constant the device takes
])
def test_a_fixed_bandwidth_is_kept_inside_what_the_demodulators_take(sw, wqt_emulator, bandwidth, mode, limit):
    configure(sw, "dev1", 2, bandwidthcontrol=1, **{"settling/time": 0.01})
    wqt_emulator.control("clear_log")
    sw.set("bandwidth", bandwidth)
    assert sw.getInt("bandwidthcontrol") == mode
    sw.execute()
    if limit is not None:
        wait_until(lambda: sets_of(wqt_emulator, "/dev1/demods/0/timeconstant"), "a time constant was written")
    written = [value for value, _ in sets_of(wqt_emulator, "/dev1/demods/0/timeconstant")]
    assert all(1e-6 <= value <= 10.0 for value in written), written
    if limit is not None:
        assert written[-1] == limit
        # Nor is the time such a sweep takes estimated at ages.
        wait_until(lambda: not math.isnan(sw.getDouble("remainingtime")), "the sweep's time was estimated")
        assert sw.getDouble("remainingtime") < 3600
    sw.finish()


def test_a_bandwidth_that_is_no_finite_number_is_refused_when_it_is_set(sw):
    configure(sw, "dev1", 2, bandwidthcontrol=1, bandwidth=100.0)
    sw.set("bandwidth", math.inf)
    with pytest.raises(core.errors.CoreError,
                       match=r"^Cannot set inf to the module parameter /bandwidth: it takes finite numbers only\.$"):
        sw.getDouble("bandwidth")
    assert sw.getDouble("bandwidth") == 100.0


def test_another_wqt_family_model_is_refused_and_leaves_no_device(sw, wqt_emulator):
    with pytest.raises(core.errors.CoreError, match=r"The sweep does not support the device type: WQTQA2\."):
        sw.set("device", "dev3")
        sw.getString("device")
    # A sweep of what is subscribed afterwards writes to dev1 alone.
    sw.subscribe(SAMPLE)
    for name, value in [("start", 1e3), ("stop", 2e3), ("samplecount", 2), ("bandwidthcontrol", 0)]:
        sw.set(name, value)
    wqt_emulator.control("clear_log")
    sw.execute()
    wait_until(sw.finished, "the sweep finished")
    assert [value for value, _ in sets_of(wqt_emulator, "/dev1/oscs/0/freq")] == [1e3, 2e3]
    assert not [e for e in wqt_emulator.log() if e["path"].startswith("/dev3/") and e["type"] == SET_DOUBLE]


def test_a_refused_subscription_leaves_neither_path_nor_device(sw, wqt_emulator):
    configure(sw, "dev1", 2)
    with pytest.raises(core.errors.CoreError, match=r"The sweep does not support the device type: WQTQA2\."):
        sw.subscribe("/dev3/demods/0/sample")
    wqt_emulator.control("clear_log")
    sw.execute()
    wait_until(sw.finished, "the sweep finished")
    assert [value for value, _ in sets_of(wqt_emulator, "/dev1/oscs/0/freq")] == [1e3, 2e3]
    assert not [e for e in wqt_emulator.log() if e["path"].startswith("/dev3/") and e["type"] == SET_DOUBLE]
    assert list(sw.read(True).keys()).count("/dev3/demods/0/sample") == 0


def test_log_lines_of_ignored_nodes_and_of_a_demodulator_subscribed_mid_sweep(wqt_emulator, tmp_path):
    # The log is process-wide: its lines are read from an interpreter of their own.
    done = run_fresh_interpreter(
        """
        import sys, time
        import vornak.core as core

        server = core.qvDAQServer(sys.argv[1], int(sys.argv[2]), 6)
        server.setDebugLogpath(sys.argv[3])
        server.setDebugLevel(0)
        sw = server.sweep()
        sw.set("device", "dev1")
        sw.set("sincfilter", 1)
        sw.set("sincfilter", 1)
        assert sw.getInt("sincfilter") == 1
        sw.subscribe("/dev1/demods/0/sample")
        for name, value in [("start", 1e3), ("stop", 5e3), ("samplecount", 5), ("settling/time", 0.5),
                            ("bandwidthcontrol", 0)]:
            sw.set(name, value)
        sw.execute()
        end = time.monotonic() + 90
        while sw.progress() == 0.0:
            assert time.monotonic() < end
            time.sleep(0.02)
        # A demodulator of another device: the sweep takes the device and starts again.
        sw.subscribe("/dev2/demods/0/sample")
        while not sw.finished():
            assert time.monotonic() < end
            time.sleep(0.02)
        assert sw.progress() == 1.0
        recorded = sw.read(True)
        for path in ("/dev1/demods/0/sample", "/dev2/demods/0/sample"):
            assert len(recorded[path]) == 1
            assert list(recorded[path][0][0]["grid"]) == [1e3, 2e3, 3e3, 4e3, 5e3]
        sw.clear()
        """,
        wqt_emulator.host, wqt_emulator.port, tmp_path)
    warning = "Ignored node setting in the sweep: sincfilter, the node is not supported for this device"
    assert done.stderr.count(warning) == 1
    assert ("Received subscription to node '/dev2/demods/0/sample' of device 'dev2', which is not in the active "
            "device list. Will add it") in done.stderr


def test_loops_make_one_recording_each_and_a_read_moves_them_out(sw):
    configure(sw, "dev1", 2, loopcount=3)
    sw.execute()
    wait_until(sw.finished, "three sweeps finished")
    assert sw.progress() == 1.0
    recordings = sw.read(True)[SAMPLE]
    assert len(recordings) == 3
    for recording in recordings:
        np.testing.assert_array_equal(recording[0]["grid"], [1e3, 2e3])
    assert SAMPLE not in sw.read(True)


def test_progress_moves_by_points(sw):
    configure(sw, "dev1", 4)
    assert sw.progress() == 0.0
    sw.execute()
    seen = []

    def record():
        seen.append(sw.progress())
        return sw.finished()

    wait_until(record, "the sweep finished")
    seen.append(sw.progress())
    seen = [float(np.ravel(value)[0]) for value in seen]
    assert set(seen) <= {0.0, 0.25, 0.5, 0.75, 1.0}
    assert seen == sorted(seen)
    assert seen[-1] == 1.0


def test_a_parameter_change_restarts_the_sweep_and_drops_its_unfinished_recording(sw, wqt_emulator):
    # Points of a second's settling leave the change ample time to arrive mid-sweep.
    configure(sw, "dev1", 4, **{"settling/time": 1.0})
    wqt_emulator.control("clear_log")
    sw.execute()
    wait_until(lambda: sw.progress() >= 0.5, "two points completed")
    sw.set("averaging/time", 0.002)
    wait_until(sw.finished, "the restarted sweep finished")
    values = [value for value, _ in sets_of(wqt_emulator, "/dev1/oscs/0/freq")]
    # Point 0 is written again after later points.
    restart = max(i for i, value in enumerate(values) if value == 1e3)
    assert restart > 0 and values[restart:] == [1e3, 2e3, 3e3, 4e3]
    recordings = sw.read(True)[SAMPLE]
    assert len(recordings) == 1
    np.testing.assert_array_equal(recordings[0][0]["grid"], [1e3, 2e3, 3e3, 4e3])


def test_a_read_while_sweeping_returns_the_running_recording_again(sw):
    configure(sw, "dev1", 4, **{"settling/time": 1.0})
    sw.execute()
    wait_until(lambda: sw.progress() >= 0.25, "a point completed")
    first = sw.read(True)[SAMPLE]
    assert len(first) == 1
    wait_until(sw.finished, "the sweep finished")
    second = sw.read(True)[SAMPLE]
    assert len(second) == 1
    assert second[0][0]["count"][3] > 0


def test_a_lost_connection_ends_the_sweep_with_its_points_readable(sw, server, wqt_emulator):
    configure(sw, "dev1", 12, **{"settling/time": 0.1})
    sw.execute()
    wait_until(lambda: sw.progress() >= 0.25, "the sweep made progress")
    assert wqt_emulator.control("close", subscribed=SAMPLE, abort=True)["dropped"] == 1
    raised = []

    def finished():
        try:
            return sw.finished()
        except core.errors.CoreError as error:
            raised.append(str(error))
            return False

    wait_until(finished, "the module reported finished")
    assert len(raised) == 1
    progress = float(np.ravel(sw.progress())[0])
    time.sleep(0.3)
    assert float(np.ravel(sw.progress())[0]) == progress and 0.25 <= progress < 1.0
    [recording] = sw.read(True)[SAMPLE]
    measured = int(round(progress * 12))
    np.testing.assert_array_equal(recording[0]["grid"][:measured], np.arange(1, measured + 1) * 1e3)
    assert SAMPLE not in sw.read(True)
    for _ in range(2):
        with pytest.raises(core.errors.CoreError):
            sw.execute()
        assert sw.finished()
    # The emulator streams on for the clients that remain: a sweep of another module, on its own
    # connection, runs to its end.
    second = server.sweep()
    try:
        configure(second, "dev1", 2)
        second.execute()
        wait_until(second.finished, "the second sweep finished")
        np.testing.assert_array_equal(second.read(True)[SAMPLE][0][0]["grid"], [1e3, 2e3])
    finally:
        second.clear()
