"""The data acquisition module from Python against the emulator's streaming device: parameters,
continuous and triggered grids, resampling, spectra, reads and errors."""

import json
import re
import textwrap
import time

import numpy as np
import pytest

import vornak.core as core
from tests.python.daq_fixture import (S, SAMPLE, T, TRIGGER, expected, modules_emulator, read_chunks,  # noqa: F401
                                      read_finished, server)
from tests.python.fresh_interpreter import run_fresh_interpreter

X = SAMPLE + ".x"
# How long a wait for the module may last before it counts as hung: generous, as a loaded
# machine stretches every step of a run.
HANG = 60.0


def header(chunk, key):
    return chunk["header"][key][0]


def continuous(server, signal=".x", cols=100, device=True, **settings):
    daq = server.dataAcquisitionModule()
    if device:
        daq.set("device", "dev1234")
    daq.set("type", 0)
    daq.set("endless", 1)
    daq.set("grid/cols", cols)
    for path, value in settings.items():
        daq.set(path.replace("__", "/"), value)
    daq.subscribe(SAMPLE + signal)
    daq.execute()
    return daq


def exact_chunks(daq, name, count):
    """Finished grids, each placed exactly on the samples."""
    chunks = read_finished(daq, name, count)
    assert all(header(c, "flags") & 0x400 for c in chunks)
    return chunks


