"""qvDAQServer against a faulty data server: a server that closes, malformed blocks, a failing
time-base read, sample loss, vector nodes next to samples and asynchronous replies. Whatever data arrived is
delivered, and the session goes on working."""

import json
import statistics
import struct
import warnings

import numpy as np
import pytest

from tests.emulator import wire
from tests.python.fresh_interpreter import run_fresh_interpreter

SAMPLE = "/dev1234/demods/0/sample"
WAVE = "/dev1234/awgs/0/waveform/waves/0"
FREQ = "/dev1234/oscs/0/freq"
DETECT = 0x0008
THROW_DETECT = 0x0004 | DETECT


def demod_values(count):
    return [[0.5 * k, -0.25 * k, 1.0e6 + k, 0.125 * k, k, k % 3, 1.5 * k, -2.0 * k] for k in range(count)]


def stream_demod(emulator, count, timestamp, **arguments):
    emulator.control("stream", path=SAMPLE, count=count, per_block=1, timestamp=timestamp, timestamp_step=16,
                     values=demod_values(count), **arguments)


def timestamps_of(data):
    return np.asarray(data[SAMPLE]["timestamp"]) if SAMPLE in data else np.array([], dtype=np.uint64)


def poll_until(daq, predicate, attempts=20):
    """Polls until `predicate(data)` holds; returns the merged timestamps of every poll."""
    collected = []
    for _ in range(attempts):
        data = daq.poll(0.05, 20, 0, True)
        collected.append(timestamps_of(data))
        if predicate(np.concatenate(collected)):
            break
    return np.concatenate(collected)


def subscribed(daq, path=SAMPLE):
    daq.subscribe(path)
    daq.sync()


@pytest.mark.parametrize("abort, ended", [(False, "closed"), (True, "reset")], ids=["closed", "reset"])
def test_values_sent_before_the_server_closes_are_delivered_then_the_loss_raises(daq, emulator, abort, ended):
    import vornak.core as core

    subscribed(daq)
    stream_demod(emulator, 5, 10000)
    if abort:
        # Bytes the server has not read make its close a reset.
        emulator.control("pause_reading")
        daq.asyncSetInt("/dev1234/demods/0/order", 4)
    emulator.control("close", abort=abort)
    received = []
    # Either way the message says what to do next.
    with pytest.raises(core.errors.ConnectionError, match=f"was {ended}.* Connect again once the data server runs."):
        for _ in range(50):
            event = daq.pollEvent(100)
            if event:
                received.extend(event[SAMPLE]["timestamp"].tolist())
    if not abort:
        assert received == [10000 + 16 * k for k in range(5)]
    # The loss stays reported as such, and connect() opens a new connection.
    with pytest.raises(ConnectionError):
        daq.getInt("/dev1234/demods/0/order")
    daq.connect()
    assert daq.getInt("/dev1234/demods/0/order") == 4


def test_poll_returns_the_values_before_the_close_and_the_next_poll_raises(daq, emulator):
    import vornak.core as core

    subscribed(daq)
    stream_demod(emulator, 5, 20000)
    emulator.control("close")
    data = daq.poll(0.5, 50, 0, True)
    np.testing.assert_array_equal(timestamps_of(data), 20000 + 16 * np.arange(5, dtype=np.uint64))
    with pytest.raises(core.errors.ConnectionError):
        daq.poll(0.1, 10, 0, True)


