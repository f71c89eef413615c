"""Several streams polled at once: every sample that reached the client is delivered once, in
order, across the boundaries of the polls that take it. The lock-in model streams each
demodulator on its own sample grid and accounts for every sample it sent, so the time stamps
count the samples: a gap, a repeat or a sample cut away shows as a step that is not the grid's."""

import time

import numpy as np
import pytest

from tests.emulator import lockin, wire
from tests.python.conftest import scenario_fixture

lockin_emulator = scenario_fixture("sweeper")

ALIGN = 0x2
# Demodulators of one instrument at rates that halve: each grid holds the next one's samples,
# so streams aligned to the latest front start at one common time stamp.
RATES = [4096.0, 2048.0, 1024.0]
PATHS = [f"/dev2/demods/{k}/sample" for k in range(len(RATES))]
STEPS = [round(1.0 / (rate * lockin.TIMEBASE)) for rate in RATES]
POLLS = 3


def streams(emulator):
    return emulator.control("daq_generator")["streams"]


def wait_for(condition, what):
    deadline = time.monotonic() + 20
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.005)


def subscribe_one_after_another(daq, emulator, paths):
    """Subscribes the paths in order, each once the one before has begun to stream, so that every
    stream starts later than the one before it."""
    for index, path in enumerate(paths):
        emulator.control("set_node", path=path.replace("sample", "rate"), value_type=wire.DOUBLE,
                         value=RATES[index])
        # No sync: it would drop what the streams before sent.
        daq.subscribe(path)
        wait_for(lambda: path in streams(emulator), f"{path} streams")


@pytest.fixture
def daq(lockin_emulator):
    import vornak.core as core

    server = core.qvDAQServer(lockin_emulator.host, lockin_emulator.port, 6)
    yield server
    server.disconnect()


@pytest.mark.parametrize("flags", [0, ALIGN], ids=["plain", "align"])
@pytest.mark.parametrize("seconds", [0.3, 1, 2])
@pytest.mark.parametrize("count", [2, 3], ids=["two_streams", "three_streams"])
def test_streams_polled_together_arrive_whole_across_poll_boundaries(daq, lockin_emulator, count, seconds, flags):
    paths = PATHS[:count]
    subscribe_one_after_another(daq, lockin_emulator, paths)
    polled = []
    for _ in range(POLLS):
        polled.append(daq.poll(seconds, 100, flags, True))
        # A request between two polls: its answer is awaited past the streams' blocks, which
        # wait for the next poll.
        assert daq.getDouble(paths[0].replace("sample", "rate")) == RATES[0]
    sent = streams(lockin_emulator)

    for index, path in enumerate(paths):
        assert all(path in data for data in polled), (path, [list(data) for data in polled])
        for data in polled:
            continuity = data[path]["time"]
            assert (continuity["dataloss"], continuity["blockloss"]) == (False, False), (path, continuity)
        timestamps = np.concatenate([data[path]["timestamp"] for data in polled]).astype(np.int64)
        steps = np.diff(timestamps)
        # Every sample after the first poll's front, and no other, in order.
        assert (steps == STEPS[index]).all(), (path, np.unique(steps, return_counts=True))
        if flags & ALIGN:
            # The streams that began earlier lose their samples before the latest one began,
            # once, in the first poll.
            assert timestamps[0] == sent[paths[-1]]["first"], path
        else:
            assert timestamps[0] == sent[path]["first"], path
    if flags & ALIGN:
        assert sent[paths[0]]["first"] < sent[paths[-1]]["first"]
