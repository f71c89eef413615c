"""Subscriptions and polls of qvDAQServer: streamed samples arrive as dicts of numpy arrays."""

import collections
import math
import os
import resource
import threading
import time

import numpy as np
import pytest

from tests.emulator import wire

SAMPLE = "/dev1234/demods/0/sample"
DEMOD_KEYS = ["timestamp", "x", "y", "frequency", "phase", "dio", "trigger", "auxin0", "auxin1", "time"]


def demod_values(count):
    return [[0.5 * k, -0.25 * k, 1.0e6 + k, 0.125 * k, k, k % 3, 1.5 * k, -2.0 * k] for k in range(count)]


def subscribed_demodulators(daq, emulator, indices):
    """The sample paths of these demodulators, known to the emulator and subscribed."""
    paths = [f"/dev1234/demods/{i}/sample" for i in indices]
    for path in paths:
        emulator.control("set_node", path=path, value_type=wire.DEMOD_SAMPLE,
                         value=[0.0, 0.0, 0.0, 0.0, 0, 0, 0.0, 0.0])
    daq.subscribe(paths)
    daq.sync()
    return paths


def test_poll_returns_the_streamed_demodulator_samples_flat(daq, emulator):
    daq.subscribe(SAMPLE)
    daq.sync()
    values = demod_values(12)
    emulator.control("stream", path=SAMPLE, count=3, per_block=4, timestamp=50000, timestamp_step=16,
                     values=values)
    data = daq.poll(0.2, 100, 0, True)
    assert list(data) == [SAMPLE]
    chunk = data[SAMPLE]
    assert list(chunk) == DEMOD_KEYS
    received = chunk["timestamp"] >= 50000
    np.testing.assert_array_equal(chunk["timestamp"][received], 50000 + 16 * np.arange(12, dtype=np.uint64))
    columns = np.array(values).T
    for key, column in zip(DEMOD_KEYS[1:9], columns):
        np.testing.assert_array_equal(chunk[key][received], column)
    expected_types = {"timestamp": np.uint64, "dio": np.uint32, "trigger": np.uint32}
    for key in DEMOD_KEYS[:9]:
        assert chunk[key].dtype == expected_types.get(key, np.float64)
    assert chunk["time"]["dataloss"] is False
    assert list(chunk["time"]) == ["trigger", "dataloss", "blockloss", "ratechange", "invalidtimestamp", "mindelta"]


def test_nested_poll_orders_path_components_naturally(daq, emulator):
    paths = subscribed_demodulators(daq, emulator, (10, 2))
    for path in paths:
        emulator.control("stream", path=path, count=1, per_block=2, timestamp=70000)
    data = daq.poll(0.2, 100)
    assert list(data) == ["dev1234"]
    assert list(data["dev1234"]["demods"]) == ["2", "10"]
    assert list(data["dev1234"]["demods"]["2"]["sample"])[:1] == ["timestamp"]


@pytest.mark.parametrize(
    "recording_time_s, timeout_ms, message",
    [(-1, 10, "Illegal duration: recording_time_s must be from 0 to 36000 s, not -1."),
     (36000.5, 10, "Illegal duration: recording_time_s must be from 0 to 36000 s, not 36000.5."),
     (math.nan, 10, "Illegal duration: recording_time_s must be from 0 to 36000 s, not nan."),
     (1, 100001, "Illegal timeout value: timeout_ms must be at most 100000 ms, not 100001.")],
)
def test_poll_refuses_illegal_durations_and_timeouts_naming_the_allowed_range(daq, recording_time_s, timeout_ms,
                                                                               message):
    with pytest.raises(RuntimeError) as raised:
        daq.poll(recording_time_s, timeout_ms)
    assert str(raised.value) == message


def test_poll_accepts_the_limits_and_returns_empty_without_data(daq):
    assert daq.poll(0, 0) == {}


