"""Sweeps run end to end from Python on the emulated lock-ins: the order in which the scan modes
visit the grid, against a model of the coarse-to-fine order, loops over several passes, and the
time estimate of a bidirectional pass."""

import math
import re
import struct
import time

import numpy as np
import pytest

import vornak.core as core
from tests.emulator import lockin
from tests.python.fresh_interpreter import run_fresh_interpreter

SAMPLE = "/dev2/demods/0/sample"


def binary_order(m):
    """Coarse to fine: first the indices whose low bits are all set, then ever fewer of them."""
    order = []
    width = m.bit_length()
    for ones in range(width, -1, -1):
        mask = (1 << ones) - 1
        order += [i for i in range(m) if i & mask == mask and i not in order]
    return order


def visiting_order(scan, m):
    if scan == 1:
        return binary_order(m)
    if scan == 2:
        return list(range(2 * m))
    return list(range(m))


def grid_model(scan, values):
    if scan == 2:
        return values + values[::-1]
    if scan == 3:
        return values[::-1]
    return values


def wait_finished(sw, seconds=60):
    deadline = time.monotonic() + seconds
    while not sw.finished():
        assert time.monotonic() < deadline, "the sweep did not finish"
        time.sleep(0.02)


def start_sweep(sw, **parameters):
    sw.set("device", "dev2")
    sw.subscribe(SAMPLE)
    settings = {"gridnode": "sigouts/0/amplitudes/0", "bandwidth": 100.0, "order": 4, "bandwidthcontrol": 1}
    settings.update(parameters)
    for name, value in settings.items():
        sw.set(name, value)
    sw.execute()


# Each bound is finite, but the step between the points is not.
def test_a_range_too_wide_for_a_grid_step_is_refused_at_execute(sw, sweeper_emulator):
    refusal = "The sweep range from start to stop is too wide to be divided into grid points."
    sw.set("device", "dev2")
    sw.subscribe(SAMPLE)
    sw.set("gridnode", "sigouts/0/amplitudes/0")
    sw.set("start", -1e308)
    sw.set("stop", 1e308)
    sweeper_emulator.control("clear_log")
    with pytest.raises(core.errors.CoreError, match="^" + re.escape(refusal) + "$"):
        sw.execute()
    assert sw.finished()
    assert not [e for e in sweeper_emulator.log() if e["path"] == "/dev2/sigouts/0/amplitudes/0"]


# The parameter's limits would hold an infinity as the largest double, which a grid takes for a
# bound; so it is refused when it is set.
@pytest.mark.parametrize("name, value", [("start", -math.inf), ("stop", math.inf)])
def test_an_infinite_start_or_stop_is_refused_when_it_is_set(sw, sweeper_emulator, name, value):
    refusal = "The sweep start value must be smaller than the stop value, and both must be finite."
    sw.set("device", "dev2")
    sw.subscribe(SAMPLE)
    sw.set("gridnode", "sigouts/0/amplitudes/0")
    sw.set("start", 1.0)
    sw.set("stop", 2.0)
    with pytest.raises(core.errors.CoreError, match="^" + re.escape(refusal) + "$"):
        sw.set(name, value)
    assert (sw.getDouble("start"), sw.getDouble("stop")) == (1.0, 2.0)


def test_a_subscription_to_a_node_the_device_lacks_is_reported_and_refused(sweeper_emulator, tmp_path):
    # The log is process-wide: its lines are read from an interpreter of their own.
    done = run_fresh_interpreter(
        """
        import sys, time
        import vornak.core as core

        server = core.qvDAQServer(sys.argv[1], int(sys.argv[2]), 6)
        server.setDebugLogpath(sys.argv[3])
        server.setDebugLevel(0)
        sw = server.sweep()
        sw.set("device", "dev2")
        for name, value in [("gridnode", "sigouts/0/amplitudes/0"), ("start", 1.0), ("stop", 2.0),
                            ("samplecount", 2), ("bandwidthcontrol", 1), ("bandwidth", 100.0)]:
            sw.set(name, value)
        try:
            sw.execute()
            raise AssertionError("a sweep of nothing was accepted")
        except core.errors.CoreError as error:
            assert "no node is subscribed" in str(error), error
        # dev2 has demodulators 0 to 3, and no node of this name below demodulator 0.
        for path in ("/dev2/demods/7/sample", "/dev2/demods/0/samples"):
            try:
                sw.subscribe(path)
                sw.execute()
                raise AssertionError(path + " was accepted")
            except core.errors.CoreError as error:
                assert path in str(error), error
            assert sw.finished()
            sw.unsubscribe(path)
        # Without them the sweep runs to its end.
        sw.subscribe("/dev2/demods/0/sample")
        sw.execute()
        end = time.monotonic() + 60
        while not sw.finished():
            assert time.monotonic() < end, "the sweep did not finish"
            time.sleep(0.02)
        assert list(sw.read(True)["/dev2/demods/0/sample"][0][0]["grid"]) == [1.0, 2.0]
        sw.clear()
        """,
        sweeper_emulator.host, sweeper_emulator.port, tmp_path)
    # Found as it is subscribed: the execute after it raises the refusal before it sweeps.
    assert "Subscription to /dev2/demods/0/samples found no node at the data server." in done.stderr, done.stderr


