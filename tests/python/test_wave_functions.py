"""Waves of the compiler's wave functions against numpy/scipy and a pure-Python 64-bit
Mersenne Twister with the polar method. The C++ test WaveDump writes the waves."""

import math
import os
import pathlib
import subprocess

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BINARY = pathlib.Path(os.environ.get("VORNAK_BUILD_DIR", ROOT / "build")) / "tests" / "test_waveform"


@pytest.fixture(scope="module")
def waves(tmp_path_factory):
    if not BINARY.exists():
        pytest.skip(f"{BINARY} is not built")
    folder = tmp_path_factory.mktemp("waves")
    subprocess.run([str(BINARY), "--gtest_filter=WaveDump.*"], check=True,
                   env={**os.environ, "VORNAK_KEEP_IMAGES": str(folder)}, stdout=subprocess.DEVNULL)
    result = {}
    for line in (folder / "waves.txt").read_text().splitlines():
        key, values = line.split(":")
        result[key] = np.array([float(v) for v in values.split()])
    return result


class MT19937_64:
    """The 64-bit Mersenne Twister, written out."""

    def __init__(self, seed=5489):
        self.mt = [0] * 312
        self.index = 312
        self.mt[0] = seed
        for i in range(1, 312):
            self.mt[i] = (6364136223846793005 * (self.mt[i - 1] ^ (self.mt[i - 1] >> 62)) + i) & (2**64 - 1)

    def __call__(self):
        if self.index >= 312:
            for i in range(312):
                x = (self.mt[i] & 0xFFFFFFFF80000000) | (self.mt[(i + 1) % 312] & 0x7FFFFFFF)
                xa = x >> 1
                if x & 1:
                    xa ^= 0xB5026F5AA96619E9
                self.mt[i] = self.mt[(i + 156) % 312] ^ xa
            self.index = 0
        y = self.mt[self.index]
        self.index += 1
        y ^= (y >> 29) & 0x5555555555555555
        y ^= (y << 17) & 0x71D67FFFEDA60000
        y ^= (y << 37) & 0xFFF7EEE000000000
        y ^= y >> 43
        return y


def polar(engine, count, mean, deviation):
    out, kept = [], None
    while len(out) < count:
        if kept is not None:
            out.append(kept * deviation + mean)
            kept = None
            continue
        while True:
            u = 2.0 * (float(engine()) * 2.0**-64) - 1.0
            v = 2.0 * (float(engine()) * 2.0**-64) - 1.0
            s = u * u + v * v
            if not (s > 1.0 or s == 0.0):
                break
        f = math.sqrt(-2.0 * math.log(s) / s)
        kept = v * f
        out.append(u * f * deviation + mean)
    return np.array(out)


def close(actual, expected):
    np.testing.assert_allclose(actual, expected, rtol=1e-12, atol=1e-12)


def test_random_waves_follow_the_engine(waves):
    engine = MT19937_64()
    close(waves["randomGauss 1000 0.25 0.5"], polar(engine, 1000, 0.25, 0.5))
    # The next call continues the sequence with a fresh kept value.
    close(waves["randomGauss 501 1.0 -0.1 2"], polar(engine, 501, -0.1, 2.0) * 1.0)
    uniform = np.array([float(engine()) * 2.0**-64 for _ in range(300)])
    close(waves["randomUniform 300 0.75"], uniform * 1.5 - 0.75)


def test_shapes_match_numpy_and_scipy(waves):
    signal = pytest.importorskip("scipy.signal")
    i = np.arange(1000)
    close(waves["sine 1000 0.9 0.3 7.5"], 0.9 * np.sin(i * (15 * np.pi) / 1000 + 0.3))
    i = np.arange(333)
    close(waves["cosine 333 0.5 1.1 3"], 0.5 * np.cos(i * (6 * np.pi) / 333 + 1.1))
    close(waves["hann 257"], signal.windows.hann(257))
    close(waves["hamming 256"], signal.windows.hamming(256))
    close(waves["blackman 301 0.16"], signal.windows.blackman(301))
    i = np.arange(200)
    close(waves["gauss 200 0.8 90.5 17"], 0.8 * np.exp(-((i - 90.5) ** 2) / (2 * 17.0**2)))
    t = np.arange(1000)
    chirp = np.zeros(1008)
    # Instantaneous frequency from f0 at sample 0 to f1 at sample length (cycles per sample).
    chirp[:1000] = signal.chirp(t, f0=0.01, t1=1000, f1=0.2, method="linear", phi=np.degrees(0.5) - 90)
    close(waves["chirp 1000 0.01 0.2 0.5"], chirp)
    # Whole periods of 32 samples keep the jumps on exact sample positions.
    close(waves["sawtooth 96 1.0 0 3"], signal.sawtooth(2 * np.pi * 3 * np.arange(96) / 96 + np.pi))
    close(waves["triangle 96 1.0 0 3"], signal.sawtooth(2 * np.pi * 3 * np.arange(96) / 96 + np.pi / 2, 0.5))
    close(waves["ramp 50 -0.5 0.75"], np.linspace(-0.5, 0.75, 50))