def test_other_python_threads_run_while_poll_waits(daq):
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(1)
            stop.wait(0.01)

    worker = threading.Thread(target=count)
    worker.start()
    daq.poll(0.3, 10)
    during = len(ticks)
    stop.set()
    worker.join()
    assert during > 3


def test_poll_event_without_streamed_data_is_empty(daq):
    assert daq.pollEvent(10) == {}


def test_subscribe_list_with_a_non_text_element_subscribes_nothing(daq, emulator):
    with pytest.raises(RuntimeError, match="Illegal type"):
        daq.subscribe([SAMPLE, 5])
    assert emulator.subscriptions() == set()
    assert not [m for m in emulator.log() if m["type"] == wire.SUBSCRIBE]
    with pytest.raises(TypeError):
        daq.subscribe(5)


def test_a_list_subscribe_raises_its_refusal_when_ending_what_it_opened_fails_too(daq, emulator):
    refused = "/dev1234/demods/1/sample"
    emulator.control("fault", type=wire.SUBSCRIBE, action="error", code=0x8000, message="refused by the test",
                     path=refused)
    # The listing of the refused path before its subscribe passes; the one that would end what
    # it opened fails.
    emulator.control("fault", type=wire.LIST_NODES, action="error", code=0x800F, message="listing failed",
                     path=refused, after=1)
    with pytest.raises(RuntimeError, match="refused by the test"):
        daq.subscribe([SAMPLE, refused])


def test_unsubscribe_ends_the_stream(daq, emulator):
    daq.subscribe(SAMPLE)
    daq.unsubscribe([SAMPLE])
    daq.sync()
    assert emulator.subscriptions() == set()


def test_poll_event_returns_one_streamed_block_by_path(daq, emulator):
    daq.subscribe(SAMPLE)
    daq.sync()
    emulator.control("stream", path=SAMPLE, count=1, per_block=3, timestamp=90000, values=demod_values(3))
    event = {}
    for _ in range(20):
        event = daq.pollEvent(100)
        if event and event[SAMPLE]["timestamp"][-1] >= 90000:
            break
    assert list(event) == [SAMPLE]
    np.testing.assert_array_equal(event[SAMPLE]["timestamp"], [90000, 90001, 90002])


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_a_minute_of_steady_streaming_keeps_the_process_within_a_few_polls_of_data(daq, emulator):
    # Whatever the poll road kept per block, per poll or per array, and did not give back, would
    # add up over a minute of tens of millions of samples.
    streaming_s = 60
    daq.subscribe(SAMPLE)
    daq.sync()
    before = resident_bytes()
    emulator.control("counter_stream", path=SAMPLE, seconds=streaming_s, timestamp=4096, timestamp_step=16,
                     per_block=[1000, 16, 4093])
    started = time.monotonic()
    received, largest_poll, peak = 0, 0, before
    while True:
        data = daq.poll(0.1, 100, 0, True)
        if SAMPLE not in data:
            if time.monotonic() - started > streaming_s + 5 or (received and time.monotonic() - started > streaming_s):
                break
            continue
        chunk = data[SAMPLE]
        assert chunk["x"][0] == received and chunk["time"]["dataloss"] is False
        received += len(chunk["x"])
        assert chunk["x"][-1] == received - 1
        largest_poll = max(largest_poll, sum(chunk[key].nbytes for key in DEMOD_KEYS[:9]))
        peak = max(peak, resident_bytes())
        del data, chunk
    assert received > 10_000_000
    # What stays is the result in the caller's hands, the node storage and the arrays kept for
    # the next polls, and the connection's receive buffers (at most 32 MiB).
    assert peak - before <= 6 * largest_poll + (48 << 20), (peak - before, largest_poll)


def sanitized():
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


