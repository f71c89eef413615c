"""Bytes per second of the wave and vector conversions into numpy, next to
`np.frombuffer(raw, dtype).copy()` of the same bytes.

Converts, through the test-only node builder `_synthetic_nodes` (built with the tests when the
Python module is built), a 64 MiB double vector and a 4-channel int16 scope shot of 2^22
samples per channel. The machine may be shared, so the conversion and the plain copy alternate
and are compared by their medians. Run on demand:

    python3 bench/python_wave_conversion.py [ROUNDS]
"""

import statistics
import sys
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

from tests.python.synthetic_nodes import builder  # noqa: E402
from vornak.core import _core  # noqa: E402


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def compare(name, node, raw, dtype, rounds):
    converted, copied = [], []
    for _ in range(rounds):
        converted.append(timed(lambda: _core._node_value(node, False)))
        copied.append(timed(lambda: np.frombuffer(raw, dtype).copy()))
    size = len(raw)
    conversion = size / statistics.median(converted)
    copy = size / statistics.median(copied)
    print(f"{name}: conversion {conversion / 1e9:.2f} GB/s, frombuffer+copy {copy / 1e9:.2f} GB/s, "
          f"ratio {conversion / copy:.2f}")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    make = builder().make_node

    doubles = np.random.default_rng(1).standard_normal(64 * 2**20 // 8)
    raw = doubles.tobytes()
    node = make("vector", [[{"element_type": 5, "payload": raw}]])
    compare("double vector, 64 MiB", node, raw, np.float64, rounds)

    per_channel = 2**22
    samples = np.random.default_rng(2).integers(-32768, 32767, 4 * per_channel, dtype=np.int16)
    node = make("scope", [[{"channels": 4, "samplecount": per_channel, "sampleformat": 0, "int16": samples,
                            "channelenable": [1, 1, 1, 1]}]])
    compare("scope shot, 4 x 2^22 int16", node, samples.tobytes(), np.int16, rounds)


if __name__ == "__main__":
    main()
