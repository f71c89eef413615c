"""The recorder module from Python: its parameters, triggered, gridded, forced and continuous
recording against the emulator's square wave, and reads. The emulator's demodulator 2 streams x
= -1 in the first half of every period P and +1 in the second; its trigger word carries the
period number modulo 4 from bit 18 up."""

import time

import numpy as np
import pytest

import vornak.core as core
from tests.emulator import daq_generator as generator
from tests.python.daq_fixture import S, T, modules_emulator, server  # noqa: F401
from tests.python.fresh_interpreter import run_fresh_interpreter

SQUARE = "/dev1234/demods/2/sample"
RAW = "/dev1234/raw/demods/2/sample"
LOWPASS = "/dev1234/trigger/0/lowpass"
P = generator.SIGNALS[2]["x"]["period"]
DELAY_TICKS = int(0.001 / T)          # the default delay, -0.001 s
DURATION_TICKS = int(0.01 / T)        # the default duration
HANG = 60.0                           # a bound on waits for events that only ends a hang


def header(chunk, key):
    return chunk["header"][key][0]


def wait_for(condition, timeout=HANG):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


def crossing(tick):
    """The interpolated rising crossing the trigger reports for a window holding `tick`: the
    middle between the last sample of the low half and the first of the high one."""
    rise = (tick + DELAY_TICKS) // P * P + P // 2
    return rise - S // 2


def recorder(server, trigger_type=1, node=SQUARE + ".x", **settings):
    rec = server.record()
    rec.set("0/triggernode", node)
    rec.set("0/type", trigger_type)
    rec.set("0/holdoff/time", 0.0)
    for path, value in settings.items():
        rec.set(path.replace("__", "/"), value)
    return rec


def read_all(rec, path, count, timeout=HANG):
    chunks = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and len(chunks) < count:
        chunks.extend(rec.read(True).get(path, []))
        time.sleep(0.1)
    return chunks


def test_parameters_defaults_and_derived_values(server):
    rec = server.record()
    doubles = {"buffersize": 1.0, "0/delay": -0.001, "0/duration": 0.01, "0/holdoff/time": 0.2,
               "0/pulse/max": 0.001, "0/pulse/min": 0.0, "0/level": 0.0, "0/bandwidth": 0.0}
    ints = {"flags": 1, "historylength": 100000, "0/type": 1, "0/grid/cols": 512, "0/grid/operation": 1,
            "0/hwtrigsource": 4, "0/source": 2, "0/eventcount/mode": 1, "0/count": 1, "0/edge": 1,
            "0/grid/rows": 1, "0/grid/repetitions": 1, "0/bits": 1, "0/bitmask": 1, "triggered": 0, "endless": 0}
    assert {p: rec.getDouble(p) for p in doubles} == doubles
    assert {p: rec.getInt(p) for p in ints} == ints
    assert rec.getString("0/triggernode") == ""

    rec.set("0/duration", 2.0)
    assert rec.getDouble("buffersize") == pytest.approx(2.2, abs=1e-12)
    rec.set("0/duration", 0.01)
    assert rec.getDouble("buffersize") == 1.0
    rec.set("0/duration", 0)
    assert rec.getDouble("0/duration") == 1e-6
    for path in ("0/grid/cols", "0/grid/rows", "0/grid/repetitions"):
        rec.set(path, 0)
        assert rec.getInt(path) == 1, path
        rec.set(path, -3)
        assert rec.getInt(path) == 1, path
    rec.set("forcetrigger", 1)
    assert rec.getInt("forcetrigger") == 0
    with pytest.raises(core.errors.CoreError, match="read-only"):
        rec.set("triggered", 1)

    fresh = server.record()
    fresh.set("buffersize", 0.05)
    assert (fresh.getDouble("buffersize"), fresh.getDouble("0/delay"), fresh.getDouble("0/duration")) == (0.1, 0, 0)

    relative = server.record()
    relative.set("0/triggernode", "dev1/demods/0/sample.x")
    with pytest.raises(core.errors.CoreError, match=r"The parameter 'trigger/0/triggernode' must be an absolute path\."):
        relative.getInt("0/type")