@pytest.mark.parametrize(
    "block",
    [
        # A value block too short for its value type.
        wire.block(wire.VALUE, 0, b"\x03"),
        # A scope block cut off inside its path.
        wire.block(wire.VALUE, 0, struct.pack("<HIH", wire.SCOPE_WAVE, 1, 40) + b"/dev1234/sco"),
        # An error reply whose message length runs past the block.
        wire.block(wire.ERROR, 77, struct.pack("<HI", 0x800F, 1000) + b"short"),
    ],
    ids=["short_value", "truncated_scope_header", "bad_error_payload"],
)
def test_a_malformed_block_is_dropped_and_later_blocks_and_polls_work(daq, emulator, block):
    subscribed(daq)
    emulator.control("raw", hex=block.hex())
    stream_demod(emulator, 3, 30000)
    expected = 30000 + 16 * np.arange(3, dtype=np.uint64)
    got = poll_until(daq, lambda t: np.isin(expected, t).all())
    assert np.isin(expected, got).all()
    stream_demod(emulator, 2, 40000)
    later = poll_until(daq, lambda t: (t >= 40000).sum() == 2)
    np.testing.assert_array_equal(later[later >= 40000], [40000, 40016])
    assert daq.getInt("/dev1234/demods/0/order") == 4


def demod_block(path, dios, timestamp):
    """A value block of demodulator samples with these dio values, 16 ticks apart."""
    records = b"".join(struct.pack("<QddddIIdd", timestamp + 16 * k, 1.0, -1.0, 1.0e6, 0.0, dio, 0,
                                   0.0, 0.0) for k, dio in enumerate(dios))
    return wire.block(wire.VALUE, 0, wire.value_payload(wire.DEMOD_SAMPLE, len(dios), path, records))


def foreign_block(value_type, count, path, size):
    """A value block of `count` records of `value_type` in `size` bytes of the letter A."""
    return wire.block(wire.VALUE, 0, wire.value_payload(value_type, count, path, b"A" * size))


def test_a_block_is_read_as_what_it_says_it_is_whatever_came_before(daq, emulator):
    subscribed(daq)
    # An earlier event leaves ten samples in the session's event record.
    emulator.control("raw", hex=demod_block(SAMPLE, range(100, 110), 70000).hex())
    event = {}
    for _ in range(50):
        event = daq.pollEvent(100)
        if event:
            break
    assert event[SAMPLE]["dio"].tolist() == list(range(100, 110))
    # One sample, then four doubles with time stamps on its path: the doubles are no samples.
    emulator.control("raw", hex=(demod_block(SAMPLE, [7], 71000) +
                                 foreign_block(wire.DOUBLE_TS, 4, SAMPLE, 64) +
                                 demod_block(SAMPLE, [8], 71016)).hex())
    dios = []
    for _ in range(20):
        data = daq.poll(0.05, 20, 0, True)
        if SAMPLE in data:
            dios.extend(data[SAMPLE]["dio"].tolist())
        if 8 in dios:
            break
    assert dios == [7, 8]


@pytest.mark.parametrize("road", ["poll", "pollEvent"])
@pytest.mark.parametrize("first", [True, False], ids=["opening_a_poll", "after_a_sample"])
def test_a_block_of_an_unknown_value_type_is_dropped_wherever_it_comes(daq, emulator, first, road):
    subscribed(daq)
    unknown = foreign_block(119, 1, SAMPLE, 64)
    blocks = [unknown, demod_block(SAMPLE, [1], 72000)] if first else \
        [demod_block(SAMPLE, [1], 72000), unknown]
    emulator.control("raw", hex=b"".join(blocks + [demod_block(SAMPLE, [2], 72016)]).hex())
    if road == "poll":
        stamps = poll_until(daq, lambda t: len(t) >= 2).tolist()
    else:
        stamps = []
        for _ in range(50):
            stamps.extend(timestamps_of(daq.pollEvent(100)).tolist())
            if len(stamps) >= 2:
                break
    assert stamps == [72000, 72016]
    assert daq.getInt("/dev1234/demods/0/order") == 4


def test_poll_event_keeps_its_event_when_the_time_base_read_fails(daq, emulator):
    # Subscribing reads the time base ahead and fails; so does the read for the first event.
    emulator.control("fault", type=wire.GET, action="error", code=0x800F, message="busy", times=2)
    subscribed(daq)
    stream_demod(emulator, 1, 50000)
    with pytest.raises(RuntimeError, match="busy"):
        for _ in range(50):
            daq.pollEvent(100)
    event = daq.pollEvent(100)
    assert event[SAMPLE]["timestamp"].tolist() == [50000]