def test_unsubscribing_one_of_two_nodes_mid_sweep_leaves_the_sweep_to_the_other(sw):
    other = "/dev2/demods/1/sample"
    sw.subscribe(other)
    start_sweep(sw, start=1.0, stop=30.0, samplecount=30)
    deadline = time.monotonic() + 60
    while sw.progress() < 0.05:
        assert time.monotonic() < deadline, "the sweep made no progress"
        time.sleep(0.01)
    sw.unsubscribe(other)
    # The module thread restarts the sweep on the node that is left, and later calls find nothing
    # to raise.
    sw.getInt("samplecount")
    # The next read hands over what the node recorded until then, alone: no empty record of a
    # pass it takes no part in.
    [partial] = sw.read(True)[other]
    assert partial and 0 < len(partial[0]["grid"])
    wait_finished(sw)
    np.testing.assert_array_equal(sw.read(True)[SAMPLE][-1][0]["grid"], np.arange(1.0, 31.0))
    sw.execute()
    wait_finished(sw)
    assert other not in sw.read(True)


def written_time_constants(emulator):
    return [struct.unpack("<d", bytes.fromhex(e["payload"])[:8])[0]
            for e in emulator.log() if e["type"] == 8 and e["path"] == "/dev2/demods/0/timeconstant"]


# dev2 is a VRXLI: its filter register holds time constants up to 76.4 s; the demodulators take
# none below 1e-7 s.
@pytest.mark.parametrize("bandwidth", [1e-300, 1e-3, 1e300])
def test_a_fixed_bandwidth_writes_a_time_constant_the_demodulators_take(sw, sweeper_emulator, bandwidth):
    sw.set("device", "dev2")
    sw.subscribe(SAMPLE)
    sw.set("bandwidth", bandwidth)
    sweeper_emulator.control("clear_log")
    start_sweep(sw, start=1.0, stop=2.0, samplecount=2, bandwidth=bandwidth)
    deadline = time.monotonic() + 60
    while not (written := written_time_constants(sweeper_emulator)):
        assert time.monotonic() < deadline, "the sweep wrote no time constant"
        time.sleep(0.02)
    assert all(1e-7 <= tc <= 76.4 for tc in written), written
    sw.finish()


@pytest.mark.parametrize("bandwidth", [math.inf, -math.inf])
def test_a_bandwidth_that_is_no_finite_number_is_refused_when_it_is_set(sw, bandwidth):
    sw.set("device", "dev2")
    sw.set("bandwidth", bandwidth)
    with pytest.raises(core.errors.CoreError,
                       match=rf"^Cannot set {bandwidth} to the module parameter /bandwidth: it takes finite numbers "
                             r"only\.$"):
        sw.getDouble("bandwidth")
    assert sw.getDouble("bandwidth") == 100.0


def test_a_channel_index_beyond_what_a_module_keeps_is_refused_at_subscribe(sw, sweeper_emulator):
    # The server lists the demodulator, so the device's listing lets the index pass.
    for index in ("1024", "100000000"):
        path = f"/dev2/demods/{index}/sample"
        sweeper_emulator.control("set_node", path=path, value_type=1, value=0.0)
        sw.set("device", "dev2")
        with pytest.raises(core.errors.CoreError,
                           match=rf"^The index {index} of the path {path} is beyond the 1024 channels of a kind that "
                                 r"a module keeps\.$"):
            sw.subscribe(path)
        sweeper_emulator.control("remove_node", path=path)
    start_sweep(sw, start=1.0, stop=2.0, samplecount=2)
    wait_finished(sw)