# A fresh process polls a stream of counted samples from its start to its end in the user's loop,
# dropping each result; it prints, per poll that brought samples, their count, the bytes of the
# result's arrays and the page faults of the polling thread itself, and how far the process's
# peak memory rose above what it held once connected and subscribed.
POLLING_PROCESS = """
import json, resource, socket, sys
import vornak.core as core

host, port, control_port, path, seconds, rate, recording = sys.argv[1:]
fields = ["timestamp", "x", "y", "frequency", "phase", "dio", "trigger", "auxin0", "auxin1"]


def status(key):
    with open("/proc/self/status") as lines:
        return next(int(line.split()[1]) * 1024 for line in lines if line.startswith(key + ":"))


daq = core.qvDAQServer(host, int(port), 6)
daq.subscribe(path)
daq.sync()
start = status("VmRSS")
control = socket.create_connection((host, int(control_port))).makefile("rw")
control.write(json.dumps({"cmd": "counter_stream", "path": path, "seconds": float(seconds), "rate": int(rate),
                          "per_block": [1000], "timestamp": 4096, "timestamp_step": 16}) + "\\n")
control.flush()
control.readline()
polls, received = [], 0
while True:
    faults = resource.getrusage(resource.RUSAGE_THREAD).ru_minflt
    data = daq.poll(float(recording), 100, 0, True)
    faults = resource.getrusage(resource.RUSAGE_THREAD).ru_minflt - faults
    chunk = data.get(path)
    n = 0 if chunk is None else len(chunk["x"])
    if n:
        assert chunk["x"][0] == received
        polls.append({"samples": n, "bytes": sum(chunk[key].nbytes for key in fields), "thread_faults": faults})
    received += n
    del data, chunk
    if n == 0 and received:
        break
print(json.dumps({"polls": polls, "growth": status("VmHWM") - start}))
"""


def poll_a_stream_in_a_fresh_process(emulator, seconds, rate, recording):
    import json

    from tests.python.fresh_interpreter import run_fresh_interpreter

    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
    done = run_fresh_interpreter(POLLING_PROCESS, emulator.host, emulator.port, emulator.control_port, SAMPLE,
                                 seconds, rate, recording)
    result = json.loads(done.stdout.splitlines()[-1])
    assert result["polls"], result
    return result


@pytest.mark.skipif(sanitized(), reason="memory of the sanitizer's allocator")
def test_a_loop_dropping_each_result_holds_little_more_than_one_polls_data(emulator):
    # The samples go from the receive buffer straight into the arrays that the poll hands out, and
    # nowhere else: a loop that drops each result before the next poll holds one poll's arrays,
    # the pages provided a little ahead of them, and the connection's receive buffers.
    result = poll_a_stream_in_a_fresh_process(emulator, seconds=2.5, rate=8_000_000, recording=0.25)
    largest = max(poll["bytes"] for poll in result["polls"])
    assert result["growth"] <= 1.5 * largest + (32 << 20), (result["growth"], largest)


@pytest.mark.skipif(sanitized(), reason="page faults of the sanitizer's allocator")
def test_a_new_streams_memory_is_provided_ahead_by_another_thread(emulator):
    # Fresh memory comes from the system a page at a time; the arrays of a stream's first polls
    # are provided ahead of the values on threads of their own, so that the polling thread does
    # not pay for them in the middle of its poll. It still faults in the connection's receive
    # buffers (at most 32 MiB) and a little more.
    result = poll_a_stream_in_a_fresh_process(emulator, seconds=2.5, rate=4_000_000, recording=1.0)
    polls = result["polls"]
    pages = max(poll["bytes"] for poll in polls) // 4096
    faults = sum(poll["thread_faults"] for poll in polls)
    assert faults < pages // 4 + (32 << 20) // 4096, (faults, pages, polls)


