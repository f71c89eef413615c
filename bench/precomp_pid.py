"""The precompensation advisor's filter chain and one PID optimizer evaluation next to scipy.
Run on demand, after building the driver:

    cmake -S . -B build -DVORNAK_BUILD_BENCH=ON
    cmake --build build --target bench_precomp_pid_driver
    python3 bench/precomp_pid.py [path/to/bench_precomp_pid_driver]

Filters: a step of 10^5, 10^6 and 10^7 samples at 2.4 GHz through every stage (eight exponential
filters, high-pass, bounce, 40-coefficient FIR), forward (block models) and backward (linear
models); the backward chain is compared with scipy.signal.lfilter of the same taps, and the
driver's peak resident memory is printed. PID: one optimizer cost evaluation (model, Pade,
closed loop, 250-point step response) beside scipy.signal.lsim of the same closed loop.
"""

import json
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import scipy.signal

ROOT = Path(__file__).resolve().parents[1]
DEFAULT_DRIVER = ROOT / "build" / "bench" / "bench_precomp_pid_driver"


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def main():
    driver = Path(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_DRIVER
    if not driver.exists():
        sys.exit(f"driver not found: {driver} (see the instructions at the top of this file)")
    rng = np.random.default_rng(6)
    lengths = [10**5, 10**6, 10**7]
    case = {"fs": 2.4e9, "lengths": lengths,
            "exponentials": [[float(t), float(a)] for t, a in zip(np.geomspace(1e-8, 1e-5, 8),
                                                                  rng.uniform(-0.2, 0.2, 8))],
            "highpass": 1e-6, "bounce": [5e-9, 0.1],
            "fir": [1.0] + list(np.round(rng.uniform(-0.05, 0.05, 39) * 32768) / 32768)}
    reply = json.loads(subprocess.run([str(driver)], input=json.dumps(case), check=True,
                                      capture_output=True, text=True).stdout)
    for run in reply["runs"]:
        n = run["n"]
        x = np.ones(n)
        x[:97] = 0.0

        def chain():
            y = x
            for m in reply["models"]:
                # The backward direction swaps numerator and denominator.
                y = scipy.signal.lfilter(m["a"], m["b"], y)
            return y

        scipy_seconds, y = timed(chain)
        head = np.array(run["head"])
        difference = max(float(np.max(np.abs(head - y[:len(head)]))), abs(run["last"] - y[-1]))
        print(f"filters {n:>9d}  forward {run['forward_s'] * 1e3:9.2f} ms  backward "
              f"{run['backward_s'] * 1e3:9.2f} ms  scipy lfilter {scipy_seconds * 1e3:9.2f} ms  "
              f"ratio {run['backward_s'] / scipy_seconds:6.2f}  peak RSS {run['peak_rss_kb'] / 1024:8.1f} MB  "
              f"largest difference {difference:.3g}")

    closed = reply["closed"]
    t = np.linspace(reply["start"], reply["stop"], 250)
    system = scipy.signal.lti(closed["b"], closed["a"])
    lsim_seconds, _ = timed(lambda: scipy.signal.lsim(system, np.ones_like(t), t))
    print(f"pid cost   ours {reply['cost_s'] * 1e3:9.3f} ms   scipy lsim {lsim_seconds * 1e3:9.3f} ms   "
          f"ratio {reply['cost_s'] / lsim_seconds:6.2f}   cost {reply['cost']:.6g}")


if __name__ == "__main__":
    main()