def test_poll_event_tries_a_kept_event_once_more_only(daq, emulator):
    emulator.control("fault", type=wire.GET, action="error", code=0x800F, message="busy", times=3)
    subscribed(daq)
    stream_demod(emulator, 1, 51000)
    emulator.control("stream", path=SAMPLE, count=1, per_block=1, timestamp=51016)
    with pytest.raises(RuntimeError, match="busy"):
        for _ in range(50):
            daq.pollEvent(100)
    with pytest.raises(RuntimeError, match="busy"):
        daq.pollEvent(100)
    event = {}
    for _ in range(20):
        event = daq.pollEvent(100)
        if event:
            break
    assert event[SAMPLE]["timestamp"].tolist() == [51016]


def poll_values(daq, path, count, flags=0, attempts=20):
    """Polls until `count` values of `path` have come; returns them and the errors raised."""
    values, errors = [], []
    for _ in range(attempts):
        try:
            data = daq.poll(0.05, 20, flags, True)
        except RuntimeError as e:
            errors.append(str(e))
            continue
        if path in data:
            values.extend(data[path]["value"].tolist())
        if len(values) >= count:
            break
    return values, errors


def test_poll_keeps_a_value_when_the_time_base_read_that_follows_it_fails(daq, emulator):
    # Nothing is subscribed, so the first value's node makes the first read of the time base.
    emulator.control("fault", type=wire.GET, action="error", code=0x800F, message="busy", times=1)
    emulator.control("stream", path=FREQ, count=3, values=[1.5, 2.5, 3.5], timestamp=90000)
    values, errors = poll_values(daq, FREQ, 3)
    assert len(errors) <= 1 and all("busy" in e for e in errors), errors
    assert values == [1.5, 2.5, 3.5]


def test_a_failed_poll_hands_what_it_had_received_to_the_next_one(daq, emulator):
    other_timebase = "/dev5678/system/properties/timebase"
    emulator.control("set_node", path=other_timebase, value_type=1, value=1 / 60e6)
    emulator.control("fault", type=wire.GET, action="error", code=0x800F, message="busy", times=1,
                     path=other_timebase)
    subscribed(daq)
    stream_demod(emulator, 3, 91000)
    emulator.control("stream", path="/dev5678/oscs/0/freq", count=1, values=[4.5], timestamp=91100)
    with pytest.raises(RuntimeError, match="busy"):
        daq.poll(0.3, 50, 0, True)
    data = daq.poll(0.1, 20, 0, True)
    np.testing.assert_array_equal(timestamps_of(data), 91000 + 16 * np.arange(3, dtype=np.uint64))
    assert data["/dev5678/oscs/0/freq"]["value"].tolist() == [4.5]