class CountedStreams:
    """Streams of counted samples, each polled to its end; a call returns the minor page faults
    of its poll calls (fresh memory, a fault for every 4 KiB) and keeps in `polls` how many
    samples each of them brought. The last `keep` results are held in `held` while the next
    polls run: with 1, as in a loop that assigns each poll's result to the same name."""

    step = 16

    @staticmethod
    def array_pages(samples):
        """The pages that the arrays of one poll of `samples` take: nine fields, each counted as
        8 bytes a sample."""
        return 9 * 8 * samples // 4096

    def __init__(self, daq, emulator, seconds=0.25, keep=0):
        self.daq, self.emulator, self.seconds = daq, emulator, seconds
        self.sent = 0
        self.polls = []
        self.held = collections.deque(maxlen=keep)
        daq.subscribe(SAMPLE)
        daq.sync()

    def __call__(self, samples, seconds=None):
        seconds = seconds or self.seconds
        self.emulator.control("counter_stream", path=SAMPLE, samples=samples,
                              timestamp=4096 + self.step * self.sent, timestamp_step=self.step, per_block=[1000])
        self.sent += samples
        received, faults = 0, 0
        self.polls = []
        for _ in range(400):
            before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
            data = self.daq.poll(seconds, 100, 0, True)
            faults += resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before
            if SAMPLE in data:
                chunk = data[SAMPLE]
                assert chunk["x"][0] == received and chunk["time"]["dataloss"] is False
                received += len(chunk["x"])
                self.polls.append(len(chunk["x"]))
                if self.held.maxlen:
                    self.held.append(data)
            if received >= samples:
                break
        assert received == samples
        return faults

    def twice_in_one_poll(self, samples):
        """Streams of `samples` until two in a row came whole in one poll each."""
        in_one_poll = 0
        for _ in range(10):
            self(samples)
            in_one_poll = in_one_poll + 1 if self.polls == [samples] else 0
            if in_one_poll == 2:
                return
        raise AssertionError(f"no two streams in a row came in one poll each: {self.polls}")

    def whole_streams(self, samples, count, seconds=None, between=None):
        """The page faults of `count` streams of `samples` that each came whole in one poll right
        after two streams in a row that did; `between`, if given, runs after each stream. A busy
        machine can send a stream slower than a poll records; its parts would be judged as polls
        of another length, so such streams are sent again."""
        faults, whole_before = [], 0
        for cycle in range(1, 21):
            stream_faults = self(samples, seconds)
            whole = self.polls == [samples]
            if whole and whole_before >= 2:
                faults.append(stream_faults)
                if len(faults) == count:
                    return faults
            whole_before = whole_before + 1 if whole else 0
            if between:
                between()
        raise AssertionError(f"too few streams came whole in one poll in {cycle} cycles: {faults}")


# The sanitizer's allocator quarantines freed memory and maps shadow pages of its own: its page
# faults say nothing of what the poll road reuses.
@pytest.mark.skipif(sanitized(), reason="page faults of the sanitizer's allocator")
def test_a_short_poll_between_long_ones_costs_the_long_ones_no_fresh_memory(daq, emulator):
    # A stream's polls wander in length. The memory of a long poll's arrays and of its node is
    # what the next long poll needs again: a short poll in between must not give it away, nor
    # leave the next long poll too little room, which would move it to fresh memory mid-poll.
    # Fresh memory shows as minor page faults of the poll calls, a fault for every 4 KiB.
    poll_stream = CountedStreams(daq, emulator)

    # A long stream that a busy machine sent slower than a poll records comes in several polls,
    # which make it look short: only long streams that came whole in one poll, after two that
    # did, are judged. Their polls record long enough for that even on a busy machine.
    long_stream, short_stream = 400_000, 40_000
    pages = CountedStreams.array_pages(long_stream)

    def short_streams():
        for _ in range(4):
            poll_stream(short_stream)

    faults = poll_stream.whole_streams(long_stream, 3, seconds=1.0, between=short_streams)
    assert max(faults) < pages // 10, (faults, pages)


