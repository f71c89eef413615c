"""numpy's mean and sample spread of demodulator-sized arrays, to set beside the point statistics
of bench_sweep_points (same counts), and the poll throughput of the emulated lock-in's stream.

Run: python3 bench/sweep_statistics.py (after scripts/install-python.sh for the poll part)."""

import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))


def numpy_statistics(count, repeats=200):
    x = np.sin(0.001 * np.arange(count))
    y = np.cos(0.001 * np.arange(count))
    start = time.perf_counter()
    for _ in range(repeats):
        for values in (x, y, np.hypot(x, y), np.arctan2(y, x)):
            values.mean()
            values.std(ddof=1)
    seconds = time.perf_counter() - start
    return count * repeats / seconds


def poll_throughput(seconds=2.0):
    import vornak.core as core

    from tests.emulator.process import EmulatorProcess

    emulator = EmulatorProcess("sweeper")
    try:
        server = core.qvDAQServer(emulator.host, emulator.port, 6)
        server.subscribe("/dev2/demods/0/sample")
        samples = 0
        start = time.perf_counter()
        while time.perf_counter() - start < seconds:
            data = server.poll(0.1, 100, 0, True)
            samples += len(data.get("/dev2/demods/0/sample", {}).get("timestamp", []))
        server.disconnect()
        return samples / (time.perf_counter() - start)
    finally:
        emulator.stop()


if __name__ == "__main__":
    for count in (1000, 65536):
        print(f"numpy statistics, {count} samples per event: {numpy_statistics(count):.3g} samples/s")
    try:
        print(f"poll of one emulated demodulator stream: {poll_throughput():.3g} samples/s")
    except ImportError:
        print("poll throughput: vornak.core is not installed")