def schedule_edges(emulator, count, spacing_s=0.25, first_s=0.4, width_s=0.05, now=None):
    """Trigger-line edges in the near future (from the tick `now`, the emulator's current one by
    default) on sample ticks: returns (rising, falling) ticks."""
    if now is None:
        now = emulator.control("daq_generator")["tick"]
    align = lambda t: (t // S + 1) * S  # noqa: E731
    rising = [align(now + int((first_s + k * spacing_s) / T)) for k in range(count)]
    falling = [align(r + int(width_s / T)) for r in rising]
    emulator.control("daq_edges", edges=[[r, 1] for r in rising] + [[f, 0] for f in falling])
    return rising, falling


def rate_sets(emulator):
    """The rates of demodulator 0 that clients set at the emulator, in order."""
    return [np.frombuffer(bytes.fromhex(e["payload"]), "<f8")[0] for e in emulator.log()
            if e["type"] == 8 and e["path"] == "/dev1234/demods/0/rate"]


def wait_until(ready, what):
    deadline = time.monotonic() + HANG
    while not ready():
        assert time.monotonic() < deadline, f"{what} never happened"
        time.sleep(0.02)


def streaming_tick(emulator):
    """The emulator's tick once a module has subscribed the samples and the trigger stream: the
    first sample of each it is sent comes no later than that tick."""
    wait_until(lambda: {SAMPLE, TRIGGER} <= emulator.subscriptions(), "the module's subscription of its streams")
    return emulator.control("daq_generator")["tick"]


def triggered(server, emulator, edge=1, rows=2, count=1, cols=100):
    daq = server.dataAcquisitionModule()
    daq.set("triggernode", TRIGGER + ".trigin1")
    daq.set("type", 6)
    daq.set("edge", edge)
    daq.set("holdoff/time", 0.0)
    daq.set("delay", -10 * S * T)
    daq.set("grid/rows", rows)
    daq.set("grid/cols", cols)
    daq.set("count", count)
    daq.subscribe(X)
    daq.execute()
    streaming_tick(emulator)  # the edges come after samples that tell the sample interval
    return daq


def test_parameters_defaults_clamps_and_derived_buffers(server):
    daq = server.dataAcquisitionModule()
    listed = daq.listNodes("*", recursive=True, leavesonly=True)
    assert len(listed) == 51, listed
    defaults = {"grid/mode": 4, "buffercount": 2, "flags": 8, "spectrum/overlapped": 1, "historylength": 100000,
                "grid/cols": 512, "type": 1, "endless": 0, "enable": 0}
    assert {p: daq.getInt(p) for p in defaults} == defaults
    assert daq.getDouble("buffersize") == 1.0
    cases = [("refreshrate", 0.05, "refreshrate", 0.1), ("refreshrate", 500, "refreshrate", 200.0)]
    for path, value, read, stored in cases:
        daq.set(path, value)
        assert daq.getDouble(read) == stored
    daq.set("refreshrate", 5)
    daq.set("duration", 3)
    assert (daq.getDouble("buffersize"), daq.getInt("buffercount")) == (0.2, 17)
    assert (daq.getDouble("duration"), daq.getDouble("delay")) == (3.0, -0.001)
    daq.set("flags", 3)
    assert daq.getInt("flags") == 11
    daq.set("count", 2 ** 40)
    assert daq.getInt("count") == 4294967295
    daq.set("forcetrigger", 1)
    assert daq.getInt("forcetrigger") == 0
    daq.set("fft/window", 7)
    assert daq.getInt("fft/window") == 1, "a number naming no window keeps the window"
    daq.set("grid/waterfall", 1)
    assert daq.getInt("grid/rowrepetition") == 1
    with pytest.raises(core.errors.CoreError):
        daq.set("buffersize", 2.0)


def test_log_lines_of_clamps_flags_grids_and_spectra(modules_emulator, tmp_path):
    done = run_fresh_interpreter(
        """
        import json, socket, sys, time
        import vornak.core as core

        server = core.qvDAQServer(sys.argv[1], int(sys.argv[2]), 6)
        server.setDebugLogpath(sys.argv[3])
        server.setDebugLevel(0)
        daq = server.dataAcquisitionModule()
        daq.set("refreshrate", 0.05)
        daq.set("refreshrate", 500)
        daq.set("historylength", 0)
        daq.set("flags", 3)
        daq.set("refreshrate", 5)
        daq.set("device", "dev1234")
        daq.set("type", 0)
        daq.set("endless", 1)
        daq.set("grid/cols", 1000)
        daq.set("fft/window", 0)
        daq.subscribe("/dev1234/demods/0/sample.xiy.fft.abs")
        daq.execute()
        assert daq.getInt("grid/cols") == 512
        control = socket.create_connection((sys.argv[1], int(sys.argv[4])))
        replies = control.makefile()

        def ask(command):
            control.sendall(json.dumps(command).encode() + b"\\n")
            return json.loads(replies.readline())

        def wait_until(ready):
            deadline = time.monotonic() + 60
            while not ready():
                assert time.monotonic() < deadline
                time.sleep(0.02)

        # A grid: the sample interval is known and the duration updated for it.
        wait_until(lambda: daq.read(True).get("/dev1234/demods/0/sample.xiy.fft.abs"))
        daq.set("spectrum/enable", 1)
        rate = "/dev1234/demods/0/rate"

        def restarted_for_the_spectrum():
            # The restart writes the rate (a double set, type 8) and then waits for the device
            # (a sync, type 26), which drops whatever arrived before its reply: a change the
            # server sent in between would be dropped with the module's own.
            log = ask({"cmd": "log"})["log"]
            written = [i for i, e in enumerate(log) if e["type"] == 8 and e["path"] == rate]
            return bool(written) and any(e["type"] == 26 for e in log[written[0] + 1:])

        wait_until(restarted_for_the_spectrum)
        # A change of the rate at the server: the module restarts, and takes the new span.
        ask({"cmd": "change_node", "path": rate, "value_type": 32, "value": 6500.0})
        wait_until(lambda: daq.getDouble("spectrum/frequencyspan") == 6500.0)
        daq.finish()
        """,
        modules_emulator.host, modules_emulator.port, tmp_path, modules_emulator.control_port)
    err = done.stderr
    assert ("A refresh rate smaller than 0.1 Hz is not beneficial due to long refresh times. "
            "Will clamp refresh rate.") in err
    assert ("A refresh rate larger than 200.0 Hz is not beneficial due to large processing load. "
            "Will clamp refresh rate.") in err
    assert "Module parameter /historylength clamped from 0 to 1" in err
    align = "Flag 'align' (2) is not supported by dataAcquisitionModule and will be ignored."
    assert err.count(align) == 2
    assert "Found frequency domain signal. Will change column size to 512." in err
    assert "Updating duration to " in err
    assert "Received update for '/dev1234/demods/0/rate' - restarting." in err
    assert rate_sets(modules_emulator)[:1] == [13000.0]


def test_continuous_exact_grids_hold_the_samples_bit_for_bit(server):
    for device in (True, False):
        daq = continuous(server, device=device)
        chunks = exact_chunks(daq, X, 3)
        numbers = []
        for chunk in chunks:
            ts = np.asarray(chunk["timestamp"], dtype=np.uint64)
            value = np.asarray(chunk["value"])
            assert value.shape == (1, 100)
            assert np.all(np.diff(ts[0].astype(np.int64)) == S)
            assert np.array_equal(value[0], expected(0, "x", ts[0])), "exact grids copy the samples"
            assert header(chunk, "gridcoldelta") == S * T
            numbers.append(header(chunk, "triggernumber"))
        assert numbers == sorted(numbers) and len(set(numbers)) == len(numbers)
        daq.clear()


def test_edges_cut_rows_around_each_trigger(server, modules_emulator):
    for edge in (1, 2):
        daq = triggered(server, modules_emulator, edge=edge)
        rising, falling = schedule_edges(modules_emulator, 2)
        [grid] = read_finished(daq, X, 1)
        ts = np.asarray(grid["timestamp"], dtype=np.uint64)
        value = np.asarray(grid["value"])
        assert value.shape == (2, 100)
        for row, edge_tick in enumerate(rising if edge == 1 else falling):
            assert int(ts[row][0]) == edge_tick - 10 * S
            assert np.array_equal(value[row], expected(0, "x", ts[row]))
        deadline = time.monotonic() + 5
        while not daq.finished() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert daq.finished()
        assert daq.progress().tolist() == [1.0]
        daq.clear()


def test_resampled_grids_follow_interpolation_nearest_average_and_direction(server):
    cols = 100
    daq = continuous(server, cols=cols, grid__mode=2, duration=cols * (2 * S // 3) * T)
    for chunk in read_chunks(daq, X, 3)[1:]:
        ts = np.asarray(chunk["timestamp"], dtype=np.float64)[0]
        samples = np.arange(ts[0] // S - 2, ts[-1] // S + 3) * S
        want = np.interp(ts, samples, expected(0, "x", samples.astype(np.uint64)))
        assert np.allclose(np.asarray(chunk["value"])[0], want, rtol=1e-12, atol=0)
    daq.clear()

    daq = continuous(server, cols=cols, grid__mode=1, duration=cols * (2 * S // 3) * T)
    for chunk in read_chunks(daq, X, 3)[1:]:
        ts = np.asarray(chunk["timestamp"], dtype=np.uint64)[0]
        nearest = (ts + S // 2) // S * S
        assert np.array_equal(np.asarray(chunk["value"])[0], expected(0, "x", nearest))
    daq.clear()

    daq = continuous(server, signal=".x.avg", grid__repetitions=3)
    for chunk in exact_chunks(daq, X + ".avg", 2):
        ts = np.asarray(chunk["timestamp"], dtype=np.uint64)[0]
        rows = [expected(0, "x", ts - k * 100 * S) for k in range(3)]
        assert np.allclose(np.asarray(chunk["value"])[0], np.mean(rows, axis=0), rtol=1e-12, atol=1e-15)
    daq.clear()

    daq = continuous(server, grid__direction=1)
    for chunk in exact_chunks(daq, X, 2):
        ts = np.asarray(chunk["timestamp"], dtype=np.uint64)[0]
        assert np.all(np.diff(ts.astype(np.int64)) == -S), "a reversed row lists its columns backwards"
        assert np.array_equal(np.asarray(chunk["value"])[0], expected(0, "x", ts))
    daq.clear()


def test_spectrum_rows_are_the_transform_of_their_samples(server, modules_emulator):
    name = SAMPLE + ".xiy.fft.abs"
    daq = continuous(server, signal=".xiy.fft.abs", cols=1000, delay=0.0, fft__window=0)
    assert daq.getInt("grid/cols") == 512
    for chunk in read_chunks(daq, name, 4)[2:]:
        start = np.uint64(header(chunk, "createdtimestamp"))
        ticks = start + np.arange(512, dtype=np.uint64) * np.uint64(S)
        spectrum = np.abs(np.fft.fft(expected(0, "x", ticks) + 1j * expected(0, "y", ticks))) / 512
        row = np.asarray(chunk["value"]).reshape(-1)
        assert row.shape == (511,)
        assert np.allclose(row, np.concatenate([spectrum[257:], spectrum[:256]]), rtol=1e-9, atol=1e-15)

    daq.set("spectrum/enable", 1)
    wait_until(lambda: rate_sets(modules_emulator), "the module's set of the rate")
    assert rate_sets(modules_emulator)[0] == 13000.0
    read_chunks(daq, name, 1)
    logged = len(modules_emulator.log())
    modules_emulator.control("change_node", path="/dev1234/demods/0/rate", value_type=32, value=6500.0)
    # The restart drops the module's queues before it reads the filter settings again: what a
    # read gives once they are asked for is dropped, and the grids after it are new ones.
    wait_until(lambda: any(e["path"] == "/dev1234/demods/0/timeconstant" for e in modules_emulator.log()[logged:]),
               "the restart's read of the filter settings")
    daq.read(True)
    first = read_chunks(daq, name, 1)[0]
    assert header(first, "triggernumber") == 0, "grids start over after the rate change"
    assert daq.getDouble("spectrum/frequencyspan") == 6500.0
    daq.clear()


def test_half_filled_grid_reads_with_nan_rows_and_continues(server, modules_emulator):
    daq = triggered(server, modules_emulator, rows=4)
    schedule_edges(modules_emulator, 2)
    deadline = time.monotonic() + HANG
    grid = None
    while time.monotonic() < deadline:
        chunks = daq.read(True).get(X, [])
        if chunks and not np.isnan(np.asarray(chunks[-1]["value"])[1]).all():
            grid = chunks[-1]
            break
        time.sleep(0.1)
    assert grid is not None
    value = np.asarray(grid["value"])
    assert value.shape == (4, 100)
    assert not np.isnan(value[:2]).any() and np.isnan(value[2:]).all()
    assert not header(grid, "flags") & 1
    schedule_edges(modules_emulator, 2)
    [done] = read_finished(daq, X, 1)
    assert np.array_equal(np.asarray(done["value"])[:2], value[:2])
    assert not np.isnan(np.asarray(done["value"])).any()


def test_refused_settings_surface_at_the_next_call(server):
    daq = server.dataAcquisitionModule()
    daq.set("triggernode", "dev8/demods/0/sample.x")
    with pytest.raises(core.errors.CoreError, match=r"The parameter 'trigger/triggernode' must be an absolute path\."):
        daq.execute()
    daq = server.dataAcquisitionModule()
    daq.set("device", "dev1x")
    with pytest.raises(core.errors.CoreError, match="Device serial 'dev1x' is ill formed"):
        daq.getInt("grid/cols")


def test_demodulator_index_beyond_range_is_refused(server, modules_emulator):
    beyond = "/dev1234/demods/1024/sample"
    # The node exists, but its demodulator has no settings the module could read.
    modules_emulator.control("set_node", path=beyond, value_type=1, value=0.0)
    daq = continuous(server)
    daq.subscribe(beyond + ".x")
    # The next call says so, once; the run goes on with the signal it has.
    with pytest.raises(core.errors.CoreError, match=r"^Subscription to /dev1234/demods/1024/sample\.x refused: the "
                                                    r"demodulator index 1024 lies beyond the 1024 demodulators"):
        daq.read(True)
    chunks = read_chunks(daq, X, 1)
    assert chunks
    assert beyond + ".x" not in daq.read(True)


def test_read_times_out_while_a_restart_is_held_and_the_next_read_delivers(server, modules_emulator):
    daq = continuous(server, spectrum__enable=1)
    read_chunks(daq, X, 2)
    modules_emulator.control("fault", type=26, action="delay", delay_ms=9000)
    # A rate change at the server restarts the module, which then waits for the held sync; a
    # read begun once the sync was asked for outlasts its 8 s before the sync is answered.
    logged = len(modules_emulator.log())
    modules_emulator.control("change_node", path="/dev1234/demods/0/rate", value_type=32, value=6500.0)
    wait_until(lambda: any(e["type"] == 26 for e in modules_emulator.log()[logged:]), "the restart's sync")
    with pytest.raises(core.errors.CoreError, match=r"Timeout during read\."):
        daq.read(True)
    assert read_chunks(daq, X, 1, timeout=HANG)


def test_a_channel_the_device_does_not_have_is_refused_at_subscribe(server):
    daq = server.dataAcquisitionModule()
    for index in ("99", "1099511627776", "18446744073709551616"):
        path = f"/dev1234/demods/{index}/sample"
        with pytest.raises(core.errors.CoreError, match=rf"The index {index} of the path {path} is out of range"):
            daq.subscribe(path + ".x")
    daq.set("device", "dev1234")
    daq.set("type", 0)
    daq.set("endless", 1)
    daq.subscribe(X)
    daq.execute()
    assert read_chunks(daq, X, 1)


def test_a_grid_beyond_the_memory_budget_is_refused_at_execute_with_its_size(server):
    daq = server.dataAcquisitionModule()
    daq.set("device", "dev1234")
    daq.set("type", 0)
    daq.set("endless", 1)
    daq.set("grid/cols", 8388608)
    daq.set("grid/rows", 16381)
    daq.subscribe(X)
    with pytest.raises(core.errors.CoreError,
                       match=r"The grid of 16381 rows x 8388608 columns x 1 signal needs 7695\.2 GB, more than "
                             r"the 4 GiB a grid of the data acquisition module may take\."):
        daq.execute()
    assert daq.finished()
    daq.set("grid/rows", 1)
    daq.set("grid/cols", 100)
    daq.execute()
    assert read_chunks(daq, X, 1)


def test_historylength_keeps_that_many_newest_grids_and_zero_means_one(server):
    daq = server.dataAcquisitionModule()
    daq.set("historylength", 0)
    assert daq.getInt("historylength") == 1
    daq.clear()
    for length in (1, 3):
        daq = continuous(server, historylength=length, endless=0, count=1000)
        deadline = time.monotonic() + 20
        while daq.progress()[0] < 0.02 and time.monotonic() < deadline:
            time.sleep(0.05)
        grids = daq.read(True)[X]
        assert len(grids) == length, [header(g, "triggernumber") for g in grids]
        numbers = [header(g, "triggernumber") for g in grids]
        assert numbers == sorted(numbers) and numbers[-1] > 10, "the newest grids are kept"
        daq.clear()


def test_unread_grids_stay_within_the_history_budget_in_the_processs_memory(modules_emulator):
    # 24 grids of 4 M cells (64 MB of values each) that nobody reads: historylength would keep them
    # all; the history budget of 512 MiB keeps the newest 8. Measured as the peak resident memory
    # of an interpreter of its own, which also holds the grid in progress with its bookkeeping.
    done = run_fresh_interpreter(
        """
        import sys, time
        import vornak.core as core

        def peak():
            with open("/proc/self/status") as status:
                return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM"))

        server = core.qvDAQServer(sys.argv[1], int(sys.argv[2]), 6)
        daq = server.dataAcquisitionModule()
        for path, value in {"device": "dev1234", "type": 0, "count": 24, "grid/cols": 4000000, "grid/mode": 2,
                            "duration": 0.05, "historylength": 1000}.items():
            daq.set(path, value)
        daq.subscribe("/dev1234/demods/0/sample.x")
        before = peak()
        daq.execute()
        deadline = time.monotonic() + 100
        while not daq.finished():
            assert time.monotonic() < deadline, "the grids were not made"
            time.sleep(0.1)
        grown = peak() - before
        grids = daq.read(True)["/dev1234/demods/0/sample.x"]
        print(grown, len(grids), [int(g["header"]["triggernumber"][0]) for g in grids])
        server.disconnect()
        """,
        modules_emulator.host, modules_emulator.port)
    grown, kept, *numbers = done.stdout.replace("[", " ").replace("]", " ").replace(",", " ").split()
    # 512 MiB of kept grids, the grid in progress with its cells' bookkeeping (4 M cells of 56 bytes)
    # and what the acquisition holds besides; 24 grids kept would take 1 GB more than that.
    assert int(grown) < 1.45e9, f"the process grew by {int(grown) / 1e9:.2f} GB"
    assert int(kept) == 8
    assert int(numbers[-1]) > int(numbers[0]), "the newest grids are kept"


def test_windows_where_the_module_holds_no_sample_end_a_finite_acquisition_with_empty_marked_grids(
        server, modules_emulator):
    daq = server.dataAcquisitionModule()
    daq.set("triggernode", TRIGGER + ".trigin1")
    daq.set("type", 6)
    daq.set("edge", 1)
    daq.set("holdoff/time", 0.0)
    daq.set("delay", -2.0)
    daq.set("grid/rows", 1)
    daq.set("grid/cols", 100)
    daq.set("count", 2)
    daq.subscribe(X)
    daq.execute()
    assert daq.getDouble("delay") == -0.9
    # The trigger is gated for 0.9 s (the delay, clamped) from the first trigger sample the
    # module is sent, which comes no later than the streaming tick. From there: no sample from
    # 0.15 s to 0.7 s, and edges 1.2 s and 1.35 s later, which puts each window into the gap. A
    # gap set after its start would have let samples through: the plan is laid again from a
    # later tick until it is set in time.
    start = streaming_tick(modules_emulator)
    deadline = time.monotonic() + HANG
    while True:
        modules_emulator.control("daq_gaps", gaps=[[start + int(0.15 / T), start + int(0.7 / T)]])
        schedule_edges(modules_emulator, 2, spacing_s=0.15, first_s=1.2, now=start)
        if modules_emulator.control("daq_generator")["tick"] < start + int(0.15 / T):
            break
        assert time.monotonic() < deadline, "the gap was never set before its start"
        start = modules_emulator.control("daq_generator")["tick"]
    grids = []
    while not daq.finished() and time.monotonic() < deadline:
        grids.extend(daq.read(True).get(X, []))
        time.sleep(0.05)
    assert daq.finished()
    assert daq.progress().tolist() == [1.0]
    grids.extend(daq.read(True).get(X, []))
    done = [g for g in grids if header(g, "flags") & 1]
    assert len(done) == 2
    for grid in done:
        assert np.isnan(np.asarray(grid["value"])).all()
        assert header(grid, "flags") & 0x2000, "a grid with an empty row is marked"


def test_a_lost_connection_leaves_a_finished_module_whose_grids_can_still_be_read(server, modules_emulator):
    daq = continuous(server, endless=0, count=1000)
    deadline = time.monotonic() + 20
    while daq.progress()[0] < 0.003 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert modules_emulator.control("close", subscribed=SAMPLE, abort=True)["dropped"] == 1
    raised = []
    deadline = time.monotonic() + HANG
    while time.monotonic() < deadline:
        try:
            if daq.finished():
                break
        except core.errors.CoreError as error:
            raised.append(str(error))
        time.sleep(0.05)
    assert raised, "the failure of the module thread is raised by a call"
    assert daq.finished()
    progress = daq.progress()[0]
    time.sleep(0.3)
    assert daq.progress()[0] == progress >= 0.003
    grids = [g for g in daq.read(True).get(X, []) if header(g, "flags") & 1]
    assert len(grids) >= 3, "the grids recorded before the loss are read"
    for grid in grids:
        ts = np.asarray(grid["timestamp"], dtype=np.uint64)[0]
        assert np.array_equal(np.asarray(grid["value"])[0], expected(0, "x", ts))
    for _ in range(2):
        with pytest.raises(core.errors.CoreError):
            daq.execute()
        assert daq.finished()
    # The server connection of the caller is untouched.
    assert server.getDouble("/dev1234/demods/0/rate") > 0


def test_a_jump_of_the_time_stamps_keeps_the_continuous_schedule_short_and_a_clear_in_time(daq, emulator):
    # A device clock that jumps ahead by 2^62 ticks: the continuous schedule makes only the
    # triggers it keeps, instead of one per row for the whole jump, and holds no stop.
    emulator.control("set_node", path="/dev1234/features/options", value_type=7, value="")
    module = daq.dataAcquisitionModule()
    for path, value in {"device": "dev1234", "type": 0, "endless": 1, "grid/cols": 2, "grid/mode": 2,
                        "duration": 1e-4}.items():
        module.set(path, value)
    module.subscribe(SAMPLE + ".x")
    module.execute()
    module.getInt("type")
    emulator.control("stream", path=SAMPLE, count=40, per_block=50, timestamp=1000, timestamp_step=60,
                     gap=2 ** 62, gap_at=10, interval_ms=20)
    time.sleep(0.3)
    began = time.monotonic()
    assert module.getInt("type") == 0
    module.clear()
    assert time.monotonic() - began < 2.0


# Runs in an interpreter of its own, whose peak resident memory it reports. Its address space is
# bounded, so that recording buffers taken ahead for a whole duration fail there instead of
# taking the machine's memory.
HISTORY_RUN = """
    import json, resource, sys, time
    import vornak.core as core

    resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))

    def peak():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM"))

    def calls(until, bound=30.0):
        '''Calls the module until `until` holds of what it raised (at most `bound` seconds), then
        a few times more; the messages the calls raised.'''
        raised, deadline, more = [], time.monotonic() + bound, 5
        while more:
            try:
                daq.progress()
                daq.finished()
            except (core.errors.CoreError, MemoryError) as error:
                raised.append(str(error))
            if until(raised) or time.monotonic() > deadline:
                more -= 1
            time.sleep(0.05)
        return raised

    server = core.qvDAQServer(sys.argv[1], int(sys.argv[2]), 6)
    daq = server.dataAcquisitionModule()
    report = {}
    before = peak()
    exec(sys.argv[3])
    report["grown"] = peak() - before
    began = time.monotonic()
    daq.clear()
    report["clear"] = time.monotonic() - began
    server.disconnect()
    print(json.dumps(report))
"""


def history_run(emulator, steps):
    done = run_fresh_interpreter(HISTORY_RUN, emulator.host, emulator.port, textwrap.dedent(steps), timeout=180)
    return json.loads(done.stdout.splitlines()[-1])


def test_recording_buffers_beyond_the_budget_are_refused_at_set_or_once_the_data_rate_is_known(modules_emulator):
    report = history_run(modules_emulator, """
        for path, value in {"device": "dev1234", "type": 0, "endless": 1, "grid/cols": 100, "grid/mode": 2}.items():
            daq.set(path, value)
        daq.set("duration", 1e6)
        try:
            report["refused"] = [daq.getDouble("duration")]
        except core.errors.CoreError as error:
            report["refused"] = [str(error)]
        report["kept"] = daq.getDouble("duration")
        # The buffers of the device's record and one node fit the budget until their data comes:
        # 4096 samples a second of 100000 s would not, and nothing is taken ahead meanwhile.
        daq.set("duration", 1e5)
        report["buffers"] = daq.getInt("buffercount")
        daq.subscribe("/dev1234/demods/0/sample.x")
        daq.execute()
        report["ended"] = calls(lambda raised: raised)
        report["finished"] = daq.finished()
        # A duration whose data fits runs on.
        daq.set("duration", 100.0)
        daq.execute()
        report["running"] = calls(lambda raised: False, bound=1.5)
        report["finished after"] = daq.finished()
        """)
    assert re.fullmatch(
        r"The data acquisition module cannot keep the history that a duration of 1e\+06 s and a delay of -0\.001 s "
        r"ask for: 5000002 buffers of 0\.2 s for each of 2 nodes take at least 5\.2 GB, more than the 1 GiB the "
        r"recording buffers of the module may take\. Reduce duration or delay, or subscribe fewer nodes\.",
        report["refused"][0]), report["refused"]
    assert report["kept"] == 0.01, "a refused duration is not kept"
    assert report["buffers"] == 500002
    assert len(report["ended"]) == 1, report["ended"]
    assert re.fullmatch(
        r"The data acquisition module cannot keep the history that a duration of 100000 s asks for at the rate the "
        r"data arrives: 500002 buffers of 0\.2 s of 2 nodes take [0-9.]+ GB, more than the 1 GiB the recording "
        r"buffers of the module may take\. Reduce duration or delay, or subscribe fewer nodes\.",
        report["ended"][0]), report["ended"][0]
    assert report["finished"]
    assert report["running"] == [] and not report["finished after"]
    # 500002 buffers taken ahead for each of two nodes would be more than 0.5 GB.
    assert report["grown"] < 150e6, f"the process grew by {report['grown'] / 1e6:.0f} MB"
    assert report["clear"] < 1.0


@pytest.mark.parametrize("time_base", [1.0, 1e300], ids=["1s", "1e300s"])
def test_a_time_base_that_asks_for_a_history_beyond_the_budget_ends_the_run_once(modules_emulator, time_base):
    # In grid mode 4 the duration follows the samples: 100 columns of 4096 ticks, 409600 s at 1 s a
    # tick (more buffers than the budget holds) and 4e305 s at 1e300 s (beyond any module time).
    modules_emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=time_base)
    report = history_run(modules_emulator, """
        for path, value in {"device": "dev1234", "type": 0, "endless": 1, "grid/cols": 100}.items():
            daq.set(path, value)
        daq.subscribe("/dev1234/demods/0/sample.x")
        daq.execute()
        report["raised"] = calls(lambda raised: raised)
        report["finished"] = daq.finished()
        report["progress"] = float(daq.progress()[0])
        """)
    assert len(report["raised"]) == 1, report
    refusal = report["raised"][0]
    assert refusal.startswith("The data acquisition module cannot keep the history that a duration of "), refusal
    beyond = ("it counts times of at most 1e+06 s (the time base of dev1234 is 1e+300 s per tick)" if time_base > 1
              else "more than the 1 GiB the recording buffers of the module may take")
    assert beyond in refusal, refusal
    assert report["finished"] and report["progress"] == 0.0
    assert report["grown"] < 150e6, f"the process grew by {report['grown'] / 1e6:.0f} MB"
    assert report["clear"] < 1.0