@pytest.mark.skipif(sanitized(), reason="page faults of the sanitizer's allocator")
def test_a_poll_longer_than_the_recent_ones_fills_the_memory_already_written(daq, emulator):
    # Two long polls write the memory of both sets of arrays that a loop holding the last result
    # alternates between, and of the node. After shorter polls, a poll a good deal longer than
    # them but no longer than the long ones finds all of that room still in place: it must fill
    # it rather than move its values, mid-poll, to memory that the system must first provide.
    # Polls long enough for a whole stream even on a busy machine, where the server's stream
    # takes longer to send than a short poll records.
    poll_stream = CountedStreams(daq, emulator, seconds=1.0)

    long_stream, short_stream = 600_000, 300_000
    # Both sets are written only by two long streams in a row that each came in one poll.
    poll_stream.twice_in_one_poll(long_stream)
    for _ in range(10):
        poll_stream(short_stream)
    longer = long_stream * 9 // 10
    pages = CountedStreams.array_pages(longer)
    faults = [poll_stream(longer) for _ in range(2)]
    assert max(faults) < pages // 20, (faults, pages)


@pytest.mark.skipif(sanitized(), reason="page faults of the sanitizer's allocator")
def test_a_poll_a_little_longer_than_any_before_finds_its_memory_in_place(daq, emulator):
    # A stream's longest polls creep up a few per cent at a time. The memory that such a poll
    # writes beyond the longest one before it, for its arrays and for its node, came in with that
    # one, ahead of it: it is not faulted in page by page while the longer poll receives.
    poll_stream = CountedStreams(daq, emulator, seconds=1.0)
    stream = 400_000
    poll_stream.twice_in_one_poll(stream)
    longer = stream * 11 // 10
    pages = CountedStreams.array_pages(longer)
    faults = poll_stream(longer)
    assert faults < pages // 10, (faults, pages)


@pytest.mark.skipif(sanitized(), reason="page faults of the sanitizer's allocator")
def test_polls_shorter_than_a_recent_long_one_fill_the_memory_already_written(daq, emulator):
    # One long poll among short ones: the room that the next polls wish for grows with it, and
    # outgrows the capacity of the arrays' memory kept from the short polls. A short poll that
    # follows still fits, in pages already written, into that memory: it must not give it
    # back for fresh memory that the system must first provide.
    poll_stream = CountedStreams(daq, emulator, seconds=1.0)
    short_stream = 200_000
    long_stream = short_stream * 22 // 10
    for _ in range(4):
        poll_stream(short_stream)
    poll_stream(long_stream)
    pages = CountedStreams.array_pages(short_stream)
    faults = [poll_stream(short_stream) for _ in range(3)]
    assert max(faults) < pages // 10, (faults, pages)


@pytest.mark.skipif(sanitized(), reason="page faults of the sanitizer's allocator")
def test_a_loop_holding_the_last_result_rewrites_its_arrays_memory_in_place(daq, emulator):
    # A loop that holds the last result while the next poll runs alternates between two sets of
    # the arrays' memory. Each set's narrow fields write half as far as its wide ones: handed
    # to a wide field of a later poll as long, such memory would have the rest of its pages
    # provided afresh, while the set's wide memory goes to the narrow fields.
    poll_stream = CountedStreams(daq, emulator, seconds=1.0, keep=1)
    stream = 400_000
    pages = CountedStreams.array_pages(stream)
    # Both sets are written by the two streams in a row that came whole before each judged one.
    faults = poll_stream.whole_streams(stream, 2)
    assert max(faults) < pages // 20, (faults, pages)


