"""Demodulator samples per second that reach the grids of the data acquisition module
(continuous, exact grids), next to polling the same stream from Python, and their ratio. Both
read the same burst from the bundled emulator. Run on demand:

    python3 bench/daq_throughput.py [BLOCKS] [SAMPLES_PER_BLOCK] [COLUMNS]
"""

import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

import numpy as np  # noqa: E402

import vornak.core as core  # noqa: E402
from tests.emulator.process import EmulatorProcess  # noqa: E402

PATH = "/dev1234/demods/0/sample"
TIMEBASE = 2.0 ** -24
STEP = 16


def start_emulator():
    emulator = EmulatorProcess()
    emulator.control("set_node", path="/dev1234/system/properties/timebase", value_type=1, value=TIMEBASE)
    emulator.control("set_node", path="/dev1234/features/options", value_type=7, value="MULTIF")
    return emulator


def stream(emulator, blocks, per_block):
    """Sends the burst in a thread; returns the thread, already started."""
    thread = threading.Thread(target=lambda: emulator.control(
        "stream", path=PATH, count=blocks, per_block=per_block, timestamp_step=STEP, timestamp=2 ** 32,
        subscribed_only=True))
    thread.start()
    return thread


def grid_rate(blocks, per_block, cols):
    emulator = start_emulator()
    try:
        server = core.qvDAQServer("127.0.0.1", emulator.port, 6)
        daq = server.dataAcquisitionModule()
        daq.set("device", "dev1234")
        daq.set("type", 0)
        daq.set("grid/cols", cols)
        daq.set("endless", 1)
        daq.set("refreshrate", 20)
        daq.subscribe(PATH + ".x")
        daq.execute()
        time.sleep(0.5)
        total = blocks * per_block
        start = time.perf_counter()
        streamer = stream(emulator, blocks, per_block)
        gridded = 0
        quiet_since = None
        while True:
            grids = daq.read(True).get(PATH + ".x", [])
            finished = [g for g in grids if g["header"]["flags"][0] & 1]
            gridded += sum(np.count_nonzero(~np.isnan(np.asarray(g["value"]))) for g in finished)
            if not streamer.is_alive():
                quiet_since = quiet_since or time.perf_counter()
                if finished == [] and time.perf_counter() - quiet_since > 1.0:
                    break
            time.sleep(0.05)
        elapsed = quiet_since - start
        streamer.join()
        daq.clear()
        server.disconnect()
        return gridded / elapsed, gridded, total
    finally:
        emulator.stop()


def poll_rate(blocks, per_block):
    emulator = start_emulator()
    try:
        server = core.qvDAQServer("127.0.0.1", emulator.port, 6)
        server.subscribe(PATH)
        server.sync()
        total = blocks * per_block
        start = time.perf_counter()
        streamer = stream(emulator, blocks, per_block)
        received = 0
        while received < total:
            data = server.poll(0.05, 10, 0, True)
            if PATH in data:
                received += len(data[PATH]["timestamp"])
            if not streamer.is_alive() and not data:
                break
        elapsed = time.perf_counter() - start
        streamer.join()
        server.disconnect()
        return received / elapsed
    finally:
        emulator.stop()


def main(blocks=400, per_block=2048, cols=1024):
    grids, gridded, total = grid_rate(blocks, per_block, cols)
    polled = poll_rate(blocks, per_block)
    print(f"samples sent:              {total}")
    print(f"samples in finished grids: {gridded}")
    print(f"grids:  {grids / 1e6:8.3f} M samples/s")
    print(f"poll:   {polled / 1e6:8.3f} M samples/s")
    print(f"ratio grids/poll: {grids / polled:.3f}")


if __name__ == "__main__":
    main(*(int(a) for a in sys.argv[1:4]))