def test_a_time_base_refused_for_good_is_raised_once_and_the_other_device_streams(emulator):
    # In an interpreter of its own, so that its memory is its own: a poll that raised kept what
    # it had received for the next one, and that one raised too. The streams go at a rate a busy
    # machine still polls, so that what the process holds is what it keeps, not what it has yet
    # to poll; a refused device whose items were kept would grow by 64 MB a second.
    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1,
                     value=1 / 60e6)
    emulator.control("fault", type=wire.GET, action="error", code=0x800F, message="refused",
                     times=-1, path="/dev5678/system/properties/timebase")
    done = run_fresh_interpreter(
        """
        import json, socket, sys, time
        import vornak.core as core

        host, port, control_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
        control = socket.create_connection((host, control_port)).makefile("rw")
        def command(request):
            control.write(json.dumps(request) + "\\n")
            control.flush()
            return json.loads(control.readline())

        def resident():
            with open("/proc/self/statm") as statm:
                return int(statm.read().split()[1]) * 4096

        daq = core.qvDAQServer(host, port, 6)
        for device in ("dev1234", "dev5678"):
            daq.subscribe(f"/{device}/demods/0/sample")
        for device in ("dev1234", "dev5678"):
            command({"cmd": "counter_stream", "path": f"/{device}/demods/0/sample", "seconds": 6,
                     "per_block": [1000], "rate": 1_000_000})
        raised, samples, settled, peak, largest = [], 0, None, 0, 0
        started = time.monotonic()
        while time.monotonic() - started < 6:
            try:
                data = daq.poll(0.1, 10, 0, True)
            except RuntimeError as e:
                raised.append(str(e))
                continue
            if "/dev1234/demods/0/sample" in data:
                block = data["/dev1234/demods/0/sample"]
                samples += len(block["x"])
                largest = max(largest, sum(v.nbytes for v in block.values() if hasattr(v, "nbytes")))
            del data
            if settled is None and time.monotonic() - started > 2:
                settled = resident()
            peak = max(peak, resident())
        print(json.dumps({"raised": raised, "samples": samples, "growth": peak - settled,
                          "largest": largest}))
        """,
        emulator.host, emulator.port, emulator.control_port)
    result = json.loads(done.stdout.strip().splitlines()[-1])
    assert len(result["raised"]) == 1 and "refused" in result["raised"][0], result["raised"][:3]
    assert result["samples"] > 100_000
    assert result["growth"] <= (64 << 20) + 4 * result["largest"], result


def test_poll_with_throw_and_detect_raises_once_and_keeps_every_sample(daq, emulator):
    import vornak.core as core

    subscribed(daq)
    # 300 samples, a gap before sample 100, then more of them.
    emulator.control("stream", path=SAMPLE, count=300, per_block=1, timestamp=60000, timestamp_step=16,
                     gap_at=100, gap=16 * 50, values=demod_values(300))
    received = []
    raised = 0
    for _ in range(40):
        try:
            data = daq.poll(0.05, 20, THROW_DETECT, True)
        except core.errors.SampleLossError:
            raised += 1
            continue
        received.extend(timestamps_of(data).tolist())
        if len(received) >= 300:
            break
    assert raised == 1
    assert len(received) == 300
    assert received[99] == 60000 + 16 * 99
    assert received[100] == 60000 + 16 * 150


def test_a_poll_without_throw_never_raises_a_sample_loss(daq, emulator):
    import vornak.core as core

    subscribed(daq)
    # 300 samples with two gaps: before sample 100 and before sample 200.
    emulator.control("stream", path=SAMPLE, count=150, per_block=1, timestamp=60000, timestamp_step=16,
                     gap_at=100, gap=16 * 50, values=demod_values(150))
    emulator.control("stream", path=SAMPLE, count=150, per_block=1, timestamp=60000 + 16 * 200,
                     timestamp_step=16, gap_at=50, gap=16 * 50, values=demod_values(150))
    received = []
    with pytest.raises(core.errors.SampleLossError):
        for _ in range(40):
            received.extend(timestamps_of(daq.poll(0.05, 20, THROW_DETECT, True)).tolist())
    # The samples the throwing poll had received come with the next poll, marked as lost after.
    first = daq.poll(0.05, 20, DETECT, True)
    assert first[SAMPLE]["time"]["dataloss"] is True
    received.extend(timestamps_of(first).tolist())
    assert received[:101] == [60000 + 16 * k for k in range(100)] + [60000 + 16 * 150]
    for _ in range(40):
        if len(received) >= 300:
            break
        received.extend(timestamps_of(daq.poll(0.05, 20, DETECT, True)).tolist())
    assert len(received) == 300
    assert received[-1] == 60000 + 16 * 399