@pytest.mark.skipif(sanitized(), reason="page faults of the sanitizer's allocator")
def test_a_caller_letting_go_of_several_kept_results_at_once_finds_their_memory_kept(daq, emulator):
    # A caller who keeps the last three results holds four polls' arrays while a poll runs. When
    # it lets them all go at once and then keeps polling as before, the next four polls need
    # that memory again: the path must not keep only as much as one or two polls use.
    poll_stream = CountedStreams(daq, emulator, seconds=1.0, keep=3)
    stream = 200_000
    pages = CountedStreams.array_pages(stream)
    # More polls than the path remembers, so that none of the first ones, which grew their
    # arrays, count any more.
    for _ in range(12):
        poll_stream(stream)
    poll_stream.held.clear()
    faults = [poll_stream(stream) for _ in range(4)]
    assert max(faults) < pages // 10, (faults, pages)


@pytest.mark.skipif(sanitized(), reason="page faults of the sanitizer's allocator")
def test_a_polled_array_grown_by_numpy_keeps_its_values_in_the_pages_they_hold(daq, emulator):
    # numpy grows an array through the memory that holds it. The memory of a poll's arrays grows
    # by moving its pages: what the array held is neither copied nor written into fresh pages.
    poll_stream = CountedStreams(daq, emulator, seconds=1.0, keep=1)
    samples = 400_000
    poll_stream.twice_in_one_poll(samples)
    x = poll_stream.held[-1][SAMPLE]["x"]
    assert len(x) == samples
    grown = 3 * samples
    before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    x.resize(grown, refcheck=False)
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before
    np.testing.assert_array_equal(x[:samples], np.arange(samples, dtype=x.dtype))
    assert not x[samples:].any()
    # The pages of the values added, which numpy zeroes, and no more: a copy would fault in the
    # held values' pages once again.
    added_pages = (grown - samples) * x.itemsize // 4096
    assert faults < added_pages + samples * x.itemsize // 4096 // 4, (faults, added_pages)


def test_millions_of_streamed_samples_arrive_gapless_and_in_order(daq, emulator):
    # Blocks of many sizes, so that blocks begin, end and span anywhere in the client's reads.
    total = 3_000_000
    step = 16
    daq.subscribe(SAMPLE)
    daq.sync()
    emulator.control("counter_stream", path=SAMPLE, samples=total, timestamp=4096, timestamp_step=step,
                     per_block=[1000, 1, 16, 4093, 100, 7, 20000, 333])
    timestamps, counters, dios = [], [], []
    received = 0
    for _ in range(2000):
        data = daq.poll(0.05, 100, 0, True)
        if SAMPLE not in data:
            continue
        chunk = data[SAMPLE]
        assert chunk["time"]["dataloss"] is False
        timestamps.append(chunk["timestamp"])
        counters.append(chunk["x"])
        dios.append(chunk["dio"])
        assert chunk["timestamp"].dtype == np.uint64 and chunk["dio"].dtype == np.uint32
        # Every field where its column takes it, also those that only a wide write moves.
        k = chunk["x"]
        np.testing.assert_array_equal(chunk["y"], -k)
        np.testing.assert_array_equal(chunk["frequency"], np.full(len(k), 1e6))
        np.testing.assert_array_equal(chunk["phase"], k / 8)
        np.testing.assert_array_equal(chunk["trigger"], k.astype(np.uint32) % 7)
        np.testing.assert_array_equal(chunk["auxin0"], 2.0 * k)
        np.testing.assert_array_equal(chunk["auxin1"], k / -2)
        received += len(chunk["timestamp"])
        if received >= total:
            break
    assert received == total
    expected = np.arange(total, dtype=np.uint64)
    np.testing.assert_array_equal(np.concatenate(counters), expected.astype(np.float64))
    np.testing.assert_array_equal(np.concatenate(timestamps), 4096 + step * expected)
    np.testing.assert_array_equal(np.concatenate(dios), expected.astype(np.uint32))


