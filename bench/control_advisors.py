"""The control-system integration and the PLL advisor's loop response next to scipy. Run on
demand, after building the driver:

    cmake -S . -B build -DVORNAK_BUILD_BENCH=ON
    cmake --build build --target bench_control_advisors_driver
    python3 bench/control_advisors.py [path/to/bench_control_advisors_driver]

Two cases: a 250-point step response of a stable 15-state loop (integrateStateSpace against
scipy.signal.lsim of the same transfer function), and one PLL closed-loop response on 10^5
frequencies (the advisor's unit-circle evaluation against vectorised scipy.signal.freqz of the
same coefficients). Prints both times, their ratio and the largest difference.
"""

import json
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import scipy.signal

ROOT = Path(__file__).resolve().parents[1]
DEFAULT_DRIVER = ROOT / "build" / "bench" / "bench_control_advisors_driver"


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def report(name, ours, theirs, difference):
    print(f"{name:12s} ours {ours * 1e3:9.3f} ms   scipy {theirs * 1e3:9.3f} ms   "
          f"ratio {ours / theirs:6.2f}   largest difference {difference:.3g}")


def main():
    driver = Path(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_DRIVER
    if not driver.exists():
        sys.exit(f"driver not found: {driver} (see the instructions at the top of this file)")
    rng = np.random.default_rng(15)
    poles = []
    while len(poles) < 15:
        if 15 - len(poles) >= 2:
            re, im = -rng.uniform(0.5, 4), rng.uniform(0.5, 4)
            poles += [complex(re, im), complex(re, -im)]
        else:
            poles.append(-rng.uniform(0.5, 4))
    den = np.real(np.poly(poles))
    num = np.array([den[-1]])
    fastest = max(abs(p) for p in poles)
    t = np.linspace(0, 249 * 0.1 / fastest, 250)
    f = np.logspace(-1, np.log10(0.49 * 14062500 / 8), 10**5)
    case = {"num": list(num), "den": list(den), "t1": float(t[-1]), "points": 250,
            "kp": 2.5, "ki": 1e-4, "order": 4, "demodbw": 30000.0, "rate_exponent": 3,
            "f": list(f)}
    reply = json.loads(subprocess.run([str(driver)], input=json.dumps(case), check=True,
                                      capture_output=True, text=True).stdout)

    system = scipy.signal.lti(num, den)
    lsim_seconds, (_, y, _) = timed(lambda: scipy.signal.lsim(system, np.ones_like(t), t))
    report("step 15", reply["integration_s"], lsim_seconds,
           float(np.max(np.abs(np.array(reply["step"]) - y))))

    freqz_seconds, (_, h) = timed(
        lambda: scipy.signal.freqz(reply["num"], reply["den"], worN=f, fs=reply["fs"]))
    ours = np.array(reply["re"]) + 1j * np.array(reply["im"])
    report("pll 1e5", reply["pll_s"], freqz_seconds, float(np.max(np.abs(ours - h) / np.abs(h))))


if __name__ == "__main__":
    main()
