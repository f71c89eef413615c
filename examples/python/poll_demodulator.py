"""Connects to a data server, subscribes to one demodulator and polls it for a second.

Usage: python3 poll_demodulator.py HOST PORT [DEVICE]     e.g. 127.0.0.1 8004 dev1234

Exits with 1 when no sample arrived, when it could not connect, or when the connection was lost
(after printing the samples that did arrive).
"""

import socket
import sys

import numpy as np

import vornak.core as core
from vornak.core import errors


def nothing_listens(host, port):
    """Whether the host refuses connections on the port: the one thing a beginner checks first."""
    try:
        socket.create_connection((host, port), timeout=2).close()
    except ConnectionRefusedError:
        return True
    except OSError:
        pass
    return False


def main(host, port, device="dev1234"):
    path = f"/{device}/demods/0/sample"
    try:
        daq = core.qvDAQServer(host, port, 6)
    except errors.CoreError as error:
        if nothing_listens(host, port):
            print(f"Nothing listens on {host}:{port}. Start a data server there, or the emulator from the "
                  f"repository's folder: python3 -m tests.emulator --scenario modules --port {port}", file=sys.stderr)
        else:
            print(f"Connecting to {host}:{port} failed: {error}", file=sys.stderr)
        return 1
    data = {}
    failed = False
    try:
        daq.subscribe(path)
        # A connection lost during the poll leaves it the samples that arrived before; the
        # loss is raised by the next call.
        data = daq.poll(1.0, 100, 0, True)
        daq.unsubscribe(path)
    except errors.CoreError as error:
        print(f"Polling {path} failed: {error}", file=sys.stderr)
        failed = True
    finally:
        daq.disconnect()

    # The library returns node paths in lower case, whatever case they were given in.
    sample = data.get(path.lower())
    if not sample or len(sample["timestamp"]) == 0:
        print(f"No samples arrived from {path}.")
        return 1
    timestamps = sample["timestamp"].astype(np.float64)
    count = len(timestamps)
    print(f"{count} samples from {path}")
    if count > 1:
        ticks_per_sample = np.median(np.diff(timestamps))
        print(f"median spacing {ticks_per_sample:.0f} ticks, data loss: {sample['time']['dataloss']}")
    r = np.hypot(sample["x"], sample["y"])
    print(f"first x {sample['x'][0]:.6g}, y {sample['y'][0]:.6g}, mean R {r.mean():.6g}, "
          f"frequency {sample['frequency'][0]:.6g} Hz")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], int(sys.argv[2]), *sys.argv[3:4]))
