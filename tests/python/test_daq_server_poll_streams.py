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
DETECT = 0x8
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


def test_samples_left_out_between_two_polls_are_flagged_by_the_poll_after_them(daq, lockin_emulator):
    """Each poll's tree holds nodes of its own; the stream's loss detection goes on from the last
    sample of the poll before, so a gap that lies exactly where one poll ended is flagged by the
    next one, and only by it."""
    path = PATHS[0]
    subscribe_one_after_another(daq, lockin_emulator, [path])
    timestamps = []

    def poll():
        data = daq.poll(0.3, 100, DETECT, True)
        if path in data:
            timestamps.extend(data[path]["timestamp"].tolist())
        return data

    polled = [poll() for _ in range(2)]
    # Held back until the client has every sample sent: the next poll then begins after the gap.
    lockin_emulator.control("lockin_stop", path=path)
    time.sleep(0.1)  # a block under way when the hold began is sent still
    sent = streams(lockin_emulator)[path]["samples"]
    deadline = time.monotonic() + 20
    while len(timestamps) < sent:
        assert time.monotonic() < deadline, (len(timestamps), sent)
        polled.append(poll())
    before = len(polled)
    lockin_emulator.control("lockin_drop", path=path, samples=25)
    lockin_emulator.control("lockin_stop", path=path, on=False)
    polled += [poll() for _ in range(3)]

    steps = np.diff(np.array(timestamps, dtype=np.int64))
    assert sorted(set(steps.tolist())) == [STEPS[0], 26 * STEPS[0]], "one gap of 25 samples"
    after = next(k for k in range(before, len(polled)) if path in polled[k])
    assert polled[after][path]["timestamp"][0] == timestamps[0] + (sent + 25) * STEPS[0]
    flagged = [k for k, data in enumerate(polled) if path in data and data[path]["time"]["dataloss"]]
    assert flagged == [after], [(k, data[path]["time"]) for k, data in enumerate(polled) if path in data]
    assert polled[after][path]["time"]["blockloss"]


def test_a_sync_between_two_polls_releases_samples_on_purpose_and_flags_no_loss(daq, lockin_emulator):
    """What a sync releases the caller asked to be rid of: the poll after it starts the stream's
    watch afresh, so the gap it shows against the poll before is no loss."""
    path = PATHS[0]
    subscribe_one_after_another(daq, lockin_emulator, [path])
    before = [daq.poll(0.3, 100, DETECT, True) for _ in range(2)]
    time.sleep(0.3)  # blocks queue up, for the sync to release
    daq.sync()
    after = [daq.poll(0.3, 100, DETECT, True) for _ in range(2)]
    last = int(before[-1][path]["timestamp"][-1])
    first = int(next(data for data in after if path in data)[path]["timestamp"][0])
    assert first - last > STEPS[0], "the sync released samples"
    assert not any(data[path]["time"]["dataloss"] for data in before + after if path in data)