def test_a_vector_node_next_to_samples_keeps_both(daq, emulator):
    subscribed(daq)
    stream_demod(emulator, 2, 70000)
    emulator.control("vector", path=WAVE, values=[1.0, 2.0, 3.0])
    stream_demod(emulator, 2, 70032)
    vectors = []
    collected = []
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for _ in range(20):
            data = daq.poll(0.05, 20, 0, True)
            collected.append(timestamps_of(data))
            vectors.extend(data.get(WAVE, []))
            if len(np.concatenate(collected)) >= 4 and vectors:
                break
    np.testing.assert_array_equal(np.concatenate(collected), 70000 + 16 * np.arange(4, dtype=np.uint64))
    np.testing.assert_array_equal(vectors[-1]["vector"], [1.0, 2.0, 3.0])
    # The nested form has the vector's branch next to the samples'.
    emulator.control("vector", path=WAVE, values=[4.0])
    stream_demod(emulator, 1, 70064)
    nested = {}
    for _ in range(20):
        nested = daq.poll(0.05, 20)
        if "awgs" in nested.get("dev1234", {}):
            break
    assert sorted(nested["dev1234"]) == ["awgs", "demods"]
    np.testing.assert_array_equal(nested["dev1234"]["awgs"]["0"]["waveform"]["waves"]["0"][0]["vector"], [4.0])


def test_poll_event_and_get_give_a_vector_node(daq, emulator):
    record = struct.pack("<QHIIIIIIII", 5000, 32 + 16, 1, 0, 5, 16, 0, 0, 0, 0) + struct.pack("<dd", 1.0, 2.0)
    emulator.control("set_node", path=WAVE, value_type=wire.VECTOR, value={"hex": record.hex()})
    data = daq.get(f"{WAVE},/dev1234/demods/0/order", True)
    assert sorted(data) == sorted([WAVE, "/dev1234/demods/0/order"])
    np.testing.assert_array_equal(data[WAVE][0]["vector"], [1.0, 2.0])
    assert data[WAVE][0]["timestamp"] == 5000
    emulator.control("vector", path=WAVE, values=[1.0, 2.0])
    event = {}
    for _ in range(20):
        event = daq.pollEvent(50)
        if event:
            break
    np.testing.assert_array_equal(event[WAVE][0]["vector"], [1.0, 2.0])


def test_async_replies_never_become_samples_of_their_node(daq, emulator):
    subscribed(daq)
    stream_demod(emulator, 2, 80000)
    daq.asyncGetAsEvent(SAMPLE)
    stream_demod(emulator, 2, 80032)
    got = poll_until(daq, lambda t: len(t) >= 5)
    # The streamed samples and the requested value (the newest streamed one) arrive; the reply
    # itself carries no sample.
    assert sorted(got.tolist()) == [80000, 80016, 80016, 80032, 80048]


def test_subscribe_and_unsubscribe_take_bytes_paths(daq, emulator):
    daq.subscribe(SAMPLE.encode())
    daq.sync()
    assert SAMPLE in emulator.subscriptions()
    daq.unsubscribe([SAMPLE.encode()])
    daq.sync()
    assert emulator.subscriptions() == set()