def test_the_binary_model_orders_coarse_points_first():
    assert binary_order(8) == [7, 3, 1, 5, 0, 2, 4, 6]
    assert binary_order(7) == [3, 1, 5, 0, 2, 4, 6]


@pytest.mark.parametrize("scan, count", [(0, 4), (1, 8), (1, 7), (2, 3), (3, 4)])
def test_each_scan_mode_visits_the_grid_in_its_order(sw, scan, count):
    # The synchronous mode takes each point's switch from the first sample after its set, so the
    # switch stamps tell the order of the visits.
    start_sweep(sw, start=1.0, stop=float(count), samplecount=count, scan=scan)
    wait_finished(sw)
    wave = sw.read(True)[SAMPLE][0][0]
    values = [float(v) for v in range(1, count + 1)]
    np.testing.assert_allclose(wave["grid"], grid_model(scan, values), rtol=1e-12)
    visits = np.argsort(np.asarray(wave["settimestamp"]), kind="stable")
    assert visits.tolist() == visiting_order(scan, count)
    assert len(set(np.asarray(wave["settimestamp"]).tolist())) == len(wave["grid"])


def test_loops_record_one_finished_pass_each(sw):
    start_sweep(sw, start=1.0, stop=3.0, samplecount=3, loopcount=3)
    wait_finished(sw)
    assert sw.progress() == 1.0
    assert sw.getDouble("remainingtime") >= 0.0
    passes = sw.read(True)[SAMPLE]
    assert len(passes) == 3
    for recording in passes:
        np.testing.assert_allclose(recording[0]["grid"], [1.0, 2.0, 3.0])
    # The passes follow each other in device time.
    firsts = [int(recording[0]["settimestamp"][0]) for recording in passes]
    assert firsts == sorted(firsts) and len(set(firsts)) == 3


def program_marks(emulator, count, delay, spacing=0.25):
    """AWG step marks (trigger bit 10) from `delay` seconds on, each held 50 ms."""
    now = emulator.control("daq_generator")["tick"]
    edges = []
    for i in range(count):
        tick = now + int((delay + spacing * i) / lockin.TIMEBASE)
        edges += [[tick, 1024], [tick + int(0.05 / lockin.TIMEBASE), 0]]
    emulator.control("daq_edges", edges=edges)


def test_a_bidirectional_pass_is_estimated_at_twice_the_time_of_one_way(sw, sweeper_emulator):
    # Under AWG control the estimate is published as planned, without a measured speed factor:
    # after the first point, everything but that point of both ways is left.
    start_sweep(sw, start=1.0, stop=3.0, samplecount=3, scan=2, awgcontrol=1)
    program_marks(sweeper_emulator, 1, 0.3)
    deadline = time.monotonic() + 30
    while sw.progress() == 0.0:
        assert time.monotonic() < deadline, "the first point was not completed"
        time.sleep(0.01)
    remaining = sw.getDouble("remainingtime")
    program_marks(sweeper_emulator, 5, 0.3)
    wait_finished(sw)
    wave = sw.read(True)[SAMPLE][0][0]
    np.testing.assert_allclose(wave["grid"], [1.0, 2.0, 3.0, 3.0, 2.0, 1.0])
    overhead = sw.getInt("averaging/sample") / 4096.0
    costs = overhead + np.asarray(wave["settling"]) + sw.getDouble("averaging/tc") * np.asarray(wave["tc"])
    assert costs[:3].sum() == pytest.approx(costs[3:].sum(), rel=1e-12)
    assert remaining == pytest.approx(2 * costs[:3].sum() - costs[0], rel=1e-9)


def finished_after_failure(module, seconds=30):
    """Calls finished() until it holds; the failure that ended the module thread is raised by one
    of the calls, once. Returns the messages raised."""
    raised = []
    deadline = time.monotonic() + seconds
    while True:
        try:
            if module.finished():
                return raised
        except core.errors.CoreError as error:
            raised.append(str(error))
        assert time.monotonic() < deadline, "the module never reported finished"
        time.sleep(0.02)