def test_polled_fields_stay_with_their_time_stamps_when_fronts_are_aligned(daq, emulator):
    # Values arrive in the result's arrays while the poll receives; aligning the fronts of the
    # streams cuts values that had arrived already, after which more arrive. The poll that begins
    # the streams cuts them, once: every sample from the common front on arrives.
    paths = subscribed_demodulators(daq, emulator, (0, 1))
    align = 2
    values = demod_values(30)
    # (path, first sample, blocks of 5): the second stream starts two samples after the first.
    for index, first, blocks in [(0, 0, 2), (1, 2, 4), (0, 10, 2)]:
        emulator.control("stream", path=paths[index], count=blocks, per_block=5, timestamp=50000 + 16 * first,
                         timestamp_step=16, values=values[first:first + 5 * blocks])
    chunks = {path: [] for path in paths}
    for _ in range(40):
        data = daq.poll(0.2, 20, align, True)
        for path in paths:
            if path in data:
                chunks[path].append(data[path])
        if all(sum(len(c["timestamp"]) for c in chunks[path]) >= 18 for path in paths):
            break
    for path, last in zip(paths, (19, 21)):
        timestamps = np.concatenate([c["timestamp"] for c in chunks[path]])
        k = (timestamps.astype(np.int64) - 50000) // 16
        np.testing.assert_array_equal(k, np.arange(2, last + 1), err_msg=path)
        for key, column in zip(DEMOD_KEYS[1:9], np.array(values).T):
            np.testing.assert_array_equal(np.concatenate([c[key] for c in chunks[path]]), column[k], err_msg=key)


@pytest.mark.parametrize("flags", [4 | 8, 1 | 8], ids=["loss_raised_then_kept", "holes_filled"])
def test_polled_fields_stay_with_their_time_stamps_across_a_sample_loss(daq, emulator, flags):
    import vornak.core as core

    daq.subscribe(SAMPLE)
    daq.sync()
    # 301 samples in blocks of 7, a gap of 50 before block 14 (sample 98).
    emulator.control("stream", path=SAMPLE, count=43, per_block=7, timestamp=60000, timestamp_step=16,
                     gap_at=14, gap=16 * 50, values=demod_values(301))
    chunks = []
    for _ in range(60):
        try:
            data = daq.poll(0.05, 20, flags, True)
        except core.errors.SampleLossError:
            continue
        if SAMPLE in data:
            chunks.append(data[SAMPLE])
        if sum(np.count_nonzero(~np.isnan(c["x"])) for c in chunks) >= 301:
            break
    timestamps = np.concatenate([c["timestamp"] for c in chunks])
    slot = (timestamps.astype(np.int64) - 60000) // 16
    sent = (slot < 98) | (slot >= 148)
    k = np.where(slot < 98, slot, slot - 50)
    for key, column in zip(DEMOD_KEYS[1:9], np.array(demod_values(301)).T):
        values = np.concatenate([c[key] for c in chunks])
        np.testing.assert_array_equal(values[sent], column[k[sent]], err_msg=key)
        if key in ("x", "y"):
            assert np.isnan(values[~sent]).all()
    assert np.count_nonzero(sent) == 301
    assert np.count_nonzero(~sent) == (50 if flags & 1 else 0)


OTHER = "/dev1234/demods/1/sample"
DETECT, THROW = 8, 4
# Blocks as (path, first sample, samples) in the order they are sent, all at once, so that they
# come in few reads: a sample's x is its number and its time stamp 1000 + 16 times it.
BLOCK_ORDERS = {
    "runs_broken_by_another_path": [(SAMPLE, 0, 16), (SAMPLE, 16, 16), (SAMPLE, 32, 16), (OTHER, 0, 16), (OTHER, 16, 16),
                                    (SAMPLE, 48, 16), (OTHER, 32, 16), (OTHER, 48, 16), (SAMPLE, 64, 16)],
    "loss_inside_a_run": [(SAMPLE, 0, 16), (SAMPLE, 16, 16), (SAMPLE, 48, 16), (SAMPLE, 64, 16), (OTHER, 0, 16),
                          (OTHER, 16, 16)],
    # One sample's spacing too many where a block begins is a loss; inside a block it is not.
    "one_sample_lost_between_two_blocks": [(SAMPLE, 0, 16), (SAMPLE, 16, 16), (SAMPLE, 33, 16), (SAMPLE, 49, 16),
                                           (OTHER, 0, 16)],
    "loss_where_another_path_breaks_the_run": [(SAMPLE, 0, 16), (SAMPLE, 16, 16), (OTHER, 0, 16), (SAMPLE, 40, 16),
                                               (OTHER, 16, 16)],
    "empty_block_before_a_run": [(SAMPLE, 0, 16), (OTHER, 0, 16), (SAMPLE, 16, 0), (SAMPLE, 16, 16), (SAMPLE, 32, 16),
                                 (OTHER, 16, 16)],
}