def run_together(*workers, seconds=1.5):
    """Runs each worker in a loop on its own thread for `seconds`; returns the errors raised."""
    import threading
    import time

    errors = []
    stop = time.monotonic() + seconds

    def loop(work):
        try:
            while time.monotonic() < stop:
                work()
        except Exception as e:  # every failure is the test's finding
            errors.append(e)

    threads = [threading.Thread(target=loop, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return errors


@pytest.mark.parametrize("pair", ["poll+get", "poll+poll", "set+set"])
def test_two_threads_on_one_server_object_work_side_by_side(daq, emulator, pair):
    subscribed(daq)
    emulator.control("stream", path=SAMPLE, count=2000, per_block=4, timestamp=1000000, timestamp_step=16,
                     interval_ms=1, background=True)
    polled = []

    def poll():
        polled.extend(timestamps_of(daq.poll(0.02, 5, 0, True)).tolist())

    def get():
        assert daq.getInt("/dev1234/demods/0/order") == 4

    def set_int():
        daq.setInt("/dev1234/demods/0/order", 4)

    def set_double():
        daq.setDouble("/dev1234/oscs/0/freq", 2.0e6)

    workers = {"poll+get": (poll, get), "poll+poll": (poll, poll), "set+set": (set_int, set_double)}[pair]
    assert run_together(*workers) == []
    # Every streamed sample arrived once, in order, however the polls were interleaved.
    if polled:
        stamps = np.sort(np.array(polled, dtype=np.uint64))
        assert len(np.unique(stamps)) == len(stamps)
        assert ((stamps - 1000000) % 16 == 0).all()
    assert daq.getDouble("/dev1234/oscs/0/freq") in (1.0e6, 2.0e6)


def calls_in_a_loop_each(first, second, rounds=200):
    """Runs two workers on threads of their own, each calling in a loop, until either has made
    `rounds` calls; returns, for each worker, how many calls the other one completed while each
    of its calls waited, and the errors raised."""
    import threading

    calls = [0, 0]
    overtaken = [[], []]
    errors = []
    done = threading.Event()
    start = threading.Barrier(2)

    def loop(k, work):
        try:
            start.wait()
            while not done.is_set():
                before = calls[1 - k]
                work()
                overtaken[k].append(calls[1 - k] - before)
                calls[k] += 1
                if calls[k] == rounds:
                    done.set()
        except Exception as e:  # every failure is the test's finding
            errors.append(e)
            done.set()

    threads = [threading.Thread(target=loop, args=(k, w)) for k, w in enumerate((first, second))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return overtaken, errors


@pytest.mark.parametrize("pair", ["poll+get", "poll+poll", "set+set"])
def test_two_threads_calling_in_a_loop_get_similar_shares(daq, emulator, pair):
    def poll():
        daq.poll(0, 2, 0, True)

    def get():
        daq.getInt("/dev1234/demods/0/order")

    def set_int():
        daq.setInt("/dev1234/demods/0/order", 4)

    def set_double():
        daq.setDouble("/dev1234/oscs/0/freq", 2.0e6)

    workers = {"poll+get": (poll, get), "poll+poll": (poll, poll), "set+set": (set_int, set_double)}[pair]
    overtaken, errors = calls_in_a_loop_each(*workers)
    assert errors == []
    # Served in the order they come, the two take turns: while one call waits, the other thread
    # completes the call ahead of it and perhaps one more, not a run of them. The median keeps
    # the measure to the library's order: a thread that the machine does not run for a while
    # lets the other make many calls without anyone being served out of turn.
    for waits in overtaken:
        assert waits and statistics.median(waits) <= 2, overtaken


def test_help_lists_recursively_with_absolute_paths_of_leaves(daq, emulator, capsys):
    daq.help("/dev1234/demods/0")
    printed = capsys.readouterr().out
    assert "/dev1234/demods/0/order" in printed
    [listing] = [e for e in emulator.log() if e["type"] == wire.LIST_NODES_JSON]
    flags = struct.unpack("<I", bytes.fromhex(listing["payload"]))[0]
    assert flags == 7


@pytest.mark.parametrize("style", [0, 1, 2, 3, 4])
def test_licence_code_is_logged_as_stars_for_every_value_type(daq, emulator, tmp_path, style):
    code = "/dev1234/features/code"
    emulator.control("set_node", path=code, value_type=wire.INTEGER, value=0)
    log = tmp_path / "commands.log"
    daq.logOn(0xFFFFFFFF, str(log), style)
    daq.setInt(code, 987654321)
    daq.syncSetInt(code, 987654321)
    daq.setDouble(code, 987654321.0)
    emulator.control("set_node", path=code, value_type=wire.VECTOR, value={"hex": ""})
    daq.setVector(code, np.array([987654321], dtype=np.uint64))
    emulator.control("set_node", path=code, value_type=wire.BYTE_ARRAY, value="")
    daq.setString(code, "ABCD-987654321")
    daq.logOff()
    text = log.read_text()
    assert "987654321" not in text
    assert text.count("***") >= 5, text


def test_help_of_the_package_lists_its_classes():
    import pydoc

    import vornak.core

    text = pydoc.render_doc(vornak.core, renderer=pydoc.plaintext)
    classes = text.split("CLASSES", 1)
    assert len(classes) == 2, text[:2000]
    for name in ("qvDAQServer", "qvDiscovery", "qvListEnum"):
        assert f"class {name}" in classes[1]


EVENT_BYTES = 4 << 20
OTHER = "/dev1234/demods/1/sample"
# (samples, bytes after them) of the middle block of SAMPLE: the largest block an event holds, one
# byte more, 5 MiB and 16 MiB.
LARGE_BLOCKS = [(65536, 0), (65536, 1), (81920, 0), (262144, 0)]

LARGE_BLOCK_CHILD = """
import json, socket, sys
import numpy as np
import vornak.core as core

host, port, control_port, road, count, extra, SAMPLE, OTHER = sys.argv[1:]
port, control_port, count, extra = int(port), int(control_port), int(count), int(extra)
control = socket.create_connection((host, control_port)).makefile("rw")

def ask(**command):
    control.write(json.dumps(command) + "\\n")
    control.flush()
    return json.loads(control.readline())

daq = core.qvDAQServer(host, port, 6)
daq.setDebugLevel(5)
# A first value reads the device's time base, so that the poll below takes every block at once:
# a poll aligns the paths that are new to it, and would cut one that came in a later poll.
ask(cmd="demod_blocks", blocks=[["/dev1234/demods/2/sample", 0, 1, 0, 0]])
while not daq.poll(0.05, 100, 0, True):
    pass
fits = count * 64 + extra <= 4 << 20
# The time stamps go on without a gap, whatever is dropped: only the drop can mark the loss.
ask(cmd="demod_blocks", blocks=[[SAMPLE, 0, 10, 0, 0], [OTHER, 0, 10, 0, 0], [SAMPLE, 10, count, 10, extra],
                                [OTHER, 10, 10, 10, 0], [SAMPLE, 10 + count, 10, 10 + count if fits else 10, 0]])
x = {SAMPLE: [], OTHER: []}
loss = {SAMPLE: [], OTHER: []}
for attempt in range(100):
    data = daq.pollEvent(200) if road == "pollEvent" else daq.poll(1.0 if attempt == 0 else 0.1, 100, 0, True)
    for path in data:
        x[path].extend(np.asarray(data[path]["x"]).tolist())
        loss[path].append([bool(data[path]["time"]["dataloss"]), bool(data[path]["time"]["blockloss"])])
    if len(x[SAMPLE]) >= 20 + (count if fits else 0) and len(x[OTHER]) >= 20:
        break
print(json.dumps({"x": x, "loss": loss}))
"""


@pytest.mark.parametrize("road", ["poll", "pollEvent"])
@pytest.mark.parametrize("count, extra", LARGE_BLOCKS, ids=["4.00 MiB", "4 MiB + 1 byte", "5 MiB", "16 MiB"])
def test_a_block_larger_than_an_event_is_dropped_alone_with_an_error_and_its_path_marked(emulator, road, count,
                                                                                        extra):
    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
    done = run_fresh_interpreter(LARGE_BLOCK_CHILD, emulator.host, emulator.port, emulator.control_port, road,
                                 count, extra, SAMPLE, OTHER)
    result = json.loads(done.stdout.splitlines()[-1])
    size = count * 64 + extra
    fits = size <= EVENT_BYTES
    middle = list(range(10, 10 + count)) if fits else []
    assert result["x"][SAMPLE] == list(range(10)) + middle + list(range(10 + count, 20 + count))
    assert result["x"][OTHER] == list(range(20))
    assert not any(any(flags) for flags in result["loss"][OTHER]), result["loss"]
    if fits:
        assert not any(any(flags) for flags in result["loss"][SAMPLE]), result["loss"]
        assert "larger than max event size" not in done.stderr
    else:
        # The data after the dropped block carries the loss: the last result of the path.
        assert result["loss"][SAMPLE][-1] == [True, True], result["loss"]
        assert (f"Node data larger than max event size: dropped a block of {size} bytes of {SAMPLE}"
                in done.stderr), done.stderr