def test_a_lost_connection_ends_the_sweep_with_its_points_readable(sw, sweeper_emulator):
    start_sweep(sw, start=1.0, stop=20.0, samplecount=20, **{"settling/time": 0.1})
    deadline = time.monotonic() + 60
    while sw.progress() < 0.1:
        assert time.monotonic() < deadline, "the sweep made no progress"
        time.sleep(0.01)
    assert sweeper_emulator.control("close", subscribed=SAMPLE, abort=True)["dropped"] == 1
    assert len(finished_after_failure(sw)) == 1
    progress = float(np.ravel(sw.progress())[0])
    time.sleep(0.3)
    assert float(np.ravel(sw.progress())[0]) == progress and 0.1 <= progress < 1.0
    # The points measured before the loss, once.
    [recording] = sw.read(True)[SAMPLE]
    wave = recording[0]
    measured = int(round(progress * 20))
    np.testing.assert_allclose(wave["grid"][:measured], np.arange(1.0, measured + 1.0))
    x, _ = lockin.demod_xy(wave["frequency"][:measured])
    np.testing.assert_allclose(wave["x"][:measured], x, rtol=1e-9)
    assert SAMPLE not in sw.read(True)
    # Nothing runs on a connection that is gone: execute raises, every time.
    for _ in range(2):
        with pytest.raises(core.errors.CoreError):
            sw.execute()
        assert sw.finished()
    # The emulator streams on for the clients that remain: a sweep on another connection runs to
    # its end.
    other = core.qvDAQServer(sweeper_emulator.host, sweeper_emulator.port, 6)
    second = other.sweep()
    try:
        start_sweep(second, start=1.0, stop=3.0, samplecount=3)
        wait_finished(second)
        np.testing.assert_allclose(second.read(True)[SAMPLE][0][0]["grid"], [1.0, 2.0, 3.0])
    finally:
        second.clear()
        other.disconnect()


def calls_raise(*calls):
    """Makes the calls in turn; the messages of those that raised."""
    raised = []
    for call in calls:
        try:
            call()
        except core.errors.CoreError as error:
            raised.append(str(error))
    return raised


def test_a_time_base_the_sweep_cannot_count_with_is_refused_by_every_execute_and_raised_once_each(
        sw, sweeper_emulator):
    clock = "/dev2/system/properties/timebase"
    sweeper_emulator.control("set_node", path=clock, value_type=1, value=0.0)
    refusal = "The data server reports a time base of 0 s per tick for dev2"
    sw.set("device", "dev2")
    with pytest.raises(core.errors.CoreError, match="^" + re.escape(refusal)):
        sw.getString("device")
    sw.subscribe(SAMPLE)
    for name, value in {"gridnode": "sigouts/0/amplitudes/0", "bandwidthcontrol": 1, "start": 1.0, "stop": 3.0,
                        "samplecount": 3}.items():
        sw.set(name, value)
    for _ in range(3):
        raised = calls_raise(sw.execute, *[sw.finished] * 5)
        assert len(raised) == 1 and raised[0].startswith(refusal), raised
        assert sw.finished() and sw.progress() == 0.0
    assert not [e for e in sweeper_emulator.log() if e["path"] == "/dev2/sigouts/0/amplitudes/0"], "nothing swept"


# Every setting that takes a point time counts: its settling time, and its averaging time, for
# which the demodulators count samples.
@pytest.mark.parametrize("name", ["settling/time", "averaging/time"])
def test_the_remaining_time_is_estimated_from_the_settings_before_the_first_point(sw, sweeper_emulator, name):
    # The first point waits for its settling or averaging time: the estimate is there before it
    # is done.
    start_sweep(sw, start=1.0, stop=3.0, samplecount=3, **{name: 2.0})
    remaining = sw.getDouble("remainingtime")
    assert sw.progress() == 0.0
    assert remaining >= 3 * 2.0, remaining


@pytest.mark.parametrize("name", ["settling/time", "averaging/time"])
def test_time_settings_beyond_the_longest_module_time_are_refused_when_set(sw, name):
    sw.set("device", "dev2")
    before = sw.getDouble(name)
    for value in (1e6 + 1, 31536000.0, math.inf):
        sw.set(name, value)
        with pytest.raises(core.errors.CoreError, match=re.escape(f"/{name}: its range is 0 to 1e+06.")):
            sw.getDouble(name)
        assert sw.getDouble(name) == before
    sw.set(name, 1e6)
    assert sw.getDouble(name) == 1e6