def test_log_lines_of_buffer_and_duration_changes(modules_emulator):
    done = run_fresh_interpreter(
        """
        import sys
        import vornak.core as core

        server = core.qvDAQServer(sys.argv[1], int(sys.argv[2]), 6)
        server.setDebugLevel(0)
        rec = server.record()
        rec.set("0/duration", 2.0)
        rec.set("0/duration", 0)
        rec.getInt("0/type")
        """,
        modules_emulator.host, modules_emulator.port)
    assert ("Updated the SW trigger buffer size automatically to 2.2s in order to match the requested "
            "recording time.") in done.stderr
    assert done.stderr.count("Duration must not be smaller or equal zero. Will change it to 1 us.") == 1


def test_triggered_windows_hold_the_served_samples(server):
    rec = recorder(server, **{"0/count": 3})
    rec.subscribe(SQUARE)
    rec.subscribe(RAW)
    rec.execute()
    assert wait_for(lambda: rec.finished())
    assert rec.progress().tolist() == [1.0]
    assert wait_for(lambda: rec.getInt("triggered") == 0)
    result = rec.read(True)
    assert LOWPASS in result
    assert RAW not in result, "streams whose path contains 'raw' are never recorded"
    chunks = result[SQUARE]
    assert [header(c, "triggernumber") for c in chunks] == [0, 1, 2]
    for chunk in chunks:
        assert header(chunk, "flags") & 1
        ts = np.asarray(chunk["timestamp"], dtype=np.uint64)
        start = crossing(int(ts[1])) - DELAY_TICKS
        inside = ts[(ts >= start) & (ts < start + DURATION_TICKS)]
        # The window and one neighbouring sample on each side, every sample as served.
        assert len(ts) == len(inside) + 2
        assert int(ts[0]) < start <= int(ts[1]) and int(ts[-2]) < start + DURATION_TICKS <= int(ts[-1])
        assert np.all(np.diff(ts.astype(np.int64)) == S)
        np.testing.assert_array_equal(chunk["x"], generator.formula(generator.SIGNALS[2]["x"], ts))
    crossings = [crossing(int(np.asarray(c["timestamp"])[1])) for c in chunks]
    assert all((c + S // 2 - P // 2) % P == 0 for c in crossings)
    # A second read hands the nodes over without chunks.
    again = rec.read(True)
    assert again[SQUARE] == []

    # The data acquisition module with the same trigger finds the same crossings.
    daq = server.dataAcquisitionModule()
    daq.set("triggernode", SQUARE + ".x")
    daq.set("type", 1)
    daq.set("holdoff/time", 0.0)
    daq.set("grid/mode", 1)
    daq.set("grid/cols", 50)
    daq.set("duration", 50 * S * T)
    daq.set("delay", 0.0)
    daq.set("count", 3)
    daq.subscribe(SQUARE + ".x")
    daq.execute()
    grids = read_all(daq, SQUARE + ".x", 3)
    assert len(grids) >= 3
    for grid in grids[:3]:
        first = int(np.asarray(grid["timestamp"], dtype=np.uint64)[0][0])
        assert (first + S // 2 - P // 2) % P == 0, "each row starts at a crossing"


def test_grid_rows_average_windows_and_progress(server):
    # Grid points 0.3 samples after each crossing's midpoint: never halfway between two samples.
    rec = recorder(server, **{"0/grid/mode": 1, "0/grid/rows": 4, "0/grid/repetitions": 2, "0/grid/cols": 8,
                              "0/count": 1, "0/delay": 0.3 * S * T, "0/duration": 8 * S * T,
                              # 11 periods between triggers: at most one per buffer period, so
                              # that every row shows in the progress
                              "0/holdoff/time": 1.3})
    rec.subscribe(SQUARE)
    rec.execute()
    seen = []
    deadline = time.monotonic() + HANG
    while not rec.finished() and time.monotonic() < deadline:
        progress = float(rec.progress()[0])
        if not seen or seen[-1] != progress:
            seen.append(progress)
        time.sleep(0.05)
    assert rec.finished()
    assert set(seen) <= {0.0, 0.25, 0.5, 0.75, 1.0}
    first_full = seen.index(1.0)
    assert 0.25 in seen[first_full:], "the second repetition starts the rows again"
    chunks = rec.read(True)[SQUARE]
    assert len(chunks) == 1, "the ninth trigger finds the grid complete and is not recorded"
    [grid] = chunks
    assert header(grid, "flags") & 1
    assert (header(grid, "gridrows"), header(grid, "gridcols"), header(grid, "gridrepetitions")) == (4, 8, 2)
    assert header(grid, "gridcoldelta") == S * T
    ts = np.asarray(grid["timestamp"], dtype=np.uint64)
    y = np.asarray(grid["y"])
    assert y.shape == (4, 8)
    ramp = generator.SIGNALS[2]["y"]
    for row in range(4):
        # The row's grid lies on the window of trigger `row`; trigger `row + 4` comes 44 periods later.
        first = ts[row].astype(np.int64)
        assert np.all(np.diff(first) == S)
        assert (int(first[0]) - crossing(int(first[0]))) == int(0.3 * S)
        windows = []
        for offset in (0, 44 * P):
            grid_ticks = first + offset
            samples = np.arange(grid_ticks[0] // S - 2, grid_ticks[-1] // S + 3, dtype=np.int64) * S
            nearest = np.interp(np.round(grid_ticks / S) * S, samples, generator.formula(ramp, samples))
            windows.append(nearest)
        np.testing.assert_allclose(y[row], np.mean(windows, axis=0), rtol=0, atol=1e-12)


def test_awg_rows_come_from_the_trigger_word(server):
    # The first grid starts in whatever row the first trigger word names; the second is whole.
    rec = recorder(server, **{"awgcontrol": 1, "0/grid/mode": 1, "0/grid/rows": 4, "0/grid/cols": 4,
                              "0/count": 2, "0/delay": 0.0, "0/duration": 4 * S * T})
    rec.subscribe(SQUARE)
    rec.execute()
    assert wait_for(lambda: rec.finished())
    grids = rec.read(True)[SQUARE]
    assert len(grids) == 2
    grid = grids[-1]
    trig = np.asarray(grid["trigger"])
    ts = np.asarray(grid["timestamp"], dtype=np.uint64)
    for row in range(4):
        # Each row holds the window of the period whose trigger word carries its number.
        assert int(ts[row][0]) // P % 4 == row
        assert np.all((trig[row].astype(np.int64) >> 18) == row)


def test_forced_and_continuous_recording(server, modules_emulator):
    # A trigger forced before any data neither blocks nor delays the crossings after it. The
    # stream sends nothing until the module has taken the forced trigger: "triggered" reads 1
    # once a trigger is pending, and without samples only the forced one can be.
    tick = modules_emulator.control("daq_generator")["tick"]
    modules_emulator.control("daq_gaps", gaps=[[tick, 2 ** 63]])
    rec = recorder(server, **{"0/count": 3})
    rec.subscribe(SQUARE)
    rec.set("forcetrigger", 1)
    rec.execute()
    assert wait_for(lambda: rec.getInt("triggered") == 1)
    modules_emulator.control("daq_gaps", gaps=[])
    assert wait_for(lambda: rec.finished())
    chunks = rec.read(True)[SQUARE]
    assert [header(c, "triggernumber") for c in chunks][-2:] == [len(chunks) - 2, len(chunks) - 1]

    # A trigger forced while data flows records the window at the newest time stamp.
    forced = recorder(server, **{"0/level": 5.0, "endless": 1})
    forced.subscribe(SQUARE)
    forced.execute()
    # A read names a node once the module holds samples of it (no window comes at this level).
    assert wait_for(lambda: SQUARE in forced.read(True))
    forced.set("forcetrigger", 1)
    [window] = read_all(forced, SQUARE, 1)
    ts = np.asarray(window["timestamp"], dtype=np.uint64)
    assert len(ts) == DURATION_TICKS // S + 2 or len(ts) == DURATION_TICKS // S + 3
    forced.finish()

    # Without a trigger the streams are recorded whole, once, one header per buffer period.
    whole = recorder(server, trigger_type=0, **{"endless": 1})
    whole.subscribe(SQUARE)
    whole.subscribe(RAW)
    whole.execute()
    # A read hands the chunks over: they are gathered until two buffer periods have come.
    chunks = []

    def two_periods():
        result = whole.read(True)
        assert RAW not in result
        chunks.extend(result.get(SQUARE, []))
        return len(chunks) >= 2

    assert wait_for(two_periods)
    ts = np.concatenate([np.asarray(c["timestamp"], dtype=np.uint64) for c in chunks])
    assert np.all(np.diff(ts.astype(np.int64)) == S), "every sample exactly once"
    assert len({header(c, "createdtimestamp") for c in chunks}) == len(chunks)
    whole.finish()


def test_history_keeps_at_most_historylength_records(server):
    rec = recorder(server, **{"endless": 1, "historylength": 3})
    rec.subscribe(SQUARE)
    rec.execute()
    # The bound shows in a read after more windows were made than it keeps: the trigger numbers
    # count them. Until one shows that, the reads come further apart; each holds the bound too.
    newest, pause = -1, 0.5
    deadline = time.monotonic() + HANG
    while True:
        time.sleep(pause)
        chunks = rec.read(True).get(SQUARE, [])
        assert len(chunks) <= 3
        starts = [int(np.asarray(c["timestamp"], dtype=np.uint64)[1]) for c in chunks]
        assert starts == sorted(starts)
        if chunks:
            last = int(header(chunks[-1], "triggernumber"))
            if last - newest > 3:
                break
            newest = last
        assert time.monotonic() < deadline, "never more windows between two reads than the history keeps"
        pause = min(2 * pause, 8.0)
    assert 1 <= len(chunks) <= 3
    rec.finish()


def window_starts(chunks):
    """The first time stamp inside each window (the one before it is the edge sample)."""
    return [int(np.asarray(c["timestamp"], dtype=np.uint64)[1]) for c in chunks]


def test_event_count_and_digital_triggers_on_counter_and_dio_streams(server):
    # The counter counts half periods: mode 1 triggers at every increment.
    counting = recorder(server, trigger_type=8, node=generator.COUNTER_PATH + ".value",
                        **{"0/count": 3, "0/eventcount/mode": 1, "0/delay": 0.0})
    counting.subscribe(generator.COUNTER_PATH)
    counting.execute()
    assert wait_for(lambda: counting.finished())
    chunks = counting.read(True)[generator.COUNTER_PATH]
    assert len(chunks) == 3
    for chunk, start in zip(chunks, window_starts(chunks)):
        assert start % generator.COUNTER_STEP == 0
        assert np.all(np.diff(np.asarray(chunk["counter"], dtype=np.int64)) >= 0)

    # DIO bits count quarter periods modulo 8: the pattern 0b101 is entered once every 8 of them.
    digital = server.record()
    digital.set("0/path", generator.DIO_PATH)
    for path, value in {"0/type": 2, "0/bits": 0b101, "0/bitmask": 0b111, "0/edge": 1, "0/holdoff/time": 0.0,
                        "0/count": 2, "0/delay": 0.0}.items():
        digital.set(path, value)
    digital.subscribe(generator.DIO_PATH)
    digital.execute()
    assert wait_for(lambda: digital.finished())
    chunks = digital.read(True)[generator.DIO_PATH]
    assert len(chunks) == 2
    for start in window_starts(chunks):
        assert start % (8 * generator.DIO_STEP) == 5 * generator.DIO_STEP


def test_filtered_trigger_restarts_after_a_gap(server, modules_emulator):
    # B = 500 Hz * 2 * S * T = 0.24 of the Nyquist frequency: the filter settles in a few samples.
    rec = recorder(server, **{"endless": 1, "0/bandwidth": 500.0})
    rec.subscribe(SQUARE)
    rec.execute()
    # A read hands its chunks over, so they are gathered until five windows after the gap have
    # come: on a loaded machine the module runs seconds behind the stream.
    windows, filtered = [], []

    def window_times():
        return [int(header(c, "createdtimestamp")) + DELAY_TICKS for c in windows]

    def gathered():
        result = rec.read(True)
        windows.extend(result.get(SQUARE, []))
        filtered.extend(result.get(LOWPASS, []))
        return windows

    # The gap is placed once the filter has triggered before it: on a loaded machine the module
    # may begin its run later than any fixed point of the stream's clock. It begins and ends at
    # the same point of the high half of a period: a rise that a gap hides would be found,
    # interpolated into the gap, between the last sample before it and the first settled one
    # after it.
    wait_for(gathered)
    assert windows, "no window before the gap"
    now = modules_emulator.control("daq_generator")["tick"]
    first = ((now + int(0.3 / T)) // P + 1) * P + int(0.6 * P)
    gap = (first, first + 3 * P)
    modules_emulator.control("daq_gaps", gaps=[list(gap)])

    def restarted():
        gathered()
        return sum(c > gap[1] for c in window_times()) >= 5

    wait_for(restarted)
    rec.finish()
    crossings = window_times()
    assert crossings == sorted(crossings)
    for c in crossings:
        # The low-pass output crosses the level a few samples after the input does.
        assert 0 < (c - P // 2) % P < 4 * S, c
    assert any(c < gap[0] for c in crossings) and sum(c > gap[1] for c in crossings) >= 5, \
        "the filter restarts after the gap"
    lowpass = np.concatenate([np.asarray(c["value"]) for c in filtered])
    assert lowpass.size > 0 and np.all(np.abs(lowpass) <= 1.2)


def test_pulse_trigger_takes_pulses_of_the_allowed_width(server, modules_emulator):
    # The square wave is above the level for P/2 = 0.0625 s of every period; the trigger time is
    # the fall that ends the pulse.
    fits = recorder(server, trigger_type=3, **{"0/count": 2, "0/pulse/min": 0.05, "0/pulse/max": 0.07})
    fits.subscribe(SQUARE)
    fits.execute()
    assert wait_for(lambda: fits.finished())
    chunks = fits.read(True)[SQUARE]
    assert len(chunks) == 2
    for chunk in chunks:
        fall = int(header(chunk, "createdtimestamp")) + DELAY_TICKS
        assert (fall + S // 2) % P == 0, "midway between the last high and the first low sample"

    too_short = recorder(server, trigger_type=3, **{"0/count": 3, "0/pulse/min": 0.0, "0/pulse/max": 0.06})
    too_short.subscribe(SQUARE)
    too_short.execute()
    # That the module has looked at 2 s of pulses (from the tick at which it is streamed the
    # samples) shows in one made short after them: a gap of 64 samples from its rise on starts it
    # 64 samples late. A gap set after its start may have shortened its pulse all the same, in
    # whole or in part: the plan is laid again from a later tick, and that pulse is let pass.
    assert wait_for(lambda: SQUARE in modules_emulator.subscriptions())
    start = modules_emulator.control("daq_generator")["tick"] + int(2.0 / T)
    spoiled = []
    deadline = time.monotonic() + HANG
    while True:
        rise = start // P * P + P + P // 2
        modules_emulator.control("daq_gaps", gaps=[[rise, rise + 64 * S]])
        now = modules_emulator.control("daq_generator")["tick"]
        if now < rise:
            break
        assert time.monotonic() < deadline, "the gap was never set before its start"
        spoiled.append(rise + P // 2 - S // 2)
        start = now + int(0.5 / T)
    made = rise + P // 2 - S // 2
    windows = []

    def made_one_read():
        windows.extend(too_short.read(True).get(SQUARE, []))
        return any(int(header(c, "createdtimestamp")) + DELAY_TICKS >= made for c in windows)

    assert wait_for(made_one_read)
    falls = [int(header(c, "createdtimestamp")) + DELAY_TICKS for c in windows]
    # No other pulse is short enough, the one under way when the trigger armed neither: its
    # start was not seen. The count of 3 leaves room for pulses that a late gap spoiled.
    assert [f for f in falls if f not in spoiled] == [made]
    assert too_short.finished() == (len(falls) >= 3)
    too_short.finish()


def test_trigger_node_spellings_level_finding_and_legacy_paths(server):
    # Upper case names the same node; the level finder sets level and hysteresis from the signal.
    rec = recorder(server, node=SQUARE.upper() + ".x", **{"0/findlevel": 1, "endless": 1})
    rec.subscribe(SQUARE)
    rec.execute()
    assert wait_for(lambda: rec.getInt("0/findlevel") == 0)
    assert rec.getDouble("0/level") == pytest.approx(0.0, abs=1e-12)
    assert rec.getDouble("0/hysteresis") == pytest.approx(0.2, abs=1e-12)  # a tenth of the range, one edge
    assert read_all(rec, SQUARE, 1), "the found level triggers"
    rec.finish()

    legacy = server.record()
    legacy.set("0/path", "demods/2/sample")
    with pytest.raises(core.errors.CoreError, match=r"Device has not been set\. The parameter 'trigger/device' must "
                                                    r"be set to a device ID in order for the recorder module to work\."):
        legacy.getInt("0/type")
    legacy.set("device", "dev1234")
    legacy.set("0/path", "Demods/2/Sample")
    legacy.set("0/source", 0)
    for path, value in {"0/holdoff/time": 0.0, "0/count": 2}.items():
        legacy.set(path, value)
    legacy.subscribe(SQUARE)
    legacy.execute()
    assert wait_for(lambda: legacy.finished())
    assert len(legacy.read(True)[SQUARE]) == 2


def test_retrigger_joins_overlapping_windows_and_counts_each(server):
    # Windows of 1.5 periods overlap the next one: with retrigger they grow one chunk per pass.
    rec = recorder(server, **{"0/retrigger": 1, "0/duration": 1.5 * P * T, "0/count": 4})
    rec.subscribe(SQUARE)
    rec.execute()
    assert wait_for(lambda: rec.finished())
    chunks = rec.read(True)[SQUARE]
    assert 1 <= len(chunks) < 4
    for chunk in chunks:
        ts = np.asarray(chunk["timestamp"], dtype=np.int64)
        assert np.all(np.diff(ts) == S), "joined windows hold every sample once"
    assert sum(len(c["timestamp"]) for c in chunks) > 2 * P // S


@pytest.mark.parametrize("fileformat", [0, 4])
def test_save_on_read_writes_only_for_reads_that_return_data(server, tmp_path, fileformat):
    rec = recorder(server)
    rec.set("save/directory", str(tmp_path))
    rec.set("save/fileformat", fileformat)
    rec.set("save/saveonread", 1)
    rec.subscribe(SQUARE)
    rec.execute()
    # Reads every 0.2 s: most come between two triggers of the square wave and return nothing.
    with_data = without_data = 0
    deadline = time.monotonic() + HANG
    while (with_data == 0 or without_data < 5) and time.monotonic() < deadline:
        if rec.read(True).get(SQUARE):
            with_data += 1
        else:
            without_data += 1
        time.sleep(0.2)
    assert with_data > 0 and without_data >= 5
    assert wait_for(lambda: rec.getInt("save/save") == 0)
    rec.finish()
    folders = [p for p in tmp_path.iterdir() if p.is_dir()]
    files = [p for p in tmp_path.rglob("*") if p.is_file()]
    assert len(files) == len(folders) == with_data, sorted(str(p.relative_to(tmp_path)) for p in files)
