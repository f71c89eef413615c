"""The scope module from Python against the emulator: shots streamed as scope frames become
records that reads hand over, keep or repeat as the module's state and "lastreplace" say."""

import time

import numpy as np
import pytest

import vornak.core as core
from tests.python.module_holdings import saved_texts

SCOPE = "/dev1234/scopes/0/wave"

# Only ends a hang: a loaded machine stretches every wait.
HANG = 60.0


def shots(module):
    """The records of the scope path that one read hands over."""
    return [chunk[0] for chunk in module.read(True).get(SCOPE, [])]


def finished(record):
    return bool(record["header"]["flags"][0] & 1)


def wait_for(condition, timeout=HANG):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("condition not met in time")


@pytest.fixture
def scope(daq):
    module = daq.scopeModule()
    module.set("historylength", 100)
    yield module
    module.finish()
    module.clear()


def held_records(module):
    """How many records of the scope path the module holds. It saves as CSV into a folder of
    its own, set before it starts."""
    name = SCOPE.strip("/").replace("/", "_")
    # One line per record below the column names.
    return sum(len(text.splitlines()) - 1 for text in saved_texts(module, name + "_header_*.csv"))


def start(module, **settings):
    for path, value in settings.items():
        module.set(path.replace("__", "/"), value)
    module.subscribe(SCOPE)
    module.execute()
    # Each returns once the module thread served it, the subscription answered by the server,
    # and the read of a parameter once the writes before it were applied: shots sent from now
    # on are recorded in the mode set.
    module.getInt("mode")


def send_segment(emulator, segment, sequence, segments=2, length=256):
    return emulator.control("scope", path=SCOPE, length=length, frames=2, sequence=sequence,
                            segment=segment, segment_count=segments)["samples"]


def test_pass_through_records_hold_the_samples_that_were_sent(scope, emulator):
    start(scope, mode=0)
    sent = [emulator.control("scope", path=SCOPE, length=1024, frames=2, frames_per_packet=1, sequence=k + 1,
                             seed=k + 1)["samples"] for k in range(2)]
    wait_for(lambda: scope.getInt("records") == 2)
    records = shots(scope)
    assert len(records) == 2 and all(finished(r) for r in records)
    for record, samples in zip(records, sent):
        assert record["sampleformat"] == 0
        np.testing.assert_array_equal(record["wave"][0], samples)


def test_a_read_while_running_hands_over_every_record_and_keeps_the_unfinished_newest(scope, emulator,
                                                                                     tmp_path):
    start(scope, mode=1, averager__weight=1, save__directory=str(tmp_path), save__fileformat=1)
    first = send_segment(emulator, 0, 1)
    send_segment(emulator, 1, 1)
    wait_for(lambda: scope.getInt("records") == 1)
    second = send_segment(emulator, 0, 2)
    wait_for(lambda: held_records(scope) == 2)
    records = shots(scope)
    assert [finished(r) for r in records] == [True, False]
    assert records[0]["header"]["gridrows"][0] == 2 and records[0]["header"]["gridcols"][0] == 256
    # Segment 0 of the record in progress, scaled by the frames' gain of 1 over full scale.
    np.testing.assert_allclose(records[1]["wave"][0][:256], np.asarray(second) / 32768.0, rtol=1e-6)
    np.testing.assert_allclose(records[0]["wave"][0][:256], np.asarray(first) / 32768.0, rtol=1e-6)
    assert records[1]["channelscaling"][0] == 1.0 and records[1]["channelmath"][0] == 0
    again = shots(scope)
    assert len(again) == 1 and not finished(again[0])


@pytest.mark.parametrize("last_replace, repeated", [(0, 0), (1, 1)])
def test_last_replace_decides_whether_the_newest_finished_record_comes_again(scope, emulator, last_replace,
                                                                             repeated):
    start(scope, mode=1, lastreplace=last_replace)
    for sequence in (1, 2):
        send_segment(emulator, 0, sequence)
        send_segment(emulator, 1, sequence)
    # Both records finished, also where the second replaced the first: the module took every segment.
    wait_for(lambda: scope.getInt("records") >= 2)
    shots(scope)
    assert len(shots(scope)) == repeated


