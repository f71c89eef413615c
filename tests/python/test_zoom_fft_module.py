"""The zoom FFT module from Python against the emulator: demodulator samples streamed in batches
with known stamps, spectra compared with numpy."""

import time

import numpy as np
import pytest

import vornak.core as core

SAMPLE = "/dev1234/demods/0/sample"
TIMEBASE = 1 / 60e6          # the daq fixture's device clock
STEP = 64                    # ticks between two samples
FIRST = 10_000
TC, ORDER = 0.0081, 4        # the emulator's filter settings of demodulator 0
HANG = 60.0                  # a bound on the waits below that only ends a hang


def samples(first, count):
    """Demodulator sample values (x, y, frequency, ...) of sample numbers first .. first + count - 1."""
    i = np.arange(first, first + count, dtype=float)
    x = 0.3 + 0.2 * np.cos(0.7 * i) + 0.001 * i
    y = 0.1 * np.sin(1.3 * i) - 0.05
    f = 1e5 + 3.0 * np.sin(0.2 * i)
    return x, y, f


class Stream:
    """Sends batches of contiguous samples; `gap` leaves out that many sample times first."""

    def __init__(self, emulator):
        self.emulator = emulator
        self.next = 0

    def send(self, count, gap=0, constant=False):
        """With `constant` every sample repeats the first, which keeps large batches short."""
        self.next += gap
        x, y, f = samples(self.next, 1 if constant else count)
        values = [[float(a), float(b), float(c), 0.0, 0, 0, 0.0, 0.0] for a, b, c in zip(x, y, f)]
        self.emulator.control("stream", path=SAMPLE, count=1, per_block=count, timestamp=FIRST + self.next * STEP,
                              timestamp_step=STEP, values=values)
        self.next += count
        return x, y, f


@pytest.fixture
def zoom(daq, emulator):
    # Setting the device looks up its type.
    emulator.control("set_node", path="/dev1234/features/options", value_type=7, value="")
    module = daq.zoomFFT()
    yield module
    module.finish()
    module.clear()


def start(module, **settings):
    module.set("device", "dev1234")
    for path, value in settings.items():
        module.set(path, value)
    module.subscribe(SAMPLE)
    module.execute()
    module.getInt("bit")  # returns once the module thread has taken the settings


def spectra(module, timeout=HANG, count=1):
    """Reads until `count` spectra (waves) have come; returns them, oldest first."""
    found = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for chunk in module.read(True).get(SAMPLE, []):
            found.extend(chunk)
        if len(found) >= count:
            return found
        time.sleep(0.02)
    raise AssertionError(f"{len(found)} spectra after {timeout} s")


def newest_points(module, points, timeout=HANG):
    """Reads until the newest spectrum has `points` points and returns it."""
    deadline = time.monotonic() + timeout
    wave = None
    while time.monotonic() < deadline:
        chunks = module.read(True).get(SAMPLE, [])
        if chunks:
            wave = chunks[-1][-1]
            if len(wave["grid"]) == points:
                return wave
        time.sleep(0.02)
    raise AssertionError(f"newest spectrum {None if wave is None else len(wave['grid'])} points, not {points}")


def hann(n):
    return 0.5 * (1.0 - np.cos(2.0 * np.pi * np.arange(n) / (n - 1)))


