"""Sweeps run end to end from Python on the emulated lock-ins: the order in which the scan modes
visit the grid, against a model of the coarse-to-fine order, loops over several passes, and the
time estimate of a bidirectional pass."""

import time

import numpy as np
import pytest

import vornak.core as core
from tests.emulator import lockin
from tests.python.conftest import scenario_fixture

SAMPLE = "/dev2/demods/0/sample"


sweeper_emulator = scenario_fixture("sweeper")


@pytest.fixture
def sw(sweeper_emulator):
    server = core.qvDAQServer(sweeper_emulator.host, sweeper_emulator.port, 6)
    module = server.sweep()
    yield module
    module.clear()
    server.disconnect()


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
