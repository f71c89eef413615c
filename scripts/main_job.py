"""The library's main job on this machine: starts the bundled data-server emulator on a free
loopback port, streams demodulator samples from it and runs the polling example against it."""

import subprocess
import sys
import threading
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

from tests.emulator.process import EmulatorProcess  # noqa: E402

PATH = "/dev1234/demods/0/sample"


def main():
    emulator = EmulatorProcess()
    try:
        emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=1 / 60e6)
        values = [[1e-3 * (1 + 0.1 * (k % 7)), -5e-4, 1.0e5, 0.0, 0, 0, 0.0, 0.0] for k in range(64)]
        # 200 blocks of 16 samples, 10 ms apart: about 1600 samples per second.
        streamer = threading.Thread(target=emulator.control, args=("stream",), kwargs=dict(
            path=PATH, count=200, per_block=16, interval_ms=10, timestamp=1000,
            timestamp_step=37500, values=values))
        streamer.start()
        result = subprocess.run([sys.executable, str(ROOT / "examples/python/poll_demodulator.py"),
                                 emulator.host, str(emulator.port)], check=False)
        streamer.join()
        return result.returncode
    finally:
        emulator.stop()


if __name__ == "__main__":
    sys.exit(main())