def test_a_finished_module_hands_over_everything_once(scope, emulator, tmp_path):
    start(scope, mode=1, save__directory=str(tmp_path), save__fileformat=1)
    send_segment(emulator, 0, 1)
    send_segment(emulator, 1, 1)
    send_segment(emulator, 0, 2)
    wait_for(lambda: scope.getInt("records") == 1)
    wait_for(lambda: held_records(scope) == 2)
    scope.finish()
    assert [finished(r) for r in shots(scope)] == [True, False]
    assert shots(scope) == []


def test_fft_mode_turns_each_segment_into_its_spectrum(scope, emulator):
    start(scope, mode=3, averager__weight=1)
    sent = send_segment(emulator, 0, 1, segments=1, length=1000)
    wait_for(lambda: scope.getInt("records") == 1)
    (record,) = shots(scope)
    assert record["header"]["gridcols"][0] == 256 and record["channelmath"][0] == 2
    x = np.asarray(sent[:512], dtype=np.float32) / np.float32(32768.0)
    reference = np.abs(np.fft.rfft(x))[:256] / 256.0
    reference[1:] *= 2
    np.testing.assert_allclose(record["wave"][0], reference * 0.5, atol=2e-5 * reference.max())


def test_mode_and_window_settings_outside_their_choices_keep_the_previous_value(scope):
    with pytest.raises(core.errors.CoreError, match="Unsupported scope module mode."):
        scope.set("mode", 2)
        scope.getInt("mode")
    assert scope.getInt("mode") == 1
    for path, value in (("mode", 5), ("mode", -1), ("fft/window", 7), ("fft/window", 19),
                        ("averager/resamplingmode", 2)):
        before = scope.getInt(path)
        scope.set(path, value)
        assert scope.getInt(path) == before, path
    scope.set("fft/window", 16)
    assert scope.getInt("fft/window") == 16


def test_clearing_the_history_removes_the_records(scope, emulator):
    start(scope, mode=0)
    emulator.control("scope", path=SCOPE, length=256, frames=2)
    wait_for(lambda: scope.getInt("records") == 1)
    scope.set("clearhistory", 1)
    wait_for(lambda: scope.getInt("clearhistory") == 0)
    assert shots(scope) == []


def test_at_api_level_one_shots_take_the_device_time_of_their_instrument():
    from tests.python.conftest import Emulator

    emulator = Emulator("api1")
    server = core.qvDAQServer(emulator.host, emulator.port, 1)
    module = server.scopeModule()
    try:
        path = "/dev8/scopes/0/wave"
        module.set("mode", 0)
        module.subscribe(path)
        module.execute()
        assert "/dev8/status/time" in emulator.subscriptions()
        for sequence in (1, 2):
            emulator.control("scope", path=path, length=256, frames=2, sequence=sequence)
        wait_for(lambda: module.getInt("records") == 2)
        # The change reaches the module's connection before the shot sent after it, and the
        # module takes what it is sent in that order.
        emulator.control("change_node", path="/dev8/status/time", value=200000000)
        emulator.control("scope", path=path, length=256, frames=2, sequence=3)
        wait_for(lambda: module.getInt("records") == 3)
        stamps = [chunk[0]["timestamp"] for chunk in module.read(True)[path]]
        assert stamps == [123456789, 123456790, 200000000]
    finally:
        module.finish()
        module.clear()
        server.disconnect()
        emulator.stop()


def complex_segments():
    """Two segments of 1000 complex values, exact multiples of the vector's raw scaling."""
    i = np.arange(2000)
    z = np.round((0.5 * np.exp(2j * np.pi * 40 * (i % 1000) / 512) + 0.001 * i) * 2 ** 20) / 2 ** 20
    return z