def expected_spectrum(mode, x, y, f):
    """x, y and grid steps of one 16-point spectrum by the rules of each mode."""
    n = len(x)
    w = hann(n)
    scale = 1.0 / (0.5 * n)
    resolution = 1.0 / (STEP * n * TIMEBASE)
    s = x + 1j * y
    if mode == 0:
        bins = np.fft.fft(w * s) * scale
        steps = np.arange(-(n // 2 - 1), n // 2)
        return bins[steps % n], steps
    if mode == 1:
        values = np.abs(s)
    elif mode == 3:
        values = f
    else:
        phase = np.unwrap(np.arctan2(y, x))
        slope = (phase[-1] - phase[0]) / (n - 1)
        values = phase - np.arange(n) * slope - phase[0]
    bins = np.fft.rfft(w * values) * scale
    steps = np.arange(n // 2 + 1)
    factor = np.where(steps == 0, 1.0, 2.0)
    if mode == 4:
        factor = factor * steps * resolution
    return bins * factor, steps


@pytest.mark.parametrize("mode", [0, 1, 2, 3, 4])
def test_each_signal_mode_equals_numpy_with_window_scaling_and_filter(zoom, emulator, mode):
    start(zoom, bit=4, mode=mode, endless=1)
    x, y, f = Stream(emulator).send(16)
    (wave,) = spectra(zoom)
    bins, steps = expected_spectrum(mode, x, y, f)
    assert len(wave["grid"]) == (15 if mode == 0 else 9)
    np.testing.assert_allclose(wave["x"], bins.real, atol=1e-12)
    np.testing.assert_allclose(wave["y"], bins.imag, atol=1e-12)
    np.testing.assert_allclose(wave["r"], np.abs(bins), atol=1e-12)
    resolution = 1.0 / (STEP * 16 * TIMEBASE)
    np.testing.assert_allclose(wave["grid"], steps * resolution)
    frequencies = np.abs(steps) * resolution
    np.testing.assert_allclose(wave["filter"], np.abs((1 + 2j * np.pi * frequencies * TC) ** -ORDER), rtol=1e-12)
    assert wave["spectrummode"] == mode and wave["flags"] == 8
    assert wave["resolution"] == pytest.approx(resolution)
    assert wave["center"] == pytest.approx(f[-1])
    assert wave["timestamp"] == FIRST + 15 * STEP


def test_the_ramp_up_doubles_from_sixteen_points_to_the_full_length(zoom, emulator):
    start(zoom, bit=15, mode=1)
    stream = Stream(emulator)
    progress = []
    for k, batch in enumerate([16] + [16 * 2 ** j for j in range(11)]):
        stream.send(batch, constant=True)
        length = 16 * 2 ** k
        wave = newest_points(zoom, length // 2 + 1)
        assert wave["resolution"] == pytest.approx(1.0 / (STEP * length * TIMEBASE))
        assert wave["flags"] == (8 if length == 32768 else 0)
        progress.append(float(np.asarray(zoom.progress()).ravel()[0]))
    assert progress[0] == pytest.approx(16 / 32768) and progress[-1] == 1.0
    assert progress == sorted(progress)


def test_a_gap_in_the_stamps_restarts_at_sixteen_points(zoom, emulator):
    start(zoom, bit=8, mode=1)
    stream = Stream(emulator)
    stream.send(16)
    newest_points(zoom, 9)
    stream.send(16)
    newest_points(zoom, 17)
    stream.send(16, gap=3)
    newest_points(zoom, 9)


def test_an_order_change_streamed_by_the_device_restarts_the_engine(zoom, emulator, daq):
    start(zoom, bit=8, mode=1)
    stream = Stream(emulator)
    stream.send(16)
    stream.send(16)
    newest_points(zoom, 17)
    emulator.control("change_node", path="/dev1234/demods/0/order", value=2)
    stream.send(16)
    wave = newest_points(zoom, 9)
    frequencies = np.asarray(wave["grid"])
    np.testing.assert_allclose(wave["filter"], np.abs((1 + 2j * np.pi * frequencies * TC) ** -2), rtol=1e-12)


def test_without_endless_the_module_finishes_after_its_loop_count(zoom, emulator):
    start(zoom, bit=4, mode=1, loopcount=3)
    stream = Stream(emulator)
    for loop in range(3):
        assert not zoom.finished()
        stream.send(16)
        spectra(zoom)
    deadline = time.monotonic() + HANG
    while not zoom.finished() and time.monotonic() < deadline:
        time.sleep(0.02)
    assert zoom.finished()


def test_overlap_is_clamped_and_written_back(zoom):
    for value, stored in ((-0.5, 0.0), (1.0, 0.99), (0.5, 0.5)):
        zoom.set("overlap", value)
        assert zoom.getDouble("overlap") == stored


def test_settings_refused_or_clamped_keep_the_module_alive(zoom, emulator):
    start(zoom, bit=4, mode=1, endless=1)
    zoom.set("mode", 5)
    with pytest.raises(core.errors.CoreError, match="Illegal mode setting for zoom FFT."):
        zoom.getInt("mode")
    assert zoom.getInt("mode") == 1
    zoom.set("window", 7)
    assert zoom.getInt("window") == 1
    zoom.set("bit", 30)
    assert zoom.getInt("bit") == 24
    zoom.set("bit", 4)
    zoom.execute()
    stream = Stream(emulator)
    emulator.control("change_node", path="/dev1234/demods/0/order", value=9)
    stream.send(16)
    emulator.control("change_node", path="/dev1234/demods/0/order", value=3)
    stream.send(16)
    # The module takes the stream in order: the spectrum of the second batch shows that it has
    # seen the first one, under the refused order, which gave none.
    (wave,) = spectra(zoom)
    assert wave["timestamp"] == FIRST + 31 * STEP, "no spectrum of the samples under the refused order"
    assert not zoom.finished()
    assert len(wave["grid"]) == 9