def send_blocks(emulator, blocks):
    emulator.control("demod_blocks", blocks=[[path, first, count, first, 0] for path, first, count in blocks])


def sent_samples(blocks, path):
    return [k for p, first, count in blocks if p == path for k in range(first, first + count)]


@pytest.mark.parametrize("order", BLOCK_ORDERS.values(), ids=BLOCK_ORDERS.keys())
def test_blocks_of_two_paths_arrive_in_their_order_each_with_its_own_losses(daq, emulator, order):
    paths = subscribed_demodulators(daq, emulator, (0, 1))
    send_blocks(emulator, order)
    x = {path: [] for path in paths}
    lost = {path: False for path in paths}
    for _ in range(50):
        data = daq.poll(0.1, 20, DETECT, True)
        for path in data:
            x[path].extend(data[path]["x"].tolist())
            np.testing.assert_array_equal(data[path]["timestamp"], 1000 + 16 * data[path]["x"].astype(np.uint64))
            lost[path] = lost[path] or data[path]["time"]["dataloss"]
        if all(len(x[path]) >= len(sent_samples(order, path)) for path in paths):
            break
    for path in paths:
        sent = sent_samples(order, path)
        assert x[path] == sent, path
        gaps = any(b - a != 1 for a, b in zip(sent, sent[1:]))
        assert lost[path] == gaps, path


def test_each_loss_inside_a_stream_of_blocks_raises_once_and_no_sample_is_lost(daq, emulator):
    import vornak.core as core

    daq.subscribe(SAMPLE)
    daq.sync()
    order = [(SAMPLE, 0, 16), (SAMPLE, 16, 16), (SAMPLE, 48, 16), (SAMPLE, 64, 16), (SAMPLE, 96, 16), (SAMPLE, 112, 16)]
    send_blocks(emulator, order)
    x, raised = [], 0
    for _ in range(50):
        try:
            data = daq.poll(0.1, 20, DETECT | THROW, True)
        except core.errors.SampleLossError:
            raised += 1
            continue
        if SAMPLE in data:
            x.extend(data[SAMPLE]["x"].tolist())
        if len(x) >= 96:
            break
    assert x == sent_samples(order, SAMPLE)
    assert raised == 2


@pytest.mark.parametrize("recording", [0, 0.002])
def test_polls_that_end_inside_a_stream_of_small_blocks_split_it_without_loss(daq, emulator, recording):
    total = 40_000
    daq.subscribe(SAMPLE)
    daq.sync()
    emulator.control("counter_stream", path=SAMPLE, samples=total, timestamp=4096, timestamp_step=16, per_block=[16])
    counters = []
    deadline = time.monotonic() + 60
    while sum(len(c) for c in counters) < total:
        assert time.monotonic() < deadline, sum(len(c) for c in counters)
        data = daq.poll(recording, 20, DETECT, True)
        if SAMPLE in data:
            assert data[SAMPLE]["time"]["dataloss"] is False
            counters.append(data[SAMPLE]["x"])
    np.testing.assert_array_equal(np.concatenate(counters), np.arange(total, dtype=np.float64))