def test_a_complex_scope_vector_in_time_mode_gives_two_channels_of_both_segments(scope, emulator):
    start(scope)
    z = complex_segments()
    emulator.control("scope_vector", path=SCOPE, values=np.stack([z.real, z.imag], axis=1).tolist(), segments=2)
    wait_for(lambda: scope.getInt("records") == 1)
    (record,) = shots(scope)
    assert finished(record)
    assert record["totalsamples"] == 2000 and record["header"]["gridcols"][0] == 1000
    assert list(record["channelenable"]) == [1, 1, 0, 0]
    np.testing.assert_allclose(record["wave"][0], z.real.astype(np.float32))
    np.testing.assert_allclose(record["wave"][1], z.imag.astype(np.float32))


def test_a_complex_scope_vector_in_fft_mode_gives_shifted_spectra_on_channel_two(scope, emulator):
    start(scope, mode=3, averager__weight=1)
    z = complex_segments()
    emulator.control("scope_vector", path=SCOPE, values=np.stack([z.real, z.imag], axis=1).tolist(), segments=2)
    wait_for(lambda: scope.getInt("records") == 1)
    (record,) = shots(scope)
    assert record["channelmath"][2] == 6 and list(record["channelenable"]) == [0, 0, 1, 0]
    assert record["wave"].shape == (1, 1024)
    expected = np.concatenate([np.fft.fftshift(np.abs(np.fft.fft(z[s * 1000:s * 1000 + 512]))) / 512 for s in (0, 1)])
    np.testing.assert_allclose(record["wave"][0], expected, atol=1e-5)


def test_a_real_scope_vector_in_fft_mode_gives_half_spectra_per_segment(scope, emulator):
    start(scope, mode=3, averager__weight=1)
    i = np.arange(3000)
    values = np.round((0.25 + 0.5 * np.cos(2 * np.pi * 20 * (i % 1000) / 512)) * 2 ** 20) / 2 ** 20
    emulator.control("scope_vector", path=SCOPE, values=values.tolist(), segments=3)
    wait_for(lambda: scope.getInt("records") == 1)
    (record,) = shots(scope)
    assert record["channelmath"][2] == 2 and record["header"]["gridcols"][0] == 256
    assert record["wave"].shape == (1, 768)
    for s in range(3):
        # One-sided amplitudes: |X| * 0.5 / (gain * N) with N = 256 bins, doubled beside DC.
        amplitude = np.abs(np.fft.rfft(values[s * 1000:s * 1000 + 512]))[:256] * 0.5 / 256
        amplitude[1:] *= 2
        np.testing.assert_allclose(record["wave"][0][s * 256:(s + 1) * 256], amplitude, atol=1e-5)
    assert record["wave"][0][20] == pytest.approx(0.5, abs=1e-5) and record["wave"][0][0] == pytest.approx(0.25)


def test_a_lost_segment_flags_its_record(scope, emulator):
    start(scope, mode=1)
    for segment in (0, 1, 3):
        send_segment(emulator, segment, 1, segments=4)
    wait_for(lambda: scope.getInt("records") == 1)
    (record,) = shots(scope)
    assert finished(record) and record["flags"] & 1
    assert record["header"]["gridrows"][0] == 4
    np.testing.assert_array_equal(record["wave"][0][512:768], 0.0)


def test_records_report_the_fullest_of_several_paths(scope, emulator):
    other = "/dev1234/scopes/1/wave"
    scope.subscribe(other)
    start(scope, mode=0)
    # The other path's record goes first: the module takes the records in the order they come,
    # so the second record of the fullest path is the last to arrive.
    for path, count in ((other, 1), (SCOPE, 2)):
        for sequence in range(1, count + 1):
            emulator.control("scope", path=path, length=256, frames=2, sequence=sequence)
    wait_for(lambda: scope.getInt("records") == 2)
    result = scope.read(True)
    assert len(result[SCOPE]) == 2 and len(result[other]) == 1
    assert float(np.asarray(scope.progress()).ravel()[0]) == 1.0
